#pragma once

#include "core/DocumentItem.h"
#include "core/ShareLinkInfo.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AppModel;
class Clipboard;
class DocumentRow;
class QListWidget;
class QMenu;
class QStackedLayout;

// The library's middle column: the documents given by the library window as a list with
// single selection, one DocumentRow each, a context menu that copies a document's latest
// usable link, and the placeholders of an empty list (no search result, first load
// running, no document). Keeps no state of its own beyond what the library window hands it.
// Main thread.
class DocumentListView : public QWidget {
    Q_OBJECT

public:
    enum class Placeholder { none, noSearchResults, loading, noDocument };

    // model and clipboard must outlive the view; openChooser opens the PDF chooser of the
    // protect panels (the empty list's button).
    DocumentListView(AppModel& model, Clipboard& clipboard, std::function<void()> openChooser,
                     QWidget* parent = nullptr);
    ~DocumentListView() override;

    // Shows these documents, in order; isSearching when the library's search text is not
    // empty. The selection is kept as the library holds it.
    void setDocuments(const QList<DocumentItem>& documents, bool isSearching);
    const QList<DocumentItem>& documents() const { return m_documents; }

    // Highlights the row of that id (none or an id not listed: no row). Emits nothing.
    void setSelection(const std::optional<QString>& id);
    std::optional<QString> selection() const { return m_selection; }

    // The last link of the document that is neither revoked nor expired at now (an absent or
    // unreadable expiry never expires); the document's status is not looked at.
    static std::optional<ShareLinkInfo> latestUsableLink(const DocumentItem& document,
                                                         const QDateTime& now = QDateTime::currentDateTimeUtc());
    // The rule of latestUsableLink for one link.
    static bool isUsableLink(const ShareLinkInfo& link, const QDateTime& now);

    // Copies the link's address to the clipboard and shows "Lien copié".
    void copyLink(const ShareLinkInfo& link);

    // The context menu of the document's row, built now; none when it would hold no item.
    std::unique_ptr<QMenu> contextMenu(const DocumentItem& document, QWidget* parent = nullptr);

    Placeholder placeholder() const { return m_placeholder; }
    // The row shown at index, for inspection.
    DocumentRow* row(int index) const;
    QListWidget* list() const { return m_list; }

Q_SIGNALS:
    // The owner selected a row (its id) or cleared the selection (none).
    void selectionPicked(const std::optional<QString>& id);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updatePlaceholder();
    void updateRowHeights();
    void showContextMenu(const QPoint& position);

    AppModel& m_model;
    Clipboard& m_clipboard;
    QList<DocumentItem> m_documents;
    std::optional<QString> m_selection;
    bool m_isSearching = false;
    bool m_updating = false;
    Placeholder m_placeholder = Placeholder::none;

    QListWidget* m_list = nullptr;
    QStackedLayout* m_pages = nullptr;
};
