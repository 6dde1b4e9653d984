#include "library/DocumentRowDelegate.h"

#include "library/DocumentListModel.h"
#include "platform/SymbolIcons.h"
#include "platform/SystemColors.h"
#include "platform/TextStyle.h"
#include "protection/MiddleElidedLabel.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTextLayout>

namespace {

// The row's own padding above and below, plus the list's inset of each row.
constexpr int verticalPadding = 4 + 2;
// The list's inset of each row on the leading and trailing sides.
constexpr int horizontalInset = 8;
constexpr int symbolFrameWidth = 28;
constexpr int spacing = 10;
constexpr int minimumFlexibleSpace = 4;
constexpr int nameDetailSpacing = 2;
constexpr int eyeTextSpacing = 3;
// Names measured beyond this many are forgotten at once (a long-running session that has
// seen many lists).
constexpr qsizetype maxMeasuredNames = 100000;
// Rows' texts laid out beyond this many are forgotten at once: a few screens' worth is what
// repaints need.
constexpr qsizetype maxDrawnTexts = 2000;

// A text laid out as one line, every white space drawn as a space (as a single-line
// drawText does).
QStaticText singleLine(QString text, const QFont& font)
{
    for (QChar& character : text) {
        if (character.isSpace())
            character = QLatin1Char(' ');
    }
    QStaticText laidOut(text);
    laidOut.setTextFormat(Qt::PlainText);
    laidOut.prepare(QTransform(), font);
    return laidOut;
}

// Draws a line of text in a box: centred vertically, at the leading edge or centred.
void drawLine(QPainter* painter, const QRect& box, Qt::Alignment horizontal,
              const QStaticText& text)
{
    const QSizeF size = text.size();
    const qreal x =
        horizontal == Qt::AlignHCenter ? box.left() + (box.width() - size.width()) / 2 : box.left();
    painter->drawStaticText(QPointF(x, box.top() + (box.height() - size.height()) / 2), text);
}

int digitCount(qint64 value)
{
    int digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

// The width a row is laid out at.
int rowWidth(const QStyleOptionViewItem& option)
{
    if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget))
        return DocumentRowDelegate::layoutWidth(*view);
    return option.rect.width();
}

} // namespace

DocumentRowDelegate::DocumentRowDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

QStringList DocumentRowDelegate::nameLines(const QString& name, const QFont& font, int width)
{
    if (width <= 0 || QFontMetrics(font).horizontalAdvance(name) <= width)
        return {name};
    const QString shown = MiddleElidedLabel::elide(name, font, width, 2);
    QTextLayout layout(shown, font);
    QTextOption textOption;
    textOption.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(textOption);
    layout.beginLayout();
    QStringList lines;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines.append(shown.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    // Whatever a second line cannot hold is cut at its end.
    if (lines.size() > 2) {
        lines[1] = QFontMetrics(font).elidedText(QStringList(lines.mid(1)).join(QString()),
                                                 Qt::ElideRight, width);
        lines.resize(2);
    }
    return lines;
}

int DocumentRowDelegate::layoutWidth(const QAbstractItemView& view)
{
    // Asked for every row as the list is laid out: the style's answer is kept per style.
    static QPointer<const QStyle> style;
    static int barRoom = 0;
    const QScrollBar* bar = view.verticalScrollBar();
    if (style != view.style()) {
        style = view.style();
        // A scroll bar drawn over the content takes no room of its own.
        barRoom = style->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, bar)
                      ? 0
                      : style->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, bar);
    }
    if (bar->isVisibleTo(&view))
        return view.viewport()->width();
    return view.viewport()->width() - barRoom;
}

const DocumentRowDelegate::Metrics& DocumentRowDelegate::metrics(const QFont& font) const
{
    if (m_metrics && m_metrics->font == font)
        return *m_metrics;
    Metrics metrics;
    metrics.font = font;
    metrics.captionFont = TextStyles::font(TextStyle::caption, font);
    metrics.symbolSize = QFontMetrics(TextStyles::font(TextStyle::title2, font)).height();
    metrics.nameLineSpacing = QFontMetrics(font).lineSpacing();
    const QFontMetrics caption(metrics.captionFont);
    metrics.captionHeight = caption.height();
    for (char digit = '0'; digit <= '9'; ++digit)
        metrics.digitWidth =
            std::max(metrics.digitWidth, caption.horizontalAdvance(QLatin1Char(digit)));
    const QFontMetricsF name(font);
    for (char16_t character = 0; character < metrics.latinAdvances.size(); ++character)
        metrics.latinAdvances[character] = float(name.horizontalAdvance(QChar(character)));
    for (int digit = 0; digit < 10; ++digit)
        metrics.digits[digit] = singleLine(QString(QChar(u'0' + digit)), metrics.captionFont);
    m_metrics = metrics;
    m_nameAdvances.clear();
    m_drawnTexts.clear();
    m_heights = Heights();
    return *m_metrics;
}

