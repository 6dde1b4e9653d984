/*
 * Computes the lines the label shows at a given width, then uses them for both measuring and
 * painting. linesAt splits the text into at most m_maximumLines lines. heightForWidth and
 * paintEvent both call linesAt, so the height the layout reserves always matches the lines drawn.
 * sizeHint asks for the whole text on one line, while minimumSizeHint asks only for an ellipsis,
 * so the layout may shrink the label until everything but "…" is cut.
 */
#include "library/ElidedLabel.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QTextLayout>

#include <algorithm>

ElidedLabel::ElidedLabel(const QString& text, int maximumLines, QWidget* parent)
    : QLabel(parent)
    , m_maximumLines(std::max(1, maximumLines)) {
    // Names and recipients come from the server: never read as rich text.
    setTextFormat(Qt::PlainText);
    setText(text);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Only a label of several lines asks the layout for height-for-width; a one-line label keeps a
    // fixed height.
    policy.setHeightForWidth(m_maximumLines > 1);
    setSizePolicy(policy);
}

QStringList ElidedLabel::linesAt(int width) const {
    const QString shown = text();
    if (shown.isEmpty())
        return {};
    const QFontMetrics metrics(font());
    // Clamped to 1 so that a collapsed layout's zero or negative width still yields lines rather
    // than an empty list.
    width = std::max(1, width);
    if (m_maximumLines == 1) {
        // A line break in a one-line text reads as a space.
        QString line = shown;
        line.replace(QLatin1Char('\n'), QLatin1Char(' '));
        return {metrics.elidedText(line, Qt::ElideRight, width)};
    }

    QTextLayout layout(shown, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // Once maximumLines - 1 lines are taken, the line just created becomes the last. With 2
        // allowed, the first pass appends a wrapped line, and the second pass takes everything
        // from this line's start and elides it at the width.
        if (lines.size() == m_maximumLines - 1) {
            // The last line holds the rest of the text, cut at the width.
            QString rest = shown.mid(line.textStart());
            rest.replace(QLatin1Char('\n'), QLatin1Char(' '));
            lines.append(metrics.elidedText(rest, Qt::ElideRight, width));
            break;
        }
        // Trimming drops the space or line break at which the layout wrapped.
        lines.append(shown.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    QString line = text();
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const int width = metrics.horizontalAdvance(line) + 1;
    return {width + margins.left() + margins.right(),
            metrics.height() + margins.top() + margins.bottom()};
}

QSize ElidedLabel::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    // The ellipsis alone is the minimum, but never wider than the whole text, so a one-letter text
    // narrower than "…" does not ask for more room than it needs.
    const int width = std::min(metrics.horizontalAdvance(QString(QChar(0x2026))) + 1,
                               sizeHint().width() - margins.left() - margins.right());
    return {width + margins.left() + margins.right(),
            metrics.height() + margins.top() + margins.bottom()};
}

bool ElidedLabel::hasHeightForWidth() const {
    return m_maximumLines > 1;
}

int ElidedLabel::heightForWidth(int width) const {
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    // At least one line, so an empty text still reserves one line's height.
    const qsizetype lines =
        std::max<qsizetype>(1, linesAt(width - margins.left() - margins.right()).size());
    // Worked example: 3 lines take 2 line spacings plus one line height, plus the margins.
    return int(lines - 1) * metrics.lineSpacing() + metrics.height() + margins.top() +
           margins.bottom();
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    const QRect area = contentsRect();
    const QStringList lines = linesAt(area.width());
    const QFontMetrics metrics(font());
    const Qt::Alignment horizontal = alignment() & Qt::AlignHorizontal_Mask;
    const int textHeight = int(lines.size() - 1) * metrics.lineSpacing() + metrics.height();
    int top = area.top();
    if (alignment() & Qt::AlignVCenter)
        top += std::max(0, (area.height() - textHeight) / 2);
    else if (alignment() & Qt::AlignBottom)
        top += std::max(0, area.height() - textHeight);
    for (const QString& line : lines) {
        // Each line gets a rect one font height tall, and is centred vertically in it with the
        // label's horizontal alignment.
        const QRect lineRect(area.left(), top, area.width(), metrics.height());
        style()->drawItemText(&painter, lineRect, int(horizontal | Qt::AlignVCenter),
                              option.palette, isEnabled(), line, foregroundRole());
        top += metrics.lineSpacing();
    }
}
