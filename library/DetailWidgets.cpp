/*
 * Builds the small labels of the detail screens and styles existing ones. Each factory creates a
 * widget owned by the given parent and takes its font from TextStyles. Colours are applied by
 * swapping the text colour in the widget's own palette through SystemColors. capsule builds a
 * textLabel and then calls styleCapsule, so a label made elsewhere can be given the same look.
 */
#include "library/DetailWidgets.h"

#include "library/ElidedLabel.h"
#include "platform/SymbolIcons.h"
#include "platform/SystemColors.h"

#include <QLabel>
#include <QWidget>

namespace DetailWidgets {

QLabel* textLabel(const QString& text, TextStyle style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(TextStyles::font(style));
    // Plain text, so that text from the server is never read as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

void setTextColor(QWidget* widget, const QColor& color) {
    widget->setPalette(SystemColors::withTextColor(widget->palette(), color));
}

void makeSecondary(QWidget* widget) {
    // The secondary colour is taken from the widget's current palette, so it follows whatever
    // palette the widget had when this was called.
    setTextColor(widget, SystemColors::secondary(widget->palette()));
}

QLabel* elidedLabel(const QString& text, TextStyle style, QWidget* parent, int maximumLines) {
    auto* label = new ElidedLabel(text, maximumLines, parent);
    label->setFont(TextStyles::font(style));
    return label;
}

QLabel* symbolLabel(const QString& symbol, int size, std::optional<QColor> color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setAlignment(Qt::AlignCenter);
    setSymbol(label, symbol, size, color);
    return label;
}

// The pixmap is drawn once, for the label's device pixel ratio at this moment; it is only redrawn
// when setSymbol is called again.
void setSymbol(QLabel* label, const QString& symbol, int size, std::optional<QColor> color) {
    label->setPixmap(SymbolIcons::pixmap(symbol, size, color, label->devicePixelRatioF()));
    // Which symbol is shown, for whoever needs to tell (the icon-theme name says nothing
    // to a reader, so it is not the accessible name).
    label->setProperty("symbol", symbol);
}

void nameAfterToolTip(QWidget* button) {
    button->setAccessibleName(button->toolTip());
}

QLabel* capsule(const QString& text, TextStyle style, const QColor& color, int horizontalPadding,
                int verticalPadding, QWidget* parent) {
    auto* label = textLabel(text, style, parent);
    styleCapsule(label, style, color, horizontalPadding, verticalPadding);
    return label;
}

void styleCapsule(QLabel* label, TextStyle style, const QColor& color, int horizontalPadding,
                  int verticalPadding) {
    // Set again here because styleCapsule may receive a label that was not made by textLabel.
    label->setTextFormat(Qt::PlainText);
    QFont font = TextStyles::font(style);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    setTextColor(label, color);
    // Half the height of the text plus both vertical paddings, so the ends are fully round. For
    // example, a font height of 16 with padding 3 gives (16 + 6) / 2 = 11.
    const int radius = (label->fontMetrics().height() + 2 * verticalPadding) / 2;
    // Arguments %1 to %3 are reused: the text keeps the colour's own alpha, while the background
    // uses the same RGB at a fixed 0.14.
    label->setStyleSheet(QStringLiteral("QLabel { color: rgba(%1, %2, %3, %4); "
                                        "background-color: rgba(%1, %2, %3, 0.14); "
                                        "border-radius: %5px; padding: %6px %7px; }")
                             .arg(color.red())
                             .arg(color.green())
                             .arg(color.blue())
                             .arg(color.alphaF())
                             .arg(radius)
                             .arg(verticalPadding)
                             .arg(horizontalPadding));
    // Fixed size keeps the capsule at its hint and stops it from stretching across its row.
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QColor accent(const QWidget* widget) {
    return widget->palette().color(QPalette::Highlight);
}

} // namespace DetailWidgets
