#include "library/LibraryView.h"

#include "model/AppModel.h"
#include "core/DecodingThread.h"
#include "library/AccountFooter.h"
#include "library/DocumentDetailView.h"
#include "library/DocumentListView.h"
#include "platform/BoottimeClock.h"
#include "platform/SymbolIcons.h"
#include "platform/SystemColors.h"
#include "platform/TextStyle.h"
#include "platform/WindowTitle.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QSplitter>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

namespace {

// Lets a task run to its end without anyone awaiting it.
void runDetached(QCoro::Task<void> task)
{
    Q_UNUSED(task);
}

QLabel* symbolLabel(const QString& symbol, int size, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setPixmap(SymbolIcons::pixmap(symbol, size, color, parent->devicePixelRatioF()));
    return label;
}

} // namespace

// The model's toast: a capsule at the bottom centre that rises and fades in, changes its
// text in place, and sinks and fades out when the model clears it.
class LibraryView::Toast : public QWidget {
public:
    explicit Toast(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("toast"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* layout = new QHBoxLayout(this);
        // The capsule's padding, plus room for its shadow.
        layout->setContentsMargins(14 + shadowRoom, 9 + shadowRoom, 14 + shadowRoom,
                                   9 + shadowRoom);
        layout->setSpacing(6);
        const int iconSize = QFontMetrics(font()).height();
        layout->addWidget(symbolLabel(QStringLiteral("checkmark.circle.fill"), iconSize,
                                      palette().color(QPalette::Highlight), this));
        m_text = new QLabel(this);
        m_text->setTextFormat(Qt::PlainText);
        layout->addWidget(m_text);
        m_opacity = new QGraphicsOpacityEffect(this);
        m_opacity->setOpacity(0);
        setGraphicsEffect(m_opacity);
        hide();

        m_move = new QPropertyAnimation(this, "pos", this);
        m_fade = new QPropertyAnimation(m_opacity, "opacity", this);
        m_animation = new QParallelAnimationGroup(this);
        for (QPropertyAnimation* animation : {m_move, m_fade}) {
            // A critically damped spring of 0.5 s settles like this curve.
            animation->setDuration(500);
            animation->setEasingCurve(QEasingCurve::OutCubic);
            m_animation->addAnimation(animation);
        }
        connect(m_animation, &QAbstractAnimation::finished, this, [this] {
            if (!m_shown)
                hide();
        });
    }

    std::optional<QString> shownText() const
    {
        return m_shown ? std::optional<QString>(m_text->text()) : std::nullopt;
    }

    void setToast(const std::optional<QString>& text)
    {
        if (text) {
            m_text->setText(*text);
            adjustSize();
            const bool entering = !m_shown;
            m_shown = true;
            if (entering) {
                move(hiddenPosition());
                show();
                raise();
            }
            animateTo(restingPosition(), 1.0);
        } else if (m_shown) {
            m_shown = false;
            animateTo(hiddenPosition(), 0.0);
        }
    }

    void placeInParent()
    {
        if (m_animation->state() != QAbstractAnimation::Running)
            move(m_shown ? restingPosition() : hiddenPosition());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF capsule =
            QRectF(rect()).adjusted(shadowRoom, shadowRoom, -shadowRoom, -shadowRoom);
        const qreal radius = capsule.height() / 2;
        // A soft black shadow 2 points below, spread over about 8 points.
        painter.setPen(Qt::NoPen);
        for (int step = shadowRoom; step > 0; --step) {
            painter.setBrush(QColor(0, 0, 0, int(0.33 * 255 / (shadowRoom * 1.6))));
            painter.drawRoundedRect(capsule.translated(0, 2).adjusted(-step, -step, step, step),
                                    radius + step, radius + step);
        }
        // The translucent material: the window colour, mostly opaque.
        QColor material = palette().color(QPalette::Window);
        material.setAlphaF(0.92);
        painter.setBrush(material);
        painter.drawRoundedRect(capsule, radius, radius);
    }

private:
    static constexpr int shadowRoom = 8;

    QPoint restingPosition() const
    {
        const QWidget* parent = parentWidget();
        return QPoint((parent->width() - width()) / 2,
                      parent->height() - 24 - height() + shadowRoom);
    }

    QPoint hiddenPosition() const
    {
        const QWidget* parent = parentWidget();
        return QPoint((parent->width() - width()) / 2, parent->height());
    }

    void animateTo(const QPoint& position, qreal opacity)
    {
        m_animation->stop();
        m_move->setStartValue(pos());
        m_move->setEndValue(position);
        m_fade->setStartValue(m_opacity->opacity());
        m_fade->setEndValue(opacity);
        m_animation->start();
    }

    QLabel* m_text = nullptr;
    QGraphicsOpacityEffect* m_opacity = nullptr;
    QPropertyAnimation* m_move = nullptr;
    QPropertyAnimation* m_fade = nullptr;
    QParallelAnimationGroup* m_animation = nullptr;
    bool m_shown = false;
};

// The frame drawn over the whole library while a drag with files hovers over it. It takes
// no mouse events, so the drop reaches the library below.
class LibraryView::DropOverlay : public QWidget {
public:
    explicit DropOverlay(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("dropOverlay"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* layout = new QHBoxLayout(this);
        layout->addStretch(1);
        QFont font = TextStyles::font(TextStyle::title3);
        font.setWeight(QFont::DemiBold);
        const QColor accent = palette().color(QPalette::Highlight);
        layout->addWidget(
            symbolLabel(QStringLiteral("lock.doc"), QFontMetrics(font).height(), accent, this));
        auto* text = new QLabel(QStringLiteral("Déposez pour protéger"), this);
        text->setFont(font);
        text->setPalette(SystemColors::withTextColor(text->palette(), accent));
        layout->addWidget(text);
        layout->addStretch(1);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor accent = palette().color(QPalette::Highlight);
        // The 2-point border lies inside the shape inset by 10 points.
        const QRectF shape = QRectF(rect()).adjusted(10, 10, -10, -10);
        QColor fill = accent;
        fill.setAlphaF(0.06);
        QPainterPath path;
        path.addRoundedRect(shape, 14, 14);
        painter.fillPath(path, fill);
        QPen pen(accent, 2, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        // Dash lengths are in pen widths: 8 on, 6 off.
        pen.setDashPattern({4.0, 3.0});
        pen.setDashOffset(0);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(shape.adjusted(1, 1, -1, -1), 13, 13);
    }
};

namespace {

ContinuousClock& processClock()
{
    static BoottimeClock clock;
    return clock;
}

// The main window's title while no document's detail is shown.
QString applicationTitle()
{
    return QStringLiteral("Quorvelle");
}

} // namespace

LibraryView::LibraryView(AppModel& model, Clipboard& clipboard, LibraryHooks hooks, QWidget* parent)
    : LibraryView(model, clipboard, processClock(), std::move(hooks), parent)
{
}

LibraryView::LibraryView(AppModel& model, Clipboard& clipboard, ContinuousClock& clock,
                         LibraryHooks hooks, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_clipboard(clipboard)
    , m_clock(clock)
    , m_hooks(std::move(hooks))
{
    setAcceptDrops(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The window's toolbar: the search field, then the primary actions.
    auto* toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(8, 6, 8, 6);
    toolbar->addStretch(1);
    m_searchField = new QLineEdit(this);
    m_searchField->setPlaceholderText(QStringLiteral("Documents, destinataires"));
    // Screen readers name the field by what it does, and read its prompt as its description.
    m_searchField->setAccessibleName(QStringLiteral("Rechercher"));
    m_searchField->setAccessibleDescription(m_searchField->placeholderText());
    m_searchField->setClearButtonEnabled(true);
    m_searchField->setMinimumWidth(220);
    // Files dropped on the field go to the library's drop target, not into the text.
    m_searchField->setAcceptDrops(false);
    toolbar->addWidget(m_searchField);

    m_refresh = new QAction(SymbolIcons::icon(QStringLiteral("arrow.clockwise")),
                            QStringLiteral("Actualiser"), this);
    m_refresh->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    m_refresh->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(m_refresh);
    // Bound to the action by hand: a button showing a default action takes the action's
    // text as its tooltip each time the action changes, and this button has no help text.
    auto* refreshButton = new QToolButton(this);
    refreshButton->setIcon(m_refresh->icon());
    refreshButton->setText(m_refresh->text());
    connect(refreshButton, &QToolButton::clicked, m_refresh, &QAction::trigger);
    refreshButton->setEnabled(m_refresh->isEnabled());
    connect(m_refresh, &QAction::enabledChanged, refreshButton, &QWidget::setEnabled);
    refreshButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    refreshButton->setAutoRaise(true);
    toolbar->addWidget(refreshButton);

    m_protect = new QToolButton(this);
    m_protect->setIcon(SymbolIcons::icon(QStringLiteral("plus")));
    m_protect->setText(QStringLiteral("Protéger un PDF"));
    m_protect->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_protect->setAutoRaise(true);
    m_protect->setToolTip(
        QStringLiteral("Protéger un PDF (%1)")
            .arg(QKeySequence(Qt::CTRL | Qt::Key_O).toString(QKeySequence::NativeText)));
    toolbar->addWidget(m_protect);
    layout->addLayout(toolbar);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(buildSidebar());
    splitter->addWidget(buildListColumn());
    auto* detailColumn = new QWidget(splitter);
    m_detailLayout = new QVBoxLayout(detailColumn);
    m_detailLayout->setContentsMargins(0, 0, 0, 0);
    splitter->addWidget(detailColumn);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 0);
    splitter->setStretchFactor(2, 1);
    splitter->setSizes({210, 340, 550});
    layout->addWidget(splitter, 1);

    m_dropOverlay = new DropOverlay(this);
    m_toast = new Toast(this);

    connect(m_searchField, &QLineEdit::textChanged, this, &LibraryView::setSearch);
    connect(m_refresh, &QAction::triggered, this, [this] {
        if (!m_refresh->isEnabled())
            return;
        runDetached(m_model.loadDocuments(true));
    });
    connect(m_protect, &QToolButton::clicked, this, [this] {
        if (m_hooks.openChooser)
            m_hooks.openChooser();
    });
    connect(m_list, &DocumentListView::selectionPicked, this,
            [this](const std::optional<QString>& id) {
                m_selection = id;
                updateDetail();
            });

    connect(&m_model, &AppModel::documentsChanged, this, &LibraryView::documentsChanged);
    connect(&m_model, &AppModel::isLoadingChanged, this,
            [this] { m_refresh->setEnabled(!m_model.isLoading()); });
    connect(&m_model, &AppModel::toastChanged, this,
            [this] { m_toast->setToast(m_model.toast()); });
    connect(&m_model, &AppModel::sessionChanged, this, &LibraryView::updateFooter);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                if (state == Qt::ApplicationActive)
                    reloadOnActivation();
            });

    m_refresh->setEnabled(!m_model.isLoading());
    updateBadges();
    updateList();
    updateFooter();
    updateDetail();
    m_toast->setToast(m_model.toast());
}

LibraryView::~LibraryView()
{
    m_appearance.request_stop();
}

QWidget* LibraryView::buildSidebar()
{
    auto* column = new QWidget(this);
    column->setMinimumWidth(190);
    m_sidebarLayout = new QVBoxLayout(column);
    m_sidebarLayout->setContentsMargins(0, 8, 0, 0);
    m_sidebarLayout->setSpacing(4);

    auto* section = new QLabel(QStringLiteral("Bibliothèque"), column);
    section->setFont(TextStyles::font(TextStyle::subheadline, QFont::DemiBold));
    section->setPalette(
        SystemColors::withTextColor(section->palette(), SystemColors::secondary(palette())));
    section->setContentsMargins(12, 0, 12, 0);
    m_sidebarLayout->addWidget(section);

    m_sidebar = new QListWidget(column);
    m_sidebar->setSelectionMode(QAbstractItemView::SingleSelection);
    m_sidebar->setFrameShape(QFrame::NoFrame);
    for (LibraryFilter filter : LibraryFilters::allCases()) {
        auto* item = new QListWidgetItem(m_sidebar);
        item->setData(Qt::UserRole, LibraryFilters::rawValue(filter));
        item->setData(Qt::AccessibleTextRole, LibraryFilters::title(filter));
        auto* row = new QWidget;
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(8, 4, 8, 4);
        rowLayout->setSpacing(8);
        auto* symbol = new QLabel(row);
        rowLayout->addWidget(symbol);
        m_sidebarSymbols.append(symbol);
        auto* title = new QLabel(LibraryFilters::title(filter), row);
        rowLayout->addWidget(title, 1);
        m_sidebarTitles.append(title);
        auto* badge = new QLabel(row);
        badge->setObjectName(QStringLiteral("badge"));
        badge->setFont(TextStyles::font(TextStyle::caption));
        badge->setPalette(
            SystemColors::withTextColor(badge->palette(), SystemColors::secondary(palette())));
        rowLayout->addWidget(badge);
        m_badges.append(badge);
        item->setSizeHint(row->sizeHint());
        m_sidebar->setItemWidget(item, row);
    }
    m_sidebar->item(0)->setSelected(true);
    updateSidebarHighlight();
    connect(m_sidebar, &QListWidget::itemSelectionChanged, this, [this] {
        updateSidebarHighlight();
        const QList<QListWidgetItem*> selected = m_sidebar->selectedItems();
        setFilter(selected.isEmpty() ? std::nullopt
                                     : LibraryFilters::fromRawValue(
                                           selected.first()->data(Qt::UserRole).toString()));
    });
    m_sidebarLayout->addWidget(m_sidebar, 1);
    return column;
}

QWidget* LibraryView::buildListColumn()
{
    auto* column = new QWidget(this);
    column->setMinimumWidth(280);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(2);
    m_title = new QLabel(column);
    m_title->setFont(TextStyles::font(TextStyle::headline));
    m_title->setContentsMargins(12, 0, 12, 0);
    layout->addWidget(m_title);
    m_subtitle = new QLabel(column);
    m_subtitle->setFont(TextStyles::font(TextStyle::subheadline));
    m_subtitle->setPalette(
        SystemColors::withTextColor(m_subtitle->palette(), SystemColors::secondary(palette())));
    m_subtitle->setContentsMargins(12, 0, 12, 4);
    layout->addWidget(m_subtitle);
    m_list = new DocumentListView(
        m_model, m_clipboard,
        [this] {
            if (m_hooks.openChooser)
                m_hooks.openChooser();
        },
        column);
    layout->addWidget(m_list, 1);
    return column;
}

QList<DocumentItem> LibraryView::visibleDocuments() const
{
    const QList<DocumentItem>& documents = m_model.documents();
    QList<DocumentItem> visible;
    for (const qsizetype position : visibleRows())
        visible.append(documents.at(position));
    return visible;
}

QList<qsizetype> LibraryView::visibleRows() const
{
    const LibraryFilter filter = m_filter.value_or(LibraryFilter::all);
    const QList<DocumentItem>& documents = m_model.documents();
    QList<qsizetype> visible;
    visible.reserve(documents.size());
    if (m_search.isEmpty()) {
        for (qsizetype index = 0; index < documents.size(); ++index) {
            if (LibraryFilters::holds(filter, documents.at(index)))
                visible.append(index);
        }
        return visible;
    }
    const QList<QStringList>& keys = searchKeys();
    const QString needle = searchFolded(m_search);
    for (qsizetype index = 0; index < documents.size(); ++index) {
        const QStringList& texts = keys.at(index);
        if (LibraryFilters::holds(filter, documents.at(index)) &&
            std::any_of(texts.begin(), texts.end(),
                        [&needle](const QString& text) { return text.contains(needle); }))
            visible.append(index);
    }
    return visible;
}

namespace {

// The search's texts of each document: its folded name, then its links' folded recipients.
QList<QStringList> foldedTexts(const QList<DocumentItem>& documents, const QLocale& locale)
{
    QList<QStringList> keys;
    keys.reserve(documents.size());
    for (const DocumentItem& document : documents) {
        QStringList texts{LibraryView::searchFolded(document.name, locale)};
        if (document.shares) {
            for (const ShareLinkInfo& link : *document.shares)
                texts.append(LibraryView::searchFolded(link.watermarkText, locale));
        }
        keys.append(texts);
    }
    return keys;
}

} // namespace

const QList<QStringList>& LibraryView::searchKeys() const
{
    // Folded once per list of documents rather than on every keystroke.
    const QList<DocumentItem>& documents = m_model.documents();
    if (m_searchKeysOf.isSharedWith(documents) && m_searchKeys.size() == documents.size())
        return m_searchKeys;
    if (m_pendingKeys.isValid() && m_pendingKeysOf.isSharedWith(documents))
        m_searchKeys = m_pendingKeys.result();
    else
        m_searchKeys = foldedTexts(documents, QLocale());
    m_pendingKeys = {};
    m_pendingKeysOf = {};
    m_searchKeysOf = documents;
    return m_searchKeys;
}

namespace {

// Lets go of the values on the decoding thread, after the jobs already started there: what
// they were the last hold on is freed there rather than on this thread.
template <typename... Values>
void releaseOnDecodingThread(Values... values)
{
    DecodingThread::pool().start([... held = std::move(values)] {});
}

} // namespace

void LibraryView::prepareSearchKeys()
{
    const QList<DocumentItem>& documents = m_model.documents();
    if (m_searchKeysOf.isSharedWith(documents) || m_pendingKeysOf.isSharedWith(documents))
        return;
    // The texts of the list before and, once the screens have let go of it, that list's
    // records (ten thousand of each for a long list) are of no further use: they are freed
    // away from the screen that shows the new list.
    releaseOnDecodingThread(std::exchange(m_searchKeys, {}), std::exchange(m_searchKeysOf, {}),
                            std::exchange(m_pendingKeys, {}), std::exchange(m_pendingKeysOf, {}));
    m_pendingKeysOf = documents;
    // The list is shared, not copied: its records are only read there.
    m_pendingKeys = QtConcurrent::run(
        &DecodingThread::pool(),
        [documents, locale = QLocale()] { return foldedTexts(documents, locale); });
}

std::optional<DocumentItem> LibraryView::selectedDocument() const
{
    if (!m_selection)
        return std::nullopt;
    for (const DocumentItem& document : m_model.documents()) {
        if (document.id == *m_selection)
            return document;
    }
    return std::nullopt;
}

namespace {

// Whether the locale lowers Latin-1 letters as Unicode's default mapping does: all but the
// Turkish, Azerbaijani and Lithuanian ones, which have rules of their own for I and its
// accented forms.
bool lowersLatin1ByDefault(const QLocale& locale)
{
    const QLocale::Language language = locale.language();
    return language != QLocale::Turkish && language != QLocale::Azerbaijani &&
           language != QLocale::Lithuanian;
}

bool isLatin1(const QString& text)
{
    return std::all_of(text.cbegin(), text.cend(),
                       [](QChar character) { return character.unicode() < 0x100; });
}

} // namespace

QString LibraryView::searchFolded(const QString& text, const QLocale& locale)
{
    // Latin-1 text is already composed and lowers the same by the default mapping, which
    // spares the locale's own lowering (set up anew for each text) on most names.
    if (isLatin1(text) && lowersLatin1ByDefault(locale))
        return text.toLower();
    // Composed and decomposed accents compare equal; case follows the user's locale.
    return locale.toLower(text.normalized(QString::NormalizationForm_C));
}

bool LibraryView::searchMatches(const QString& text, const QString& search)
{
    return searchFolded(text).contains(searchFolded(search));
}

void LibraryView::setFilter(std::optional<LibraryFilter> filter)
{
    if (filter == m_filter)
        return;
    m_filter = filter;
    // Keep the sidebar in step when the filter is set from outside it.
    const QSignalBlocker blocker(m_sidebar);
    m_sidebar->clearSelection();
    if (m_filter)
        m_sidebar->item(int(LibraryFilters::allCases().indexOf(*m_filter)))->setSelected(true);
    updateSidebarHighlight();
    updateList();
}

void LibraryView::setSearch(const QString& search)
{
    if (search == m_search)
        return;
    m_search = search;
    if (m_searchField->text() != search)
        m_searchField->setText(search);
    updateList();
}

void LibraryView::reloadOnActivation()
{
    // The re-read may end the session, and the main window then drops this view: only the
    // model is used from here on.
    AppModel& model = m_model;
    model.reloadSessionIfChanged();
    runDetached(model.loadDocuments(false));
}

QString LibraryView::listTitle() const
{
    return m_title->text();
}

QString LibraryView::listSubtitle() const
{
    return m_subtitle->text();
}

QString LibraryView::badgeText(LibraryFilter filter) const
{
    QLabel* badge = m_badges.at(int(LibraryFilters::allCases().indexOf(filter)));
    return badge->isVisibleTo(m_sidebar) ? badge->text() : QString();
}

std::optional<QString> LibraryView::shownToast() const
{
    return m_toast->shownText();
}

QWidget* LibraryView::toastWidget() const
{
    return m_toast;
}

QWidget* LibraryView::dropOverlay() const
{
    return m_dropOverlay;
}

void LibraryView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    updateWindowTitle();
    m_appearance.request_stop();
    m_appearance = std::stop_source();
    runDetached(m_model.loadDocuments(false, m_appearance.get_token()));
}

void LibraryView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (event->spontaneous())
        return;
    m_appearance.request_stop();
    // The window goes back to its own title when another screen takes the library's place.
    if (window() != this)
        window()->setWindowTitle(applicationTitle());
}

