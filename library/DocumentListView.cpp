/*
 * The library's middle column stacks four pages in one layout: the document list and three
 * placeholders (no search result, loading, no document). After every change of rows or of the
 * loading state it picks one of them. Rows reach the list model through setRows with m_updating
 * set, so the selection changes the model causes are not reported as the owner's picks; the held
 * selection is then put back. The owner's own clicks reach selectionPicked through the selection
 * model's signal, while setSelection highlights without emitting. A right click builds a context
 * menu from the row's latest usable share link and shows nothing when there is none.
 */
#include "library/DocumentListView.h"

#include "core/ServerDate.h"
#include "library/DateTexts.h"
#include "library/DocumentListModel.h"
#include "library/DocumentRowDelegate.h"
#include "model/AppModel.h"
#include "platform/Clipboard.h"
#include "platform/SymbolIcons.h"
#include "platform/SystemColors.h"
#include "platform/TextStyle.h"

#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

// The values are the indexes at which the constructor inserts each page, in this order, and that
// updatePlaceholder passes to setCurrentIndex.
enum Page { listPage, noResultsPage, loadingPage, noDocumentPage };

// A placeholder centred in the column: symbol, title, description, and the button when
// there is one.
QWidget* placeholderPage(const QString& symbol, const QString& title, const QString& description,
                         QPushButton* button, QWidget* parent)
{
    auto* page = new QWidget(parent);
    auto* layout = new QVBoxLayout(page);
    layout->addStretch(1);
    auto* icon = new QLabel(page);
    // Drawn at the widget's device pixel ratio, so the 40-point symbol stays sharp on high-density
    // screens.
    icon->setPixmap(SymbolIcons::pixmap(symbol, 40, SystemColors::secondary(page->palette()),
                                        page->devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);
    auto* heading = new QLabel(title, page);
    heading->setObjectName(QStringLiteral("placeholderTitle"));
    heading->setFont(TextStyles::font(TextStyle::title2));
    heading->setAlignment(Qt::AlignCenter);
    // The title is plain text; the description keeps the label's default format, which the
    // empty-list page later switches to rich text.
    heading->setTextFormat(Qt::PlainText);
    layout->addWidget(heading);
    auto* text = new QLabel(description, page);
    text->setObjectName(QStringLiteral("placeholderDescription"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    text->setPalette(
        SystemColors::withTextColor(text->palette(), SystemColors::secondary(page->palette())));
    layout->addWidget(text);
    if (button) {
        // The button is made without a parent by the caller; the page takes ownership here.
        button->setParent(page);
        layout->addWidget(button, 0, Qt::AlignCenter);
    }
    layout->addStretch(1);
    return page;
}

} // namespace

// The list itself: rows laid out again when the width changes (a row's height follows its
// width), and a right click that opens the context menu without selecting.
class DocumentListView::List : public QListView {
public:
    explicit List(QWidget* parent)
        : QListView(parent)
    {
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QListView::resizeEvent(event);
        // Only a change of the usable width lays the rows out again, because a row's height
        // depends on its width; a resize that changes only the height keeps the layout.
        const int width = DocumentRowDelegate::layoutWidth(*this);
        if (width != m_layoutWidth) {
            m_layoutWidth = width;
            scheduleDelayedItemsLayout();
        }
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        // A right press is accepted without reaching QListView, so it neither selects nor moves
        // the current row; the menu comes from customContextMenuRequested instead.
        if (event->button() == Qt::RightButton)
            event->accept();
        else
            QListView::mousePressEvent(event);
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Handled like the press, so no half of a right click reaches the list's selection
        // handling.
        if (event->button() == Qt::RightButton)
            event->accept();
        else
            QListView::mouseReleaseEvent(event);
    }

    void mouseDoubleClickEvent(QMouseEvent* event) override
    {
        // Handled like the press, so a right double click neither selects nor activates a row.
        if (event->button() == Qt::RightButton)
            event->accept();
        else
            QListView::mouseDoubleClickEvent(event);
    }

private:
    // Starts at -1 so that the first resize always schedules a layout.
    int m_layoutWidth = -1;
};

DocumentListView::DocumentListView(AppModel& model, Clipboard& clipboard,
                                   std::function<void()> openChooser, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_clipboard(clipboard)
{
    m_pages = new QStackedLayout(this);
    m_pages->setStackingMode(QStackedLayout::StackOne);

    m_rows = new DocumentListModel(this);
    m_delegate = new DocumentRowDelegate(this);
    m_list = new List(this);
    m_list->setModel(m_rows);
    m_list->setItemDelegate(m_delegate);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // With a custom policy the list emits customContextMenuRequested with a viewport position,
    // which showContextMenu maps to the screen.
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setFrameShape(QFrame::NoFrame);
    m_pages->insertWidget(listPage, m_list);

    // The standard look of a search that found nothing: the search text itself is not
    // repeated, the library keeps it in its field.
    m_pages->insertWidget(
        noResultsPage,
        placeholderPage(QStringLiteral("doc.text.magnifyingglass"),
                        QStringLiteral("Aucun résultat"),
                        QStringLiteral("Vérifiez l'orthographe ou lancez une nouvelle recherche."),
                        nullptr, this));

    auto* loading = new QWidget(this);
    auto* loadingLayout = new QVBoxLayout(loading);
    auto* progress = new QProgressBar(loading);
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setMaximumWidth(160);
    loadingLayout->addStretch(1);
    loadingLayout->addWidget(progress, 0, Qt::AlignCenter);
    loadingLayout->addStretch(1);
    m_pages->insertWidget(loadingPage, loading);

    auto* protect = new QPushButton(QStringLiteral("Protéger un PDF…"));
    protect->setObjectName(QStringLiteral("protectButton"));
    // The chooser is moved into the slot; an empty function leaves the button without effect.
    connect(protect, &QPushButton::clicked, this, [openChooser = std::move(openChooser)] {
        if (openChooser)
            openChooser();
    });
    QWidget* empty = placeholderPage(
        QStringLiteral("lock.doc"), QStringLiteral("Aucun document"),
        QStringLiteral("Glissez un PDF ici, ou faites un clic droit sur un PDF dans le Finder puis "
                       "<b>Protéger avec Quorvelle</b>."),
        protect, this);
    // Found by the object name that placeholderPage gives the description; rich text makes the <b>
    // of this text render as bold.
    empty->findChild<QLabel*>(QStringLiteral("placeholderDescription"))
        ->setTextFormat(Qt::RichText);
    m_pages->insertWidget(noDocumentPage, empty);

    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // Changes made by setRows or setSelection are not the owner's picks and emit nothing.
        if (m_updating)
            return;
        const QModelIndexList selected = m_list->selectionModel()->selectedIndexes();
        // With single selection at most one index is selected; an empty selection becomes none.
        m_selection = selected.isEmpty()
                          ? std::nullopt
                          : std::optional<QString>(
                                selected.first().data(DocumentListModel::IdRole).toString());
        Q_EMIT selectionPicked(m_selection);
    });
    connect(m_list, &QListView::customContextMenuRequested, this,
            &DocumentListView::showContextMenu);
    connect(&m_model, &AppModel::isLoadingChanged, this, &DocumentListView::updatePlaceholder);
    updatePlaceholder();
}

DocumentListView::~DocumentListView() = default;

void DocumentListView::setDocuments(const QList<DocumentItem>& documents, bool isSearching)
{
    setRows(documents, DocumentListModel::allRows(documents.size()), isSearching);
}

void DocumentListView::setRows(const QList<DocumentItem>& source, const QList<qsizetype>& rows,
                               bool isSearching)
{
    m_isSearching = isSearching;
    // A reset or a removal of the selected row changes the selection and fires selectionChanged,
    // which must not count as a pick.
    m_updating = true;
    m_rows->setRows(source, rows);
    m_updating = false;
    // A selected row that a reset or a removal took away comes back when it is listed.
    setSelection(m_selection);
    updatePlaceholder();
}

void DocumentListView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Shown with a placeholder, the rows' font is measured and the date texts' formatters
    // made before the first list arrives.
    m_delegate->prepareFor(m_list->font());
    DateTexts::prepare();
}

