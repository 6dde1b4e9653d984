/*
 * Maps each text style to a point size on a 13-point body and a bold flag, then scales a base font
 * by that ratio: the base's point size (10 when it is sized in pixels) times the style's points
 * over 13. The plain, weighted and monospaced variants all go through scaled; the monospaced one
 * takes its size from the application font, so it lines up with the proportional styles.
 */
#include "platform/TextStyle.h"

#include <QFontDatabase>
#include <QGuiApplication>

namespace TextStyles {

namespace {

struct Metrics {
    qreal points; // on a 13-point body
    bool bold;
};

Metrics metrics(TextStyle style)
{
    switch (style) {
    case TextStyle::largeTitle:
        return {26, false};
    case TextStyle::title:
        return {22, false};
    case TextStyle::title2:
        return {17, false};
    case TextStyle::title3:
        return {15, false};
    case TextStyle::headline:
        return {13, true};
    case TextStyle::body:
        return {13, false};
    case TextStyle::callout:
        return {12, false};
    case TextStyle::subheadline:
        return {11, false};
    case TextStyle::footnote:
    case TextStyle::caption:
    case TextStyle::caption2:
        return {10, false};
    }
    // Reached only for a value outside the enum; such a value is drawn as body.
    return {13, false};
}

QFont scaled(QFont font, TextStyle style, qreal basePoints)
{
    const Metrics m = metrics(style);
    // Example: largeTitle on a 10-point base gives 10 × 26 / 13 = 20 points, and footnote on it
    // gives about 7.7.
    font.setPointSizeF(basePoints * m.points / 13.0);
    if (m.bold)
        font.setWeight(QFont::Bold);
    return font;
}

qreal pointsOf(const QFont& font)
{
    // A font sized in pixels has no point size: take the desktop's usual 10 points then.
    return font.pointSizeF() > 0 ? font.pointSizeF() : 10.0;
}

} // namespace

QFont font(TextStyle style, const QFont& base)
{
    return scaled(base, style, pointsOf(base));
}

QFont font(TextStyle style)
{
    return font(style, QGuiApplication::font());
}

QFont font(TextStyle style, QFont::Weight weight)
{
    QFont result = font(style);
    result.setWeight(weight);
    return result;
}

QFont monospaced(TextStyle style)
{
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    QFont result = scaled(fixed, style, pointsOf(QGuiApplication::font()));
    result.setStyleHint(QFont::Monospace);
    return result;
}

} // namespace TextStyles
