#pragma once

#include "core/AuditEvent.h"
#include "core/DocumentItem.h"
#include "platform/ContinuousClock.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <stop_token>

class AppModel;
class Clipboard;
class ConfirmationDialog;
class ContinuousClock;
class DocumentPreviewView;
class NewLinkSheet;
class QLabel;
class QPushButton;
class QScrollArea;
class ShareLinkRow;
class QVBoxLayout;

// The detail screen of one document in the library's third column: a header with the
// status, the information block, the share links (one ShareLinkRow each, last first), the
// activity reported by the readers (the first 100 audit events of AppModel::audit) and,
// for an active document, the page preview, a new link and the destruction after a
// confirmation. It loads the document's audit events when first shown and again when it
// is handed another document; that load is cancelled when the screen goes or the
// document changes. Everything else it shows comes from the record it is given and from
// the model.
//
// The library hands it each newer record of the selected document through setDocument().
// The link rows are judged again at each redraw: a newer record, the end of every document
// load, a change of the activity and a tick every minute; a row lives as long as a link of
// its token is listed, so its check mark and an open revocation confirmation stay.
// After each redraw the Tab key and screen readers meet the parts in the order shown.
// model, clipboard and clock must outlive it; a destruction, once confirmed, runs to its
// end even if the screen goes. Main thread.
class DocumentDetailView : public QWidget {
    Q_OBJECT

public:
    // With the desktop's clipboard and the boot-time clock of the process.
    DocumentDetailView(AppModel& model, DocumentItem document, QWidget* parent = nullptr);
    DocumentDetailView(AppModel& model, Clipboard& clipboard, ContinuousClock& clock,
                       DocumentItem document, QWidget* parent = nullptr);
    ~DocumentDetailView() override;

    const DocumentItem& document() const { return m_document; }
    // Shows a newer record; a record with another id also loads that document's activity
    // (cancelling the load of the previous one). Open sheets and dialogs stay.
    void setDocument(DocumentItem document);

    // The document's audit events that are neither "view" nor "link_revoked".
    int alertCount() const;

    bool isCreatingLink() const { return !m_newLinkSheet.isNull(); }
    bool isPreviewing() const { return !m_preview.isNull(); }
    bool isConfirmingDestroy() const { return !m_destroyConfirmation.isNull(); }

    // The actions of the screen's buttons.
    void openPreview();
    void openNewLink();
    void confirmDestroy();

    // As narrow as the content allows (its rows' fixed parts and shortest texts) plus the
    // scroll bar: the window's other columns give way first, so nothing is cut off.
    QSize minimumSizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool isActive() const;
    const QList<AuditEvent>* auditEvents() const;
    void startAuditLoad();
    void auditChanged();

    QWidget* buildHeader();
    QWidget* buildInformation();
    QWidget* buildLinks();
    QWidget* buildActivity();
    QWidget* buildDestruction();
    void rebuild();
    void replaceSection(QPointer<QWidget>& section, QWidget* fresh);
    // Brings the link rows to the record's links judged at the current time, keeping the
    // rows of the tokens still listed.
    void refreshLinks();
    void scheduleTick();
    // Puts the widgets in the order they are shown, top to bottom, for screen readers
    // (their parent's child order) and for the Tab key (the focus chain): both follow
    // creation otherwise, so a rebuilt section or a new link's row would come last.
    void followScreenOrder();

    AppModel& m_model;
    Clipboard& m_clipboard;
    ContinuousClock& m_clock;
    DocumentItem m_document;
    bool m_appeared = false;
    std::stop_source m_auditLoad;

    // The links section stays for the screen's life; its rows are kept by token.
    QList<ShareLinkRow*> m_linkRows;
    QVBoxLayout* m_linkRowsLayout = nullptr;
    QLabel* m_noLinks = nullptr;
    QPushButton* m_newLinkButton = nullptr;
    std::unique_ptr<ContinuousClock::Timer> m_tick;
    // The audit entry the activity was built from.
    std::optional<QList<AuditEvent>> m_shownAudit;

    QScrollArea* m_scrollArea = nullptr;
    // The content's minimum width when the column last asked for it.
    int m_contentMinimumWidth = -1;
    QVBoxLayout* m_sections = nullptr;
    QPointer<QWidget> m_header;
    QPointer<QWidget> m_information;
    QPointer<QWidget> m_links;
    QPointer<QWidget> m_activity;
    QPointer<QWidget> m_destruction;

    QPointer<NewLinkSheet> m_newLinkSheet;
    QPointer<DocumentPreviewView> m_preview;
    QPointer<ConfirmationDialog> m_destroyConfirmation;
};
