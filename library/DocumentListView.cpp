#include "library/DocumentListView.h"

#include "model/AppModel.h"
#include "core/ServerDate.h"
#include "library/DocumentRow.h"
#include "platform/Clipboard.h"
#include "platform/SymbolIcons.h"
#include "platform/SystemColors.h"
#include "platform/TextStyle.h"

#include <QEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

enum Page { listPage, noResultsPage, loadingPage, noDocumentPage };

// A centred placeholder: symbol, title, description, optional button.
QWidget* placeholderPage(const QString& symbol, const QString& title, const QString& description,
                         QWidget* parent)
{
    auto* page = new QWidget(parent);
    auto* layout = new QVBoxLayout(page);
    layout->addStretch(1);
    auto* icon = new QLabel(page);
    icon->setPixmap(SymbolIcons::pixmap(symbol, 40, SystemColors::secondary(page->palette()),
                                        page->devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);
    auto* heading = new QLabel(title, page);
    heading->setObjectName(QStringLiteral("placeholderTitle"));
    heading->setFont(TextStyles::font(TextStyle::title2));
    heading->setAlignment(Qt::AlignCenter);
    heading->setTextFormat(Qt::PlainText);
    layout->addWidget(heading);
    auto* text = new QLabel(description, page);
    text->setObjectName(QStringLiteral("placeholderDescription"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    text->setPalette(SystemColors::withTextColor(text->palette(), SystemColors::secondary(page->palette())));
    layout->addWidget(text);
    return page;
}

} // namespace

DocumentListView::DocumentListView(AppModel& model, Clipboard& clipboard,
                                   std::function<void()> openChooser, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_clipboard(clipboard)
{
    m_pages = new QStackedLayout(this);
    m_pages->setStackingMode(QStackedLayout::StackOne);

    m_list = new QListWidget(this);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->viewport()->installEventFilter(this);
    m_pages->insertWidget(listPage, m_list);

    // The standard look of a search that found nothing: the search text itself is not
    // repeated, the library keeps it in its field.
    m_pages->insertWidget(noResultsPage,
                          placeholderPage(QStringLiteral("doc.text.magnifyingglass"),
                                          QStringLiteral("Aucun résultat"),
                                          QStringLiteral("Vérifiez l'orthographe ou lancez une nouvelle recherche."),
                                          this));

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

    QWidget* empty = placeholderPage(
        QStringLiteral("lock.doc"), QStringLiteral("Aucun document"),
        QStringLiteral("Glissez un PDF ici, ou faites un clic droit sur un PDF dans le Finder puis "
                       "<b>Protéger avec Quorvelle</b>."),
        this);
    empty->findChild<QLabel*>(QStringLiteral("placeholderDescription"))->setTextFormat(Qt::RichText);
    auto* protect = new QPushButton(QStringLiteral("Protéger un PDF…"), empty);
    protect->setObjectName(QStringLiteral("protectButton"));
    connect(protect, &QPushButton::clicked, this, [openChooser = std::move(openChooser)] {
        if (openChooser)
            openChooser();
    });
    auto* emptyLayout = static_cast<QVBoxLayout*>(empty->layout());
    emptyLayout->addWidget(protect, 0, Qt::AlignCenter);
    emptyLayout->addStretch(1);
    m_pages->insertWidget(noDocumentPage, empty);

    connect(m_list, &QListWidget::itemSelectionChanged, this, [this] {
        if (m_updating)
            return;
        const QList<QListWidgetItem*> selected = m_list->selectedItems();
        m_selection = selected.isEmpty()
            ? std::nullopt
            : std::optional<QString>(selected.first()->data(Qt::UserRole).toString());
        Q_EMIT selectionPicked(m_selection);
    });
    connect(m_list, &QListWidget::customContextMenuRequested, this,
            &DocumentListView::showContextMenu);
    connect(&m_model, &AppModel::isLoadingChanged, this, &DocumentListView::updatePlaceholder);
    updatePlaceholder();
}

DocumentListView::~DocumentListView() = default;

void DocumentListView::setDocuments(const QList<DocumentItem>& documents, bool isSearching)
{
    m_isSearching = isSearching;
    if (documents != m_documents) {
        m_documents = documents;
        m_updating = true;
        m_list->clear();
        for (const DocumentItem& document : m_documents) {
            auto* item = new QListWidgetItem(m_list);
            item->setData(Qt::UserRole, document.id);
            // The name also serves the list's type-ahead and accessibility.
            item->setData(Qt::AccessibleTextRole, document.name);
            m_list->setItemWidget(item, new DocumentRow(document));
        }
        m_updating = false;
        updateRowHeights();
        setSelection(m_selection);
    }
    updatePlaceholder();
}

void DocumentListView::setSelection(const std::optional<QString>& id)
{
    m_selection = id;
    m_updating = true;
    m_list->clearSelection();
    for (int index = 0; id && index < m_list->count(); ++index) {
        QListWidgetItem* item = m_list->item(index);
        if (item->data(Qt::UserRole).toString() == *id) {
            item->setSelected(true);
            m_list->setCurrentItem(item, QItemSelectionModel::NoUpdate);
            break;
        }
    }
    m_updating = false;
}

bool DocumentListView::isUsableLink(const ShareLinkInfo& link, const QDateTime& now)
{
    if (link.isRevoked)
        return false;
    if (!link.expiresAt)
        return true;
    std::optional<QDateTime> expiry = isoDateFormatterFractional().date(*link.expiresAt);
    if (!expiry)
        expiry = isoDateFormatterPlain().date(*link.expiresAt);
    return !expiry || now < *expiry;
}

std::optional<ShareLinkInfo> DocumentListView::latestUsableLink(const DocumentItem& document,
                                                                const QDateTime& now)
{
    if (!document.shares)
        return std::nullopt;
    const QList<ShareLinkInfo>& links = *document.shares;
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
    if (!link)
        return nullptr;
    auto menu = std::make_unique<QMenu>(parent);
    QAction* copy = menu->addAction(QStringLiteral("Copier le dernier lien"));
    connect(copy, &QAction::triggered, this, [this, link = *link] { copyLink(link); });
    return menu;
}

DocumentRow* DocumentListView::row(int index) const
{
    QListWidgetItem* item = m_list->item(index);
    return item ? qobject_cast<DocumentRow*>(m_list->itemWidget(item)) : nullptr;
}

bool DocumentListView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list->viewport() && event->type() == QEvent::Resize)
        updateRowHeights();
    return QWidget::eventFilter(watched, event);
}

void DocumentListView::updatePlaceholder()
{
    if (!m_documents.isEmpty())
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

void DocumentListView::updateRowHeights()
{
    // A row's height depends on its width: a long name takes a second line.
    const int width = m_list->viewport()->width();
    for (int index = 0; index < m_list->count(); ++index) {
        QListWidgetItem* item = m_list->item(index);
        QWidget* rowWidget = m_list->itemWidget(item);
        const int height = rowWidget->hasHeightForWidth() ? rowWidget->heightForWidth(width)
                                                          : rowWidget->sizeHint().height();
        item->setSizeHint(QSize(width, std::max(height, rowWidget->minimumSizeHint().height())));
    }
}

void DocumentListView::showContextMenu(const QPoint& position)
{
    QListWidgetItem* item = m_list->itemAt(position);
    if (!item)
        return;
    const int index = m_list->row(item);
    if (index < 0 || index >= m_documents.size())
        return;
    if (std::unique_ptr<QMenu> menu = contextMenu(m_documents.at(index)))
        menu->exec(m_list->viewport()->mapToGlobal(position));
}
