#include "library/DocumentPreviewView.h"

#include "model/AppModel.h"
#include "core/APIClient.h"
#include "core/Error.h"
#include "library/DetailWidgets.h"
#include "platform/SymbolIcons.h"
#include "platform/SystemColors.h"
#include "platform/TextStyle.h"

#include <QCloseEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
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
// portrait ratio with a progress indicator, or "Réessayer" after a failed load. While the
// card is "made" (near the visible area) it holds the stop source of its load.
class PageCard : public QWidget {
public:
    PageCard(int page, qint64 pageCount, std::function<void(int)> retry, QWidget* parent)
        : QWidget(parent)
        , m_page(page)
    {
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
        connect(m_retry, &QPushButton::clicked, this, [this, retry = std::move(retry)] { retry(m_page); });
        display(std::nullopt, false);
    }

    int page() const { return m_page; }

    void display(std::optional<QImage> image, bool failed)
    {
        m_image = std::move(image);
        m_progress->setVisible(!m_image && !failed);
        m_retry->setVisible(!m_image && failed);
        update();
    }

    // The height of the card at a width: the image's own ratio, else the portrait one.
    int heightAt(int width) const
    {
        const qreal ratio = m_image && m_image->height() > 0
                                ? qreal(m_image->width()) / m_image->height()
                                : placeholderAspectRatio;
        return qMax(1, qRound(width / ratio));
    }

    bool isMade() const { return m_load.has_value(); }

    // Made: a new stop source for the load that the preview starts now.
    std::stop_token make()
    {
        m_load.emplace();
        return m_load->get_token();
    }

    void unmake()
    {
        if (m_load) {
            m_load->request_stop();
            m_load.reset();
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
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
    std::optional<std::stop_source> m_load;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_retry = nullptr;
};

DocumentPreviewView::DocumentPreviewView(AppModel& model, DocumentItem document, QWidget* parent)
    : QDialog(parent)
    , m_model(model)
    , m_document(std::move(document))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    setWindowTitle(m_document.name);
    setMinimumSize(640, 560);
    resize(760, 820);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* toolbar = new QWidget(this);
    auto* toolbarLayout = new QHBoxLayout(toolbar);
    toolbarLayout->setContentsMargins(8, 6, 8, 6);
    auto* close = new QPushButton(SymbolIcons::icon(QStringLiteral("xmark")), QStringLiteral("Fermer"), toolbar);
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

    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setObjectName(QStringLiteral("pages"));
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->setWidgetResizable(false);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    // The under-page background: a shade darker than the window.
    QPalette underPage = m_scrollArea->palette();
    underPage.setColor(QPalette::Window, palette().color(QPalette::Window).darker(115));
    m_scrollArea->setPalette(underPage);
    m_scrollArea->setBackgroundRole(QPalette::Window);
    m_column = new QWidget;
    m_column->setObjectName(QStringLiteral("column"));
    m_column->setAutoFillBackground(false);
    m_scrollArea->setWidget(m_column);
    layout->addWidget(m_scrollArea, 1);

    const QPointer<DocumentPreviewView> self(this);
    for (int page = 1; page <= pageTotal(); ++page) {
        m_cards.append(new PageCard(page, m_document.pageCount,
                                    [self](int p) {
                                        if (self)
                                            self->retryPage(p);
                                    },
                                    m_column));
    }
    connect(m_scrollArea->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &DocumentPreviewView::updateVisibleCards);
}

DocumentPreviewView::~DocumentPreviewView()
{
    stopEverything();
}

int DocumentPreviewView::pageTotal() const
{
    return m_document.pageCount >= 2 ? int(std::min<qint64>(m_document.pageCount, INT_MAX)) : 1;
}

QString DocumentPreviewView::counterText() const
{
    if (m_document.pageCount < 2)
        return {};
    return QStringLiteral("%1 sur %2").arg(m_currentPage.value_or(1)).arg(m_document.pageCount);
}

QCoro::Task<void> DocumentPreviewView::loadPage(int page, std::stop_token cancellation)
{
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

void DocumentPreviewView::retryPage(int page)
{
    if (m_stopped)
        return;
    m_failed.remove(page);
    updateCard(page);
    loadPage(page, m_retryLoads.get_token()); // bound to the preview, not to the card
}

void DocumentPreviewView::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    layoutCards();
}

void DocumentPreviewView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    layoutCards();
}

