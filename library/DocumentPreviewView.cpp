#include "library/DocumentPreviewView.h"

#include "model/AppModel.h"
#include "core/APIClient.h"
#include "core/Error.h"
#include "library/DetailWidgets.h"
#include "platform/SymbolIcons.h"
#include "platform/SystemColors.h"
#include "platform/TextStyle.h"
#include "platform/WindowTitle.h"

#include <QCloseEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace {

constexpr int columnPadding = 16;
constexpr int cardSpacing = 16;
constexpr int columnMaximumWidth = 860;
constexpr qreal placeholderAspectRatio = 0.7072135785007072;
constexpr qreal cornerRadius = 4;

} // namespace

// One page of the column: the image once it has arrived, else a placeholder of the
// portrait ratio with a progress indicator, or "Réessayer" after a failed load. A card
// exists only while its page is near the visible area; it holds the stop source of the
// load it started, which its end cancels.
class PageCard : public QWidget {
public:
    PageCard(int page, qint64 pageCount, std::function<void(int)> retry, QWidget* parent)
        : QWidget(parent)
        , m_page(page) {
        setObjectName(QStringLiteral("page%1").arg(page));
        setAccessibleName(QStringLiteral("Page %1 sur %2").arg(page).arg(pageCount));
        auto* shadow = new QGraphicsDropShadowEffect(this);
        shadow->setColor(QColor(0, 0, 0, qRound(0.12 * 255)));
        shadow->setBlurRadius(6);
        shadow->setOffset(0, 2);
        setGraphicsEffect(shadow);

        auto* layout = new QVBoxLayout(this);
        layout->setAlignment(Qt::AlignCenter);
        m_progress = new QProgressBar(this);
        m_progress->setObjectName(QStringLiteral("progress"));
        m_progress->setRange(0, 0);
        m_progress->setTextVisible(false);
        m_progress->setFixedWidth(120);
        layout->addWidget(m_progress, 0, Qt::AlignCenter);
        m_retry = new QPushButton(SymbolIcons::icon(QStringLiteral("arrow.clockwise")),
                                  QStringLiteral("Réessayer"), this);
        m_retry->setObjectName(QStringLiteral("retryButton"));
        m_retry->setAutoDefault(false);
        layout->addWidget(m_retry, 0, Qt::AlignCenter);
        connect(m_retry, &QPushButton::clicked, this, [this, retry = std::move(retry)] {
            // The button goes with the failure: the focus stays in the column rather than
            // wandering to another widget.
            if (m_retry->hasFocus() && parentWidget())
                parentWidget()->setFocus(Qt::OtherFocusReason);
            retry(m_page);
        });
        display(std::nullopt, false);
    }

    ~PageCard() override { m_load.request_stop(); }

    int page() const { return m_page; }
    std::stop_token loadToken() const { return m_load.get_token(); }

    void display(std::optional<QImage> image, bool failed) {
        m_image = std::move(image);
        m_progress->setVisible(!m_image && !failed);
        m_retry->setVisible(!m_image && failed);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
        painter.setClipPath(shape);
        if (m_image) {
            // Page renders may be transparent: they are drawn on white paper.
            painter.fillRect(rect(), Qt::white);
            painter.drawImage(QRectF(rect()), *m_image);
        } else {
            painter.fillRect(rect(), palette().color(QPalette::Window));
        }
    }

private:
    int m_page;
    std::optional<QImage> m_image;
    std::stop_source m_load;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_retry = nullptr;
};

// The scroll view of the column: a viewport whose content the preview places itself, and
// which says when it scrolls or changes size.
class PageScroller : public QAbstractScrollArea {
public:
    PageScroller(std::function<void()> scrolled, std::function<void()> resized, QWidget* parent)
        : QAbstractScrollArea(parent)
        , m_scrolled(std::move(scrolled))
        , m_resized(std::move(resized)) {}

protected:
    void scrollContentsBy(int, int) override { m_scrolled(); }
    void resizeEvent(QResizeEvent* event) override {
        QAbstractScrollArea::resizeEvent(event);
        m_resized();
    }

private:
    std::function<void()> m_scrolled;
    std::function<void()> m_resized;
};

