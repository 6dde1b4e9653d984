#include "platform/SystemColors.h"

namespace SystemColors {

namespace {

QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(float(alpha));
    return color;
}

} // namespace

QColor primary(const QPalette& palette) {
    return palette.color(QPalette::WindowText);
}

QColor secondary(const QPalette& palette) {
    return withAlpha(palette.color(QPalette::WindowText), 0.5);
}

QColor quaternaryFill(const QPalette& palette) {
    return withAlpha(palette.color(QPalette::WindowText), 0.05);
}

// Darker than the bright signal colours of other desktops, so that text in them stays
// readable on the light window backgrounds of most Linux themes.
QColor red() {
    return QColor(0xd7, 0x00, 0x15);
}

QColor orange() {
    return QColor(0xc9, 0x34, 0x00);
}

QColor green() {
    return QColor(0x24, 0x8a, 0x3d);
}

QPalette withTextColor(QPalette palette, const QColor& color) {
    // The disabled group keeps the style's dimmed text, so that a disabled control looks
    // disabled.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        for (QPalette::ColorRole role :
             {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            palette.setColor(group, role, color);
    }
    return palette;
}

} // namespace SystemColors