QList<DocumentItem> DocumentListView::documents() const
{
    return m_rows->documents();
}

void DocumentListView::setSelection(const std::optional<QString>& id)
{
    m_selection = id;
    QItemSelectionModel* selection = m_list->selectionModel();
    // An id that is not listed gives row -1, whose index is invalid, so the selection is cleared.
    const int row = id ? m_rows->row(*id) : -1;
    const QModelIndex index = m_rows->index(row);
    // When that row is already the only one selected, nothing is changed, so the selection model
    // emits no needless signals.
    if (index.isValid() && selection->isSelected(index) && selection->selectedIndexes().size() == 1)
        return;
    m_updating = true;
    if (index.isValid()) {
        selection->select(index, QItemSelectionModel::ClearAndSelect);
        // Moves the current row to the selected one without changing the selection again, so
        // keyboard moves start from it.
        selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    } else {
        selection->clearSelection();
    }
    m_updating = false;
}

bool DocumentListView::isUsableLink(const ShareLinkInfo& link, const QDateTime& now)
{
    if (link.isRevoked)
        return false;
    if (!link.expiresAt)
        return true;
    // The fractional ISO form is tried first, then the plain one; if neither reads, the expiry is
    // treated as absent.
    std::optional<QDateTime> expiry = isoDateFormatterFractional().date(*link.expiresAt);
    if (!expiry)
        expiry = isoDateFormatterPlain().date(*link.expiresAt);
    // The comparison is strict: a link whose expiry equals now is already unusable.
    return !expiry || now < *expiry;
}

