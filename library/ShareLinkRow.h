#pragma once

#include "core/DocumentItem.h"
#include "core/ShareLinkInfo.h"
#include "platform/ContinuousClock.h"

#include <QDateTime>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <map>
#include <memory>

class AppModel;
class Clipboard;
class ConfirmationDialog;
class QLabel;
class QToolButton;

// One share link of a document in the detail screen: the recipient, the detail line
// (opens, expiry, age), the "App" badge, and while the link works its three actions: copy
// (with a check mark for 1.5 seconds on the continuous clock), share (a menu: e-mail or
// copy) and revoke after a confirmation. An inactive link shows a dimmed symbol, its
// recipient struck through and "Révoqué" or "Expiré" instead of the actions.
//
// Built by the detail screen for each link and kept for as long as a link of its token is
// listed: each redraw hands it the current record and the current time through refresh(),
// so a link that expires or is revoked meanwhile loses its actions, while the check mark
// and an open revocation confirmation stay. Texts are cut on their line, never widening
// the column. model, clipboard and clock must outlive it. A revocation, once confirmed,
// runs to its end even if the row goes. Main thread.
class ShareLinkRow : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool copied READ copied NOTIFY copiedChanged)

public:
    // now is the moment the relative phrases are measured from and the link's state is
    // judged at.
    ShareLinkRow(AppModel& model, Clipboard& clipboard, ContinuousClock& clock, ShareLinkInfo link,
                 DocumentItem document, const QDateTime& now, QWidget* parent = nullptr);
    ~ShareLinkRow() override;

    // Shows a newer record of the link (same token) judged at now.
    void refresh(ShareLinkInfo link, DocumentItem document, const QDateTime& now);

    const ShareLinkInfo& link() const { return m_link; }
    const QUrl& url() const { return m_url; }
    bool copied() const { return m_copied; }
    // Revoked or expired when last drawn: the state text instead of the actions.
    bool isInactive() const { return m_inactive; }
    bool isConfirmingRevoke() const { return !m_revokeConfirmation.isNull(); }

    // The detail line: the views, then "expire …" for a working link with a readable
    // expiry, then "créé …" for a readable creation date, joined by " · ".
    static QString detailText(const ShareLinkInfo& link, const QDateTime& now);

    // Writes the link to the clipboard and shows the check mark until the first pending
    // 1.5-second timer ends; a later copy starts its own timer and cancels none.
    void copyLink();
    // Opens the revocation confirmation; "Révoquer" starts the revocation.
    void confirmRevoke();

Q_SIGNALS:
    void copiedChanged();

private:
    void setCopied(bool copied);
    void updateCopyButton();

    AppModel& m_model;
    Clipboard& m_clipboard;
    ContinuousClock& m_clock;
    ShareLinkInfo m_link;
    DocumentItem m_document;
    QUrl m_url;
    bool m_copied = false;
    bool m_inactive = false;

    QLabel* m_symbol = nullptr;
    QLabel* m_recipient = nullptr;
    QLabel* m_detail = nullptr;
    QLabel* m_appBadge = nullptr;
    QLabel* m_state = nullptr;
    QWidget* m_actions = nullptr;
    QToolButton* m_copyButton = nullptr;
    QPointer<ConfirmationDialog> m_revokeConfirmation;
    // The check-mark timers still running, by the order they were started; the row's end
    // cancels them.
    std::map<quint64, std::unique_ptr<ContinuousClock::Timer>> m_copyTimers;
    quint64 m_lastTimerId = 0;
};