int DocumentRowDelegate::nameAdvance(const QString& name) const
{
    auto found = m_nameAdvances.constFind(name);
    if (found != m_nameAdvances.constEnd())
        return *found;
    if (m_nameAdvances.size() >= maxMeasuredNames)
        m_nameAdvances.clear();
    const int advance = QFontMetrics(m_metrics->font).horizontalAdvance(name);
    m_nameAdvances.insert(name, advance);
    return advance;
}

std::optional<qreal> DocumentRowDelegate::estimatedAdvance(const QString& name) const
{
    qreal advance = 0;
    for (const QChar character : name) {
        if (character.unicode() >= m_metrics->latinAdvances.size())
            return std::nullopt;
        advance += m_metrics->latinAdvances[character.unicode()];
    }
    return advance;
}

int DocumentRowDelegate::viewsWidth(qint64 views) const
{
    if (views <= 0)
        return 0;
    return m_metrics->captionHeight + eyeTextSpacing + digitCount(views) * m_metrics->digitWidth;
}

int DocumentRowDelegate::nameWidth(int rowWidth, qint64 views) const
{
    // symbol | name and detail | flexible space | views, 10 apart.
    const int trailing = views > 0 ? spacing + viewsWidth(views) : 0;
    return rowWidth - 2 * horizontalInset - symbolFrameWidth - spacing - spacing -
           minimumFlexibleSpace - trailing;
}

int DocumentRowDelegate::nameLineCount(const QString& name, int nameWidth) const
{
    if (nameWidth <= 0)
        return 1;
    // Ten thousand names are not shaped one by one: a Latin name well inside or well beyond
    // the width is judged from the advances of its characters (kerning and ligatures move
    // a line by far less than this margin); only the others are measured.
    if (const std::optional<qreal> estimate = estimatedAdvance(name)) {
        const qreal margin = 2 + 0.05 * nameWidth;
        if (*estimate <= nameWidth - margin)
            return 1;
        if (*estimate > nameWidth + margin)
            return 2;
    }
    return nameAdvance(name) <= nameWidth ? 1 : 2;
}

int DocumentRowDelegate::rowHeight(int nameLines) const
{
    const int texts =
        nameLines * m_metrics->nameLineSpacing + nameDetailSpacing + m_metrics->captionHeight;
    return 2 * verticalPadding + std::max(texts, m_metrics->symbolSize);
}

QSize DocumentRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const
{
    metrics(option.font);
    const int width = rowWidth(option);
    const auto* rows = qobject_cast<const DocumentListModel*>(index.model());
    if (!rows)
        return QSize(std::max(width, 0),
                     rowHeight(nameLineCount(
                         index.data(Qt::DisplayRole).toString(),
                         nameWidth(width, index.data(DocumentListModel::ViewsRole).toLongLong()))));
    // Called for every row each time the list is laid out: a height is measured once per
    // document of a list, width and font.
    if (m_heights.sourceGeneration != rows->sourceGeneration() ||
        m_heights.width != width || m_heights.byPosition.size() != rows->sourceSize()) {
        m_heights = Heights{.sourceGeneration = rows->sourceGeneration(),
                            .width = width,
                            .byPosition = QList<qint16>(rows->sourceSize(), 0)};
    }
    qint16& height = m_heights.byPosition[rows->position(index.row())];
    if (height == 0)
        height = qint16(rowHeight(nameLineCount(rows->document(index.row()).name,
                                                nameWidth(width, rows->views(index.row())))));
    return QSize(std::max(width, 0), height);
}

const DocumentRowDelegate::DrawnTexts&
DocumentRowDelegate::drawnTexts(const QString& name, const QString& detail, int nameWidth) const
{
    auto found = m_drawnTexts.find(name);
    if (found != m_drawnTexts.end() && found->nameWidth == nameWidth && found->detail == detail)
        return *found;
    if (found == m_drawnTexts.end()) {
        if (m_drawnTexts.size() >= maxDrawnTexts)
            m_drawnTexts.clear();
        found = m_drawnTexts.insert(name, DrawnTexts());
    }
    DrawnTexts texts;
    texts.detail = detail;
    texts.nameWidth = nameWidth;
    const QStringList lines = nameLineCount(name, nameWidth) == 1
                                  ? QStringList{name}
                                  : nameLines(name, m_metrics->font, nameWidth);
    for (const QString& line : lines)
        texts.nameLines.append(singleLine(line, m_metrics->font));
    texts.detailLine =
        singleLine(QFontMetrics(m_metrics->captionFont).elidedText(detail, Qt::ElideRight, nameWidth),
                   m_metrics->captionFont);
    *found = std::move(texts);
    return *found;
}

