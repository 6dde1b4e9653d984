#pragma once

#include <QColor>
#include <QPalette>

// The named colours of the screens on the desktop's palette: the hierarchical levels are
// the palette's text colour at the platform's opacities (secondary text 50 %, quaternary
// fill 5 %), the signal colours are fixed (red for errors, orange for failures, green for
// success). Pure functions; any thread.
namespace SystemColors {

QColor primary(const QPalette& palette);
QColor secondary(const QPalette& palette);
QColor quaternaryFill(const QPalette& palette);

QColor red();
QColor orange();
QColor green();

// A copy of palette whose text roles (WindowText, Text, ButtonText) take color while the
// widget is enabled; disabled, it keeps the palette's dimmed text.
QPalette withTextColor(QPalette palette, const QColor& color);

} // namespace SystemColors