std::optional<ShareLinkInfo> DocumentListView::latestUsableLink(const DocumentItem& document,
                                                                const QDateTime& now)
{
    if (!document.shares)
        return std::nullopt;
    const QList<ShareLinkInfo>& links = *document.shares;
    // Walks the links from the end, since the last one counts as the latest: for links [A usable,
    // B revoked], B is skipped and A is returned.
    for (auto link = links.rbegin(); link != links.rend(); ++link) {
        if (isUsableLink(*link, now))
            return *link;
    }
    return std::nullopt;
}

void DocumentListView::copyLink(const ShareLinkInfo& link)
{
    m_clipboard.copyLink(m_model.shareURL(link));
    m_model.showToast(QStringLiteral("Lien copié"));
}

std::unique_ptr<QMenu> DocumentListView::contextMenu(const DocumentItem& document, QWidget* parent)
{
    const std::optional<ShareLinkInfo> link = latestUsableLink(document);
    // Without a usable link there is no item, so no menu is built and a right click shows nothing.
    if (!link)
        return nullptr;
    auto menu = std::make_unique<QMenu>(parent);
    QAction* copy = menu->addAction(QStringLiteral("Copier le dernier lien"));
    // The link is captured by value, so the action works after the document's row changes.
    connect(copy, &QAction::triggered, this, [this, link = *link] { copyLink(link); });
    return menu;
}

QListView* DocumentListView::list() const
{
    return m_list;
}

QWidget* DocumentListView::placeholderWidget() const
{
    // Returns whichever placeholder page is current, or null while the list page shows.
    return m_placeholder == Placeholder::none ? nullptr : m_pages->currentWidget();
}

void DocumentListView::updatePlaceholder()
{
    // Precedence: any row shows the list; an empty search shows "Aucun résultat" even while
    // loading; loading comes before "Aucun document".
    if (m_rows->rowCount() > 0)
        m_placeholder = Placeholder::none;
    else if (m_isSearching)
        m_placeholder = Placeholder::noSearchResults;
    else if (m_model.isLoading())
        m_placeholder = Placeholder::loading;
    else
        m_placeholder = Placeholder::noDocument;

    switch (m_placeholder) {
    case Placeholder::none:
        m_pages->setCurrentIndex(listPage);
        break;
    case Placeholder::noSearchResults:
        m_pages->setCurrentIndex(noResultsPage);
        break;
    case Placeholder::loading:
        m_pages->setCurrentIndex(loadingPage);
        break;
    case Placeholder::noDocument:
        m_pages->setCurrentIndex(noDocumentPage);
        break;
    }
}

void DocumentListView::showContextMenu(const QPoint& position)
{
    // A right click on empty space below the rows gives an invalid index and opens nothing.
    const QModelIndex index = m_list->indexAt(position);
    if (!index.isValid())
        return;
    // exec blocks until the menu closes; the unique_ptr then deletes the menu.
    if (std::unique_ptr<QMenu> menu = contextMenu(m_rows->document(index.row())))
        menu->exec(m_list->viewport()->mapToGlobal(position));
}
