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
class DocumentListModel;
class DocumentRowDelegate;
class QListView;
class QMenu;
class QStackedLayout;

// The library's middle column: the documents given by the library window as a list with
// single selection (a list model painted row by row, no widget per row), a context menu
// that copies a document's latest usable link, and the placeholders of an empty list (no
// search result, first load running, no document). Keeps no state of its own beyond what
// the library window hands it. Main thread.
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
    // Shows the documents at these positions of source, in this order: what a search keeps
    // of a list, without copying its records.
    void setRows(const QList<DocumentItem>& source, const QList<qsizetype>& rows,
                 bool isSearching);
    QList<DocumentItem> documents() const;

    // Highlights the row of that id (none or an id not listed: no row). Emits nothing.
    void setSelection(const std::optional<QString>& id);
    std::optional<QString> selection() const { return m_selection; }

    // The last link of the document that is neither revoked nor expired at now (an absent or
    // unreadable expiry never expires); the document's status is not looked at.
    static std::optional<ShareLinkInfo>
    latestUsableLink(const DocumentItem& document,
                     const QDateTime& now = QDateTime::currentDateTimeUtc());
    // The rule of latestUsableLink for one link.
    static bool isUsableLink(const ShareLinkInfo& link, const QDateTime& now);

    // Copies the link's address to the clipboard and shows "Lien copié".
    void copyLink(const ShareLinkInfo& link);

    // The context menu of the document's row, built now; none when it would hold no item.
    std::unique_ptr<QMenu> contextMenu(const DocumentItem& document, QWidget* parent = nullptr);

    Placeholder placeholder() const { return m_placeholder; }
    // The parts of the list, for inspection.
    QListView* list() const;
    DocumentListModel* listModel() const { return m_rows; }
    // The placeholder page on show; none while the list shows.
    QWidget* placeholderWidget() const;

Q_SIGNALS:
    // The owner selected a row (its id) or cleared the selection (none).
    void selectionPicked(const std::optional<QString>& id);

protected:
    void showEvent(QShowEvent* event) override;

private:
    class List;

    void updatePlaceholder();
    void showContextMenu(const QPoint& position);

    AppModel& m_model;
    Clipboard& m_clipboard;
    std::optional<QString> m_selection;
    bool m_isSearching = false;
    // Set while the list's rows or selection are changed from here: the list's own
    // selection signals are then not the owner's picks.
    bool m_updating = false;
    Placeholder m_placeholder = Placeholder::none;

    DocumentListModel* m_rows = nullptr;
    DocumentRowDelegate* m_delegate = nullptr;
    List* m_list = nullptr;
    QStackedLayout* m_pages = nullptr;
};