DocumentPreviewView::DocumentPreviewView(AppModel& model, DocumentItem document, QWidget* parent)
    : QDialog(parent)
    , m_model(model)
    , m_document(std::move(document)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    setWindowTitle(WindowTitle::shownAsIs(m_document.name));
    setMinimumSize(640, 560);
    resize(760, 820);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* toolbar = new QWidget(this);
    auto* toolbarLayout = new QHBoxLayout(toolbar);
    toolbarLayout->setContentsMargins(8, 6, 8, 6);
    auto* close = new QPushButton(SymbolIcons::icon(QStringLiteral("xmark")),
                                  QStringLiteral("Fermer"), toolbar);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setAutoDefault(false);
    toolbarLayout->addWidget(close);
    toolbarLayout->addStretch(1);
    if (m_document.pageCount >= 2) {
        m_counter = DetailWidgets::textLabel(counterText(), TextStyle::subheadline, toolbar);
        m_counter->setObjectName(QStringLiteral("counter"));
        // Digits of equal width, so the counter does not jitter while scrolling.
        m_counter->setFont(TextStyles::monospaced(TextStyle::subheadline));
        m_counter->setContentsMargins(8, 0, 8, 0);
        DetailWidgets::makeSecondary(m_counter);
        toolbarLayout->addWidget(m_counter);
    }
    layout->addWidget(toolbar);
    // Escape rejects the dialog, which closes it like "Fermer".
    connect(close, &QPushButton::clicked, this, &QDialog::reject);

    m_scroller =
        new PageScroller([this] { updateVisibleCards(); }, [this] { layoutColumn(); }, this);
    m_scroller->setObjectName(QStringLiteral("pages"));
    m_scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroller->setFrameShape(QFrame::NoFrame);
    // The under-page background: a shade darker than the window.
    QPalette underPage = m_scroller->viewport()->palette();
    underPage.setColor(QPalette::Window, palette().color(QPalette::Window).darker(115));
    m_scroller->viewport()->setPalette(underPage);
    m_scroller->viewport()->setBackgroundRole(QPalette::Window);
    m_scroller->viewport()->setAutoFillBackground(true);
    // The column takes the focus that a card's button gives up, so the view stays put.
    m_scroller->viewport()->setFocusPolicy(Qt::ClickFocus);
    layout->addWidget(m_scroller, 1);
}

DocumentPreviewView::~DocumentPreviewView() {
    stopEverything();
}

int DocumentPreviewView::pageTotal() const {
    return m_document.pageCount >= 2 ? int(std::min<qint64>(m_document.pageCount, INT_MAX)) : 1;
}

QString DocumentPreviewView::counterText() const {
    if (m_document.pageCount < 2)
        return {};
    return QStringLiteral("%1 sur %2").arg(m_currentPage.value_or(1)).arg(m_document.pageCount);
}

QCoro::Task<void> DocumentPreviewView::loadPage(int page, std::stop_token cancellation) {
    if (m_pages.contains(page) || m_failed.contains(page))
        co_return;
    const QPointer<DocumentPreviewView> self(this);
    APIClient client;
    client.base = m_model.baseURL();
    if (const std::optional<Session>& session = m_model.session())
        client.token = session->token;
    client.cancellation = std::move(cancellation);

    std::optional<QImage> image;
    try {
        const QByteArray bytes = co_await client.pageImage(m_document.id, page);
        QImage decoded = QImage::fromData(bytes);
        if (!decoded.isNull())
            image = std::move(decoded);
    } catch (const CancellationError&) {
        // Nothing recorded: the next making of the card loads the page again.
        co_return;
    } catch (const std::exception&) {
        // Any other failure, a refused session included, only marks the page.
    }
    if (!self || self->m_stopped)
        co_return;
    if (image)
        self->m_pages.insert(page, *image);
    else
        self->m_failed.insert(page);
    self->updateCard(page);
}

