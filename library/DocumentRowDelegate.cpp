#include "library/DocumentRowDelegate.h"

#include "library/DocumentListModel.h"
#include "platform/SymbolIcons.h"
#include "platform/SystemColors.h"
#include "platform/TextStyle.h"
#include "protection/MiddleElidedLabel.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPainter>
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

int viewsWidth(const QString& viewsText, const QFont& captionFont) {
    if (viewsText.isEmpty())
        return 0;
    const QFontMetrics metrics(captionFont);
    return metrics.height() + eyeTextSpacing + metrics.horizontalAdvance(viewsText);
}

// The width a row is laid out at: the width of the list's viewport (rows span it).
int rowWidth(const QStyleOptionViewItem& option) {
    if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget))
        return view->viewport()->width();
    return option.rect.width();
}

} // namespace

DocumentRowDelegate::DocumentRowDelegate(QObject* parent)
    : QStyledItemDelegate(parent) {}

QStringList DocumentRowDelegate::nameLines(const QString& name, const QFont& font, int width) {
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

DocumentRowDelegate::Geometry DocumentRowDelegate::geometry(const QStyleOptionViewItem& option,
                                                            const QModelIndex& index,
                                                            int width) const {
    Geometry geometry;
    geometry.nameFont = option.font;
    geometry.captionFont = TextStyles::font(TextStyle::caption, option.font);
    geometry.symbolSize = QFontMetrics(TextStyles::font(TextStyle::title2, option.font)).height();

    const int views =
        viewsWidth(index.data(DocumentListModel::ViewsTextRole).toString(), geometry.captionFont);
    geometry.nameWidth = width - 2 * horizontalInset - symbolFrameWidth - spacing - spacing -
                         minimumFlexibleSpace - (views > 0 ? spacing + views : 0);
    const QFontMetrics nameMetrics(geometry.nameFont);
    // One line when the name fits on it, else two (cut in the middle beyond that).
    geometry.nameLineCount =
        geometry.nameWidth <= 0 || nameMetrics.horizontalAdvance(
                                       index.data(Qt::DisplayRole).toString()) <= geometry.nameWidth
            ? 1
            : 2;
    const int texts = geometry.nameLineCount * nameMetrics.lineSpacing() + nameDetailSpacing +
                      QFontMetrics(geometry.captionFont).height();
    geometry.height = 2 * verticalPadding + std::max(texts, geometry.symbolSize);
    return geometry;
}

QSize DocumentRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    const int width = rowWidth(option);
    return QSize(std::max(width, 0), geometry(option, index, width).height);
}

QPixmap DocumentRowDelegate::symbol(const QString& name, int size, const QColor& color,
                                    qreal ratio) const {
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
                                const QModelIndex& index) const {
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

    const QRect row = option.rect;
    const Geometry geometry = this->geometry(option, index, row.width());
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QRect content =
        row.adjusted(horizontalInset, verticalPadding, -horizontalInset, -verticalPadding);

    painter->save();
    painter->setClipRect(row);

    // The status symbol, centred in its frame.
    const QPixmap statusSymbol = symbol(index.data(DocumentListModel::StatusSymbolRole).toString(),
                                        geometry.symbolSize, active ? accent : secondary, ratio);
    const QRect symbolFrame(content.left(), content.top(), symbolFrameWidth, content.height());
    const QSize symbolSize = statusSymbol.deviceIndependentSize().toSize();
    painter->drawPixmap(
        QRect(QPoint(), symbolSize)
            .translated(symbolFrame.center() - QRect(QPoint(), symbolSize).center()),
        statusSymbol);

    // The name and the detail line, the column centred vertically.
    const QFontMetrics nameMetrics(geometry.nameFont);
    const QFontMetrics captionMetrics(geometry.captionFont);
    const QString name = index.data(Qt::DisplayRole).toString();
    const QStringList lines =
        geometry.nameLineCount == 1
            ? QStringList{nameMetrics.elidedText(name, Qt::ElideMiddle, geometry.nameWidth)}
            : nameLines(name, geometry.nameFont, geometry.nameWidth);
    const int columnHeight =
        int(lines.size()) * nameMetrics.lineSpacing() + nameDetailSpacing + captionMetrics.height();
    const int textLeft = symbolFrame.right() + 1 + spacing;
    int y = content.top() + (content.height() - columnHeight) / 2;
    painter->setFont(geometry.nameFont);
    painter->setPen(active ? primary : secondary);
    for (const QString& line : lines) {
        painter->drawText(QRect(textLeft, y, geometry.nameWidth, nameMetrics.lineSpacing()),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
        y += nameMetrics.lineSpacing();
    }
    y += nameDetailSpacing;
    painter->setFont(geometry.captionFont);
    painter->setPen(secondary);
    painter->drawText(
        QRect(textLeft, y, geometry.nameWidth, captionMetrics.height()),
        Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        captionMetrics.elidedText(index.data(DocumentListModel::DetailRole).toString(),
                                  Qt::ElideRight, geometry.nameWidth));

    // The views label at the trailing edge.
    const QString views = index.data(DocumentListModel::ViewsTextRole).toString();
    if (!views.isEmpty()) {
        const int textWidth = captionMetrics.horizontalAdvance(views);
        const QRect text(content.right() + 1 - textWidth, content.top(), textWidth,
                         content.height());
        painter->drawText(text, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, views);
        const int eyeSize = captionMetrics.height();
        const QPixmap eye = symbol(QStringLiteral("eye"), eyeSize, secondary, ratio);
        painter->drawPixmap(QRect(text.left() - eyeTextSpacing - eyeSize,
                                  content.top() + (content.height() - eyeSize) / 2, eyeSize,
                                  eyeSize),
                            eye);
    }

    if (option.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(option);
        focus.rect = row;
        focus.backgroundColor =
            option.palette.color(group, selected ? QPalette::Highlight : QPalette::Base);
        style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
    }
    painter->restore();
}