void LibraryView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutOverlays();
}

namespace {

// The library takes dropped files as a copy, whatever the source proposes: a source that
// honours a move would delete the owner's file once it is dropped.
bool acceptAsCopy(QDropEvent* event)
{
    if (!event->mimeData()->hasUrls() || !(event->possibleActions() & Qt::CopyAction))
        return false;
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

} // namespace

void LibraryView::dragEnterEvent(QDragEnterEvent* event)
{
    if (acceptAsCopy(event))
        setDropTarget(true);
}

void LibraryView::dragMoveEvent(QDragMoveEvent* event)
{
    acceptAsCopy(event);
}

void LibraryView::dragLeaveEvent(QDragLeaveEvent* event)
{
    QWidget::dragLeaveEvent(event);
    setDropTarget(false);
}

void LibraryView::dropEvent(QDropEvent* event)
{
    setDropTarget(false);
    // Every URL goes on, in order: the protect panels keep the PDFs and drop the rest
    // without a message, so the drop itself is always accepted.
    if (!acceptAsCopy(event))
        return;
    const QList<QUrl> urls = event->mimeData()->urls();
    if (m_hooks.enqueue)
        m_hooks.enqueue(urls);
}

void LibraryView::documentsChanged()
{
    updateBadges();
    updateSelection();
    updateList();
    updateDetail();
    prepareSearchKeys();
}

void LibraryView::updateSelection()
{
    if (m_selection) {
        for (const DocumentItem& document : m_model.documents()) {
            if (document.id == *m_selection)
                return;
        }
    }
    const QList<qsizetype> visible = visibleRows();
    m_selection = visible.isEmpty()
                      ? std::nullopt
                      : std::optional<QString>(m_model.documents().at(visible.first()).id);
}

void LibraryView::updateBadges()
{
    // Counted in one pass over the documents: a long list is read once, not once per filter.
    const QList<LibraryFilter>& filters = LibraryFilters::allCases();
    QList<qsizetype> counts(filters.size(), 0);
    for (const DocumentItem& document : m_model.documents()) {
        for (qsizetype index = 0; index < filters.size(); ++index) {
            if (LibraryFilters::holds(filters.at(index), document))
                ++counts[index];
        }
    }
    for (int index = 0; index < m_badges.size(); ++index) {
        const qsizetype count = counts.at(index);
        m_badges.at(index)->setText(QString::number(count));
        m_badges.at(index)->setVisible(count > 0);
    }
}

void LibraryView::updateList()
{
    const QList<qsizetype> visible = visibleRows();
    m_title->setText(LibraryFilters::title(m_filter.value_or(LibraryFilter::all)));
    const auto count = visible.size();
    m_subtitle->setText(count == 0   ? QString()
                        : count == 1 ? QStringLiteral("1 document")
                                     : QString::number(count) + QStringLiteral(" documents"));
    m_list->setRows(m_model.documents(), visible, !m_search.isEmpty());
    m_list->setSelection(m_selection);
}

void LibraryView::updateFooter()
{
    const auto& session = m_model.session();
    if (m_footer && session && m_footer->user() == session->user)
        return;
    // The footer's own menu may be what changed the session: it goes once that is done.
    if (m_footer) {
        m_footer->hide();
        m_footer->deleteLater();
        m_footer = nullptr;
    }
    if (session) {
        m_footer = new AccountFooter(m_model, session->user, m_hooks.openSettings);
        m_sidebarLayout->addWidget(m_footer);
        // Built after the other columns, the footer would come last on Tab: it comes right
        // after the filters above it, before the document list.
        QWidget* previous = m_sidebar;
        for (QWidget* stop : m_footer->findChildren<QWidget*>()) {
            if (stop->focusPolicy() & Qt::TabFocus) {
                QWidget::setTabOrder(previous, stop);
                previous = stop;
            }
        }
    }
}

void LibraryView::updateWindowTitle()
{
    if (!isVisible())
        return;
    const std::optional<DocumentItem> document = selectedDocument();
    window()->setWindowTitle(document ? WindowTitle::shownAsIs(document->name) : applicationTitle());
}

void LibraryView::updateSidebarHighlight()
{
    // On the selection's highlight, the row's symbol and texts take the highlighted text's
    // colour, so that they stay visible.
    const QPalette palette = m_sidebar->palette();
    const int iconSize = QFontMetrics(font()).height();
    for (int index = 0; index < m_sidebarSymbols.size(); ++index) {
        const bool selected = m_sidebar->item(index)->isSelected();
        const QColor highlighted = palette.color(QPalette::HighlightedText);
        m_sidebarSymbols.at(index)->setPixmap(SymbolIcons::pixmap(
            LibraryFilters::symbolName(LibraryFilters::allCases().at(index)), iconSize,
            selected ? highlighted : palette.color(QPalette::Highlight), devicePixelRatioF()));
        m_sidebarTitles.at(index)->setPalette(
            SystemColors::withTextColor(m_sidebarTitles.at(index)->palette(),
                                        selected ? highlighted : SystemColors::primary(palette)));
        m_badges.at(index)->setPalette(
            SystemColors::withTextColor(m_badges.at(index)->palette(),
                                        selected ? highlighted : SystemColors::secondary(palette)));
    }
}

void LibraryView::updateDetail()
{
    updateWindowTitle();
    const std::optional<DocumentItem> document = selectedDocument();
    // A detail screen on show takes the newer record in place, so that its sheets, dialogs
    // and activity stay; it is built only when a document comes after the placeholder.
    if (auto* detail = qobject_cast<DocumentDetailView*>(m_detail); detail && document) {
        if (detail->document() != *document)
            detail->setDocument(*document);
        return;
    }
    if (!document && m_detail && m_detail->objectName() == QStringLiteral("noSelection"))
        return;
    if (m_detail) {
        m_detail->hide();
        m_detail->deleteLater();
    }
    if (document) {
        m_detail = new DocumentDetailView(m_model, m_clipboard, m_clock, *document);
    } else {
        m_detail = new QWidget;
        m_detail->setObjectName(QStringLiteral("noSelection"));
        auto* layout = new QVBoxLayout(m_detail);
        layout->addStretch(1);
        auto* icon = symbolLabel(QStringLiteral("doc.text"), 40, SystemColors::secondary(palette()),
                                 m_detail);
        icon->setAlignment(Qt::AlignCenter);
        layout->addWidget(icon);
        auto* title = new QLabel(QStringLiteral("Aucun document sélectionné"), m_detail);
        title->setFont(TextStyles::font(TextStyle::title2));
        title->setAlignment(Qt::AlignCenter);
        layout->addWidget(title);
        layout->addStretch(1);
    }
    m_detailLayout->addWidget(m_detail);
}

void LibraryView::setDropTarget(bool isDropTarget)
{
    if (isDropTarget == m_isDropTarget)
        return;
    m_isDropTarget = isDropTarget;
    m_dropOverlay->setVisible(isDropTarget);
    if (isDropTarget) {
        layoutOverlays();
        m_dropOverlay->raise();
    }
}

void LibraryView::layoutOverlays()
{
    m_dropOverlay->setGeometry(rect());
    m_toast->placeInParent();
}
