#include "protection/MiddleElidedLabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QTextLayout>

namespace {

// How many lines text takes when wrapped at width (anywhere, not only between words, so
// that a long name without spaces also fills its lines).
int lineCount(const QString& text, const QFont& font, int width)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        ++lines;
    }
    layout.endLayout();
    return lines;
}

} // namespace

MiddleElidedLabel::MiddleElidedLabel(int maxLines, QWidget* parent)
    : QLabel(parent)
    , m_maxLines(maxLines)
{
    setWordWrap(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void MiddleElidedLabel::setFullText(const QString& text)
{
    m_fullText = text;
    updateShownText();
}

QString MiddleElidedLabel::elide(const QString& text, const QFont& font, int width, int maxLines)
{
    if (width <= 0 || lineCount(text, font, width) <= maxLines)
        return text;
    // The longest cut that fits: keep as many characters as possible, split evenly between
    // the start and the end.
    const QChar ellipsis(0x2026);
    int low = 0;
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

QSize MiddleElidedLabel::minimumSizeHint() const
{
    // The label shrinks to any width: it cuts its text instead of widening the window.
    const QSize hint = QLabel::minimumSizeHint();
    return QSize(0, hint.height());
}

void MiddleElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    updateShownText();
}

void MiddleElidedLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        updateShownText();
}

void MiddleElidedLabel::updateShownText()
{
    const int width = contentsRect().width();
    const QString shown = elide(m_fullText, font(), width, m_maxLines);
    if (shown != text())
        setText(shown);
    setToolTip(shown == m_fullText ? QString() : m_fullText);
}
