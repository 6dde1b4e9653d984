#pragma once

#include <QFont>

// The named text styles of the screens (large title, title, headline, ...) as fonts of the
// desktop: each style is the application's font scaled by the ratio that the style has to
// the body text (13 points) on the platform the screens were drawn for, so the hierarchy
// keeps its proportions at any base size. Needs a QGuiApplication; main thread.
enum class TextStyle {
    largeTitle, // 26 / 13
    title,      // 22 / 13
    title2,     // 17 / 13
    title3,     // 15 / 13
    headline,   // 13 / 13, bold
    body,       // 13 / 13
    callout,    // 12 / 13
    subheadline, // 11 / 13
    footnote,   // 10 / 13
    caption,    // 10 / 13
    caption2,   // 10 / 13
};

namespace TextStyles {

// The font of a style, built on base (the application font by default).
QFont font(TextStyle style, const QFont& base);
QFont font(TextStyle style);

// The font of a style at medium weight (the subheadline label above a field, ...).
QFont font(TextStyle style, QFont::Weight weight);

// The desktop's fixed-pitch font at the size of a style.
QFont monospaced(TextStyle style);

} // namespace TextStyles