QPixmap DocumentRowDelegate::symbol(const QString& name, int size, const QColor& color,
                                    qreal ratio) const
{
    const QString key = name + QLatin1Char('/') + QString::number(size) + QLatin1Char('/') +
                        QString::number(color.rgba(), 16) + QLatin1Char('/') +
                        QString::number(ratio);
    auto found = m_symbols.constFind(key);
    if (found != m_symbols.constEnd())
        return *found;
    const QPixmap drawn = SymbolIcons::pixmap(name, size, color, ratio);
    m_symbols.insert(key, drawn);
    return drawn;
}

void DocumentRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const
{
    QStyleOptionViewItem panel = option;
    initStyleOption(&panel, index);
    // The panel only: the row's texts are drawn below.
    panel.text.clear();
    panel.features &= ~QStyleOptionViewItem::HasDisplay;
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &panel, painter, widget);

    const QPalette::ColorGroup group = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (option.state & QStyle::State_Active) ? QPalette::Normal
                                                                               : QPalette::Inactive;
    const bool selected = option.state & QStyle::State_Selected;
    const bool active = index.data(DocumentListModel::IsActiveRole).toBool();
    QColor primary = option.palette.color(group, QPalette::Text);
    QColor secondary = SystemColors::secondary(option.palette);
    QColor accent = option.palette.color(group, QPalette::Highlight);
    if (selected) {
        primary = option.palette.color(group, QPalette::HighlightedText);
        accent = primary;
        secondary = primary;
        secondary.setAlphaF(0.75f);
    }

    const Metrics& metrics = this->metrics(option.font);
    // Laid out at the rows' width; the highlight spans the whole row.
    const QRect row(option.rect.topLeft(), QSize(rowWidth(option), option.rect.height()));
    const qint64 views = index.data(DocumentListModel::ViewsRole).toLongLong();
    const QString name = index.data(Qt::DisplayRole).toString();
    const int nameWidth = this->nameWidth(row.width(), views);
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QRect content =
        row.adjusted(horizontalInset, verticalPadding, -horizontalInset, -verticalPadding);

    painter->save();
    painter->setClipRect(option.rect);

    // The status symbol, centred in its frame.
    const QPixmap statusSymbol = symbol(index.data(DocumentListModel::StatusSymbolRole).toString(),
                                        metrics.symbolSize, active ? accent : secondary, ratio);
    const QRect symbolFrame(content.left(), content.top(), symbolFrameWidth, content.height());
    const QSize symbolSize = statusSymbol.deviceIndependentSize().toSize();
    painter->drawPixmap(
        QRect(QPoint(), symbolSize)
            .translated(symbolFrame.center() - QRect(QPoint(), symbolSize).center()),
        statusSymbol);

    // The name and the detail line, the column centred vertically.
    const DrawnTexts& texts =
        drawnTexts(name, index.data(DocumentListModel::DetailRole).toString(), nameWidth);
    const int columnHeight = int(texts.nameLines.size()) * metrics.nameLineSpacing +
                             nameDetailSpacing + metrics.captionHeight;
    const int textLeft = symbolFrame.right() + 1 + spacing;
    int y = content.top() + (content.height() - columnHeight) / 2;
    painter->setFont(metrics.font);
    painter->setPen(active ? primary : secondary);
    for (const QStaticText& line : texts.nameLines) {
        drawLine(painter, QRect(textLeft, y, nameWidth, metrics.nameLineSpacing), Qt::AlignLeft,
                 line);
        y += metrics.nameLineSpacing;
    }
    y += nameDetailSpacing;
    painter->setFont(metrics.captionFont);
    painter->setPen(secondary);
    drawLine(painter, QRect(textLeft, y, nameWidth, metrics.captionHeight), Qt::AlignLeft,
             texts.detailLine);

    // The views label at the trailing edge, each digit in a cell of the same width.
    if (views > 0) {
        const QString digits = QString::number(views);
        int x = content.right() + 1 - int(digits.size()) * metrics.digitWidth;
        const int eyeSize = metrics.captionHeight;
        painter->drawPixmap(QRect(x - eyeTextSpacing - eyeSize,
                                  content.top() + (content.height() - eyeSize) / 2, eyeSize,
                                  eyeSize),
                            symbol(QStringLiteral("eye"), eyeSize, secondary, ratio));
        for (const QChar digit : digits) {
            drawLine(painter, QRect(x, content.top(), metrics.digitWidth, content.height()),
                     Qt::AlignHCenter, metrics.digits.at(digit.unicode() - u'0'));
            x += metrics.digitWidth;
        }
    }

    if (option.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(option);
        focus.rect = option.rect;
        focus.backgroundColor =
            option.palette.color(group, selected ? QPalette::Highlight : QPalette::Base);
        style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
    }
    painter->restore();
}