void DocumentPreviewView::closeEvent(QCloseEvent* event)
{
    stopEverything();
    QDialog::closeEvent(event);
}

void DocumentPreviewView::done(int result)
{
    stopEverything();
    QDialog::done(result);
}

void DocumentPreviewView::layoutCards()
{
    const int viewportWidth = m_scrollArea->viewport()->width();
    const int columnWidth = std::min(viewportWidth, columnMaximumWidth);
    const int cardWidth = std::max(1, columnWidth - 2 * columnPadding);
    const int left = (viewportWidth - columnWidth) / 2 + columnPadding;
    int top = columnPadding;
    for (PageCard* card : std::as_const(m_cards)) {
        const int height = card->heightAt(cardWidth);
        card->setGeometry(left, top, cardWidth, height);
        top += height + cardSpacing;
    }
    m_column->resize(viewportWidth, top - cardSpacing + columnPadding);
    updateVisibleCards();
}

void DocumentPreviewView::updateVisibleCards()
{
    if (m_stopped || !isVisible())
        return;
    const int viewportHeight = m_scrollArea->viewport()->height();
    const int top = m_scrollArea->verticalScrollBar()->value();
    // Cards within one screen of the visible area are made; beyond three they go again.
    const int nearTop = top - viewportHeight;
    const int nearBottom = top + 2 * viewportHeight;
    const int farTop = top - 3 * viewportHeight;
    const int farBottom = top + 4 * viewportHeight;
    for (PageCard* card : std::as_const(m_cards)) {
        const QRect area = card->geometry();
        const bool near = area.bottom() >= nearTop && area.top() <= nearBottom;
        const bool far = area.bottom() < farTop || area.top() > farBottom;
        if (near && !card->isMade())
            loadPage(card->page(), card->make()); // bound to the card
        else if (far && card->isMade())
            card->unmake();
    }
    updateCurrentPage();
}

void DocumentPreviewView::updateCurrentPage()
{
    if (m_cards.isEmpty())
        return;
    const int centre = m_scrollArea->verticalScrollBar()->value() + m_scrollArea->viewport()->height() / 2;
    PageCard* nearest = m_cards.first();
    int nearestDistance = INT_MAX;
    for (PageCard* card : std::as_const(m_cards)) {
        const QRect area = card->geometry();
        const int distance = centre < area.top() ? area.top() - centre
                             : centre > area.bottom() ? centre - area.bottom()
                                                      : 0;
        if (distance < nearestDistance) {
            nearest = card;
            nearestDistance = distance;
        }
    }
    if (m_currentPage == nearest->page())
        return;
    m_currentPage = nearest->page();
    if (m_counter)
        m_counter->setText(counterText());
}

void DocumentPreviewView::updateCard(int page)
{
    if (page < 1 || page > m_cards.size())
        return;
    PageCard* card = m_cards.at(page - 1);
    const auto image = m_pages.constFind(page);
    const int heightBefore = card->height();
    card->display(image != m_pages.constEnd() ? std::optional<QImage>(*image) : std::nullopt, m_failed.contains(page));
    // An image of another ratio than the placeholder moves the cards below it.
    if (card->heightAt(card->width()) != heightBefore)
        layoutCards();
}

void DocumentPreviewView::stopEverything()
{
    if (m_stopped)
        return;
    m_stopped = true;
    m_retryLoads.request_stop();
    for (PageCard* card : std::as_const(m_cards))
        card->unmake();
    // The images live only while the preview is shown.
    m_pages.clear();
}