void DocumentPreviewView::retryPage(int page) {
    if (m_stopped)
        return;
    m_failed.remove(page);
    updateCard(page);
    loadPage(page, m_retryLoads.get_token()); // bound to the preview, not to the card
}

void DocumentPreviewView::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    layoutColumn();
}

void DocumentPreviewView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    layoutColumn();
}

void DocumentPreviewView::closeEvent(QCloseEvent* event) {
    stopEverything();
    QDialog::closeEvent(event);
}

void DocumentPreviewView::done(int result) {
    stopEverything();
    QDialog::done(result);
}

int DocumentPreviewView::cardWidth() const {
    const int columnWidth = std::min(m_scroller->viewport()->width(), columnMaximumWidth);
    return std::max(1, columnWidth - 2 * columnPadding);
}

int DocumentPreviewView::placeholderHeight() const {
    return std::max(1, qRound(cardWidth() / placeholderAspectRatio));
}

int DocumentPreviewView::pageHeight(int page) const {
    const auto ratio = m_ratios.find(page);
    if (ratio == m_ratios.end())
        return placeholderHeight();
    return std::max(1, qRound(cardWidth() / ratio->second));
}

qint64 DocumentPreviewView::pageTop(int page) const {
    const qint64 placeholder = placeholderHeight();
    qint64 top = columnPadding + qint64(page - 1) * (placeholder + cardSpacing);
    // Loaded pages above this one may be taller or shorter than a placeholder.
    for (auto ratio = m_ratios.begin(); ratio != m_ratios.end() && ratio->first < page; ++ratio)
        top += pageHeight(ratio->first) - placeholder;
    return top;
}

qint64 DocumentPreviewView::columnHeight() const {
    return pageTop(pageTotal()) + pageHeight(pageTotal()) + columnPadding;
}

int DocumentPreviewView::pageAt(qint64 y) const {
    const qint64 placeholder = placeholderHeight();
    const qint64 slot = placeholder + cardSpacing;
    // Between two loaded pages the slots are even: the page comes from a division.
    const auto evenPage = [&](qint64 shift, int first, int last) {
        const qint64 page = (y - columnPadding - shift) / slot + 1;
        return int(std::clamp<qint64>(page, first, std::max(first, last)));
    };
    qint64 shift = 0;
    int previous = 0;
    for (const auto& [page, ratio] : m_ratios) {
        if (page > pageTotal())
            break;
        const qint64 top = columnPadding + qint64(page - 1) * slot + shift;
        if (y < top)
            return evenPage(shift, previous + 1, page - 1);
        const qint64 height = pageHeight(page);
        if (y < top + height + cardSpacing)
            return page;
        shift += height - placeholder;
        previous = page;
    }
    if (previous >= pageTotal())
        return pageTotal();
    return evenPage(shift, previous + 1, pageTotal());
}

qint64 DocumentPreviewView::scrollOffset() const {
    return qint64(m_scroller->verticalScrollBar()->value()) * m_scrollScale;
}

void DocumentPreviewView::setScrollOffset(qint64 offset) {
    m_scroller->verticalScrollBar()->setValue(int(
        std::clamp<qint64>(offset / m_scrollScale, 0, m_scroller->verticalScrollBar()->maximum())));
}

void DocumentPreviewView::layoutColumn() {
    if (!m_scroller)
        return;
    const qint64 viewportHeight = m_scroller->viewport()->height();
    const qint64 range = std::max<qint64>(0, columnHeight() - viewportHeight);
    // A scroll bar counts in ints: a taller column is scrolled in coarser steps.
    constexpr qint64 steps = INT_MAX / 2;
    const qint64 offset = scrollOffset();
    m_scrollScale = std::max<qint64>(1, (range + steps - 1) / steps);
    QScrollBar* bar = m_scroller->verticalScrollBar();
    const QSignalBlocker blocker(bar);
    bar->setRange(0, int(range / m_scrollScale));
    bar->setPageStep(int(std::max<qint64>(1, viewportHeight / m_scrollScale)));
    bar->setSingleStep(int(std::max<qint64>(1, 20 / m_scrollScale)));
    bar->setValue(int(std::clamp<qint64>(offset / m_scrollScale, 0, bar->maximum())));
    updateVisibleCards();
}

