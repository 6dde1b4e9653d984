#pragma once

#include "core/DocumentItem.h"
#include "library/LibraryFilter.h"

#include <QFuture>
#include <QList>
#include <QLocale>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>
#include <stop_token>

class AccountFooter;
class AppModel;
class Clipboard;
class ContinuousClock;
class DocumentListView;
class QAction;
class QLabel;
class QLineEdit;
class QListWidget;
class QToolButton;
class QVBoxLayout;

// What the library hands to the rest of the application: the protect panels' queue and
// PDF chooser, and the settings window.
struct LibraryHooks {
    // Takes every dropped URL, in order; the protect panels keep only the PDFs.
    std::function<void(const QList<QUrl>&)> enqueue;
    std::function<void()> openChooser;
    std::function<void()> openSettings;
};

// The library shown by the main window while an owner is signed in: a sidebar with the
// filters, their counts and the account; the document list for the filter and the search
// text; the detail screen of the selected document. Around them the search field, the
// "Actualiser" and "Protéger un PDF" buttons, the drop target for PDFs with its overlay,
// and the model's toast at the bottom.
//
// Its own state is the filter, the selection, the search text and the drop-hover flag;
// everything else is read from the AppModel, which must outlive the view. It loads the
// documents each time it is shown (a load cancelled when the view is hidden or destroyed)
// and each time the application becomes active. While it shows a document's detail, the
// window's title is that document's name; "Quorvelle" otherwise. Main thread.
class LibraryView : public QWidget {
    Q_OBJECT

public:
    // With the boot-time clock of the process for the copy mark of the link rows.
    LibraryView(AppModel& model, Clipboard& clipboard, LibraryHooks hooks,
                QWidget* parent = nullptr);
    // model, clipboard and clock (the copy mark of the link rows) must outlive the view.
    LibraryView(AppModel& model, Clipboard& clipboard, ContinuousClock& clock, LibraryHooks hooks,
                QWidget* parent = nullptr);
    ~LibraryView() override;

    // The documents of the list column: the model's documents that the filter holds and
    // whose name or one of whose recipients contains the search text, in the model's order.
    QList<DocumentItem> visibleDocuments() const;
    // The model's document whose id is the selection, whatever the filter and search.
    std::optional<DocumentItem> selectedDocument() const;

    std::optional<LibraryFilter> filter() const { return m_filter; }
    // What the sidebar does on a click (a filter) or when its selection is cleared (none).
    void setFilter(std::optional<LibraryFilter> filter);
    std::optional<QString> selection() const { return m_selection; }
    QString search() const { return m_search; }
    void setSearch(const QString& search);
    bool isDropTarget() const { return m_isDropTarget; }

    // On the application becoming active: re-reads the stored session, then starts an
    // unforced load not bound to the view.
    void reloadOnActivation();

    // Whether text contains search, ignoring case by the user's locale but not accents.
    static bool searchMatches(const QString& text, const QString& search);
    // The form in which texts are compared by the search.
    static QString searchFolded(const QString& text, const QLocale& locale = QLocale());

    // The parts of the screen, for inspection.
    DocumentListView* documentList() const { return m_list; }
    QListWidget* sidebar() const { return m_sidebar; }
    QLineEdit* searchField() const { return m_searchField; }
    QAction* refreshAction() const { return m_refresh; }
    QToolButton* protectButton() const { return m_protect; }
    QString listTitle() const;
    QString listSubtitle() const;
    // The badge of a filter's row; empty when no badge is shown.
    QString badgeText(LibraryFilter filter) const;
    AccountFooter* accountFooter() const { return m_footer; }
    // The detail column's current content (the detail screen or the placeholder).
    QWidget* detailWidget() const { return m_detail; }
    // The toast's text while it is shown; none when it is hidden or leaving.
    std::optional<QString> shownToast() const;
    QWidget* toastWidget() const;
    QWidget* dropOverlay() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    class Toast;
    class DropOverlay;

    QWidget* buildSidebar();
    QWidget* buildListColumn();
    void documentsChanged();
    void updateSelection();
    void updateBadges();
    void updateList();
    void updateFooter();
    void updateDetail();
    void setDropTarget(bool isDropTarget);
    void layoutOverlays();
    void updateSidebarHighlight();
    void updateWindowTitle();
    // The positions in the model's documents of visibleDocuments.
    QList<qsizetype> visibleRows() const;
    // The folded name and recipients of each of the model's documents, in its order.
    const QList<QStringList>& searchKeys() const;
    // Starts folding the model's documents for the search on the decoding thread, so that
    // neither the list's first paint nor the first keystroke waits for it.
    void prepareSearchKeys();

    AppModel& m_model;
    Clipboard& m_clipboard;
    ContinuousClock& m_clock;
    LibraryHooks m_hooks;

    std::optional<LibraryFilter> m_filter = LibraryFilter::all;
    std::optional<QString> m_selection;
    QString m_search;
    bool m_isDropTarget = false;

    // The search's folded texts and the list they were made from.
    mutable QList<QStringList> m_searchKeys;
    mutable QList<DocumentItem> m_searchKeysOf;
    // The folding under way, and the list it folds.
    mutable QFuture<QList<QStringList>> m_pendingKeys;
    mutable QList<DocumentItem> m_pendingKeysOf;

    // Cancels the load started when the view was last shown.
    std::stop_source m_appearance;

    QListWidget* m_sidebar = nullptr;
    QList<QLabel*> m_sidebarSymbols;
    QList<QLabel*> m_sidebarTitles;
    QList<QLabel*> m_badges;
    QVBoxLayout* m_sidebarLayout = nullptr;
    AccountFooter* m_footer = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    DocumentListView* m_list = nullptr;
    QVBoxLayout* m_detailLayout = nullptr;
    QWidget* m_detail = nullptr;
    QLineEdit* m_searchField = nullptr;
    QAction* m_refresh = nullptr;
    QToolButton* m_protect = nullptr;
    Toast* m_toast = nullptr;
    DropOverlay* m_dropOverlay = nullptr;
};
