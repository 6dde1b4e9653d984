/*
 * Shows plain text wrapped over at most m_maxLines lines and, when it needs more, cut in the
 * middle with "…". m_fullText holds what the caller set, and QLabel's text() holds the cut version
 * that updateShownText derives from it for the current width. That version is recomputed on every
 * resize, font change and setFullText. heightForWidth and paintEvent lay text out with the same
 * wrap option as elide, so the height a layout reserves matches the lines that are drawn.
 */
#include "protection/MiddleElidedLabel.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace {

// Keeps only the horizontal bits, because a QTextOption places text within a line. Vertical
// placement is done by paintEvent.
QTextOption wrapOption(Qt::Alignment alignment) {
    QTextOption option(alignment & Qt::AlignHorizontal_Mask);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

// Lays the text out in lines of width, one under the other; answers their total height.
qreal layOut(QTextLayout& layout, qreal width) {
    qreal y = 0;
    layout.beginLayout();
    // createLine gives an invalid line once all the text is placed. Every line gets the full
    // width, so where lines break depends only on text, font and width.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return y;
}

} // namespace

MiddleElidedLabel::MiddleElidedLabel(int maxLines, QWidget* parent)
    : QLabel(parent)
    , m_maxLines(maxLines) {
    // A name from a file or from the server is shown as it is, never as markup (which
    // could also load images).
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

// updateShownText comes before updateGeometry so that the cut text and the tooltip already match
// when a layout queries the new height. The accessible name stays the full text even when the
// label cuts it.
void MiddleElidedLabel::setFullText(const QString& text) {
    m_fullText = text;
    setAccessibleName(text);
    updateShownText();
    updateGeometry();
}

int MiddleElidedLabel::lineCount(const QString& text, const QFont& font, int width) {
    QTextLayout layout(text, font);
    // Alignment does not move line breaks, so left alignment gives the same count as any other.
    layout.setTextOption(wrapOption(Qt::AlignLeft));
    layOut(layout, width);
    return layout.lineCount();
}

// A binary search on the number of kept characters, assuming fewer characters never need more
// lines. For a 10-character text, kept=4 tries "ab…ij"; if that fits, the search moves up. An odd
// count gives the extra character to the start (kept=5 keeps 3 and 2). If even kept=0 fails, the
// result is "…" alone. A width of 0 or less, as before the first layout, returns the text uncut.
QString MiddleElidedLabel::elide(const QString& text, const QFont& font, int width, int maxLines) {
    if (width <= 0 || lineCount(text, font, width) <= maxLines)
        return text;
    // The longest cut that fits: keep as many characters as possible, split evenly between
    // the start and the end.
    const QChar ellipsis(0x2026);
    int low = 0;
    // The search starts one below the full size, because the full text has already been found too
    // tall.
    int high = int(text.size()) - 1;
    QString best = QString(ellipsis);
    while (low <= high) {
        const int kept = (low + high) / 2;
        const int head = (kept + 1) / 2;
        const int tail = kept / 2;
        const QString candidate = text.left(head) + ellipsis + text.right(tail);
        if (lineCount(candidate, font, width) <= maxLines) {
            best = candidate;
            low = kept + 1;
        } else {
            high = kept - 1;
        }
    }
    return best;
}

QMargins MiddleElidedLabel::textMargins() const {
    const int extra = margin();
    // QLabel's own margin() applies on all four sides, inside the contents margins.
    return contentsMargins() + QMargins(extra, extra, extra, extra);
}

int MiddleElidedLabel::heightForWidth(int width) const {
    const QMargins margins = textMargins();
    const int textWidth = width - margins.left() - margins.right();
    const qreal oneLine = QFontMetricsF(font()).height();
    qreal height = oneLine;
    // An empty text or a width with no room left still reserves one line. Otherwise the text is
    // cut for this width exactly as updateShownText would cut it, so the height is that of the
    // lines drawn there.
    if (textWidth > 0 && !m_fullText.isEmpty()) {
        QTextLayout layout(elide(m_fullText, font(), textWidth, m_maxLines), font());
        layout.setTextOption(wrapOption(alignment()));
        height = qMax(height, layOut(layout, textWidth));
    }
    // The fractional height is rounded up so that the last line is never clipped.
    return int(std::ceil(height)) + margins.top() + margins.bottom();
}

QSize MiddleElidedLabel::sizeHint() const {
    // The text on one line, up to a readable measure; narrower, it wraps or is cut.
    const QFontMetrics metrics(font());
    const QMargins margins = textMargins();
    // The full text's width on one line, capped at 80 average characters.
    const int natural =
        qMin(metrics.horizontalAdvance(m_fullText) + 1, metrics.averageCharWidth() * 80);
    const int width = natural + margins.left() + margins.right();
    return QSize(width, heightForWidth(width));
}

QSize MiddleElidedLabel::minimumSizeHint() const {
    // The label shrinks to any width: it cuts its text instead of widening the window.
    const QMargins margins = textMargins();
    // Width 0 lets the window shrink freely, and one line height keeps the label from vanishing.
    return QSize(0,
                 int(std::ceil(QFontMetricsF(font()).height())) + margins.top() + margins.bottom());
}

// Draws the already cut text() itself, wrapped with the same option heightForWidth used, instead
// of leaving it to QLabel.
void MiddleElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawFrame(&painter);
    const QRect area = rect().marginsRemoved(textMargins());
    QTextLayout layout(text(), font());
    layout.setTextOption(wrapOption(alignment()));
    const qreal height = layOut(layout, area.width());
    qreal top = area.top();
    // Without AlignVCenter or AlignBottom, the lines start at the top of the area.
    if (alignment() & Qt::AlignVCenter)
        top += (area.height() - height) / 2;
    else if (alignment() & Qt::AlignBottom)
        top += area.height() - height;
    painter.setPen(palette().color(foregroundRole()));
    layout.draw(&painter, QPointF(area.left(), top));
}

void MiddleElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    // The base class handles the event first; the new width then decides how much text to cut.
    updateShownText();
}

void MiddleElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // A new font changes the line metrics, so both the cut and the size hints must be recomputed.
    if (event->type() == QEvent::FontChange) {
        updateShownText();
        updateGeometry();
    }
}

void MiddleElidedLabel::updateShownText() {
    const QMargins margins = textMargins();
    // When the margins leave no positive width, elide returns the full text.
    const int textWidth = width() - margins.left() - margins.right();
    const QString shown = elide(m_fullText, font(), textWidth, m_maxLines);
    // setText runs only when the cut changes, sparing an update on each resize that keeps the same
    // text.
    if (shown != text())
        setText(shown);
    // The tooltip carries the full text only when it is cut; otherwise it is cleared.
    setToolTip(shown == m_fullText ? QString() : m_fullText);
}
