#pragma once

#include "platform/TextStyle.h"

#include <QColor>
#include <QString>

#include <optional>

class QLabel;
class QWidget;

// Small building blocks shared by the document screens: plain-text labels in a text style,
// the secondary and signal colours, symbols drawn at a text's height, and the tinted
// capsule of the status and "App" badges. Main thread.
namespace DetailWidgets {

// A plain-text label (never read as rich text: names and recipients come from the server).
QLabel* textLabel(const QString& text, TextStyle style, QWidget* parent);

// Draws the widget's text in color.
void setTextColor(QWidget* widget, const QColor& color);
// Draws the widget's text in the secondary colour of its palette.
void makeSecondary(QWidget* widget);

// A one-line plain-text label that is cut with an ellipsis instead of widening its column
// (more lines when maximumLines says so).
QLabel* elidedLabel(const QString& text, TextStyle style, QWidget* parent, int maximumLines = 1);

// A label showing the symbol at size points, tinted with color when given. The symbol's
// name is kept in the "symbol" property; accessibility reads no name for the image, which
// only illustrates the text beside it.
QLabel* symbolLabel(const QString& symbol, int size, std::optional<QColor> color, QWidget* parent);
// Shows another symbol in a label made by symbolLabel.
void setSymbol(QLabel* label, const QString& symbol, int size, std::optional<QColor> color);

// Names an icon-only button for accessibility after its tooltip.
void nameAfterToolTip(QWidget* button);

// A capsule badge: the text in the style at semibold weight and in color, on a capsule
// filled with color at opacity 0.14, with the given padding.
QLabel* capsule(const QString& text, TextStyle style, const QColor& color, int horizontalPadding,
                int verticalPadding, QWidget* parent);
// Gives an existing label that capsule look.
void styleCapsule(QLabel* label, TextStyle style, const QColor& color, int horizontalPadding,
                  int verticalPadding);

// The accent (tint) colour of the palette.
QColor accent(const QWidget* widget);

} // namespace DetailWidgets