void DocumentPreviewView::updateVisibleCards() {
    if (m_stopped || !isVisible())
        return;
    const qint64 viewportHeight = m_scroller->viewport()->height();
    const qint64 top = scrollOffset();
    // Cards within one screen of the visible area are made; beyond three they go again.
    const int firstNear = pageAt(top - viewportHeight);
    const int lastNear = pageAt(top + 2 * viewportHeight);
    const int firstKept = pageAt(top - 3 * viewportHeight);
    const int lastKept = pageAt(top + 4 * viewportHeight);
    for (auto card = m_cards.begin(); card != m_cards.end();) {
        if (card->first < firstKept || card->first > lastKept) {
            delete card->second; // its end cancels its load
            card = m_cards.erase(card);
        } else {
            ++card;
        }
    }
    const QPointer<DocumentPreviewView> self(this);
    // 64-bit count: the last page may be INT_MAX.
    for (qint64 next = firstNear; next <= lastNear; ++next) {
        const int page = int(next);
        if (m_cards.count(page))
            continue;
        auto* card = new PageCard(
            page, m_document.pageCount,
            [self](int p) {
                if (self)
                    self->retryPage(p);
            },
            m_scroller->viewport());
        m_cards.emplace(page, card);
        const auto image = m_pages.constFind(page);
        card->display(image != m_pages.constEnd() ? std::optional<QImage>(*image) : std::nullopt,
                      m_failed.contains(page));
        card->show();
        loadPage(page, card->loadToken()); // bound to the card
    }
    // Place the cards in the viewport's coordinates.
    const int viewportWidth = m_scroller->viewport()->width();
    const int width = cardWidth();
    const int left =
        (viewportWidth - std::min(viewportWidth, columnMaximumWidth)) / 2 + columnPadding;
    for (const auto& [page, card] : m_cards)
        card->setGeometry(left, int(pageTop(page) - top), width, pageHeight(page));
    updateCurrentPage();
}

void DocumentPreviewView::updateCurrentPage() {
    const int centre = pageAt(scrollOffset() + m_scroller->viewport()->height() / 2);
    if (m_currentPage == centre)
        return;
    m_currentPage = centre;
    if (m_counter)
        m_counter->setText(counterText());
}

void DocumentPreviewView::updateCard(int page) {
    const auto image = m_pages.constFind(page);
    const int heightBefore = pageHeight(page);
    if (image != m_pages.constEnd() && image->height() > 0)
        m_ratios[page] = qreal(image->width()) / image->height();
    const int heightAfter = pageHeight(page);
    if (const auto card = m_cards.find(page); card != m_cards.end())
        card->second->display(image != m_pages.constEnd() ? std::optional<QImage>(*image)
                                                          : std::nullopt,
                              m_failed.contains(page));
    if (heightAfter == heightBefore)
        return;
    // An image of another ratio than the placeholder moves the pages below it; one above
    // the visible area moves the view with it, so what is shown stays where it is.
    const qint64 offset = scrollOffset();
    const bool above = pageTop(page) + heightBefore <= offset;
    layoutColumn();
    if (above)
        setScrollOffset(offset + heightAfter - heightBefore);
}

void DocumentPreviewView::stopEverything() {
    if (m_stopped)
        return;
    m_stopped = true;
    m_retryLoads.request_stop();
    for (const auto& [page, card] : m_cards)
        delete card; // its end cancels its load
    m_cards.clear();
    // The images live only while the preview is shown.
    m_pages.clear();
    m_ratios.clear();
}
