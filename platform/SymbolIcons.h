#pragma once

#include <QColor>
#include <QIcon>
#include <QList>
#include <QPixmap>
#include <QString>
#include <QStyle>

#include <optional>

// The symbols that the screens name (the names of Apple's SF Symbols set, "lock.doc",
// "exclamationmark.triangle.fill", ...) drawn with the desktop's icon theme: one table maps
// each name to freedesktop icon names, tried in order through QIcon::fromTheme, with a
// QStyle standard icon when the theme has none of them. Needs a QApplication; main thread.
namespace SymbolIcons {

struct Mapping {
    QString symbol;
    // Icon-theme names, best first (symbolic variants first: they are one-colour templates
    // like the symbols they stand for).
    QStringList themeNames;
    QStyle::StandardPixmap fallback;
};

// Every symbol the screens use, in alphabetical order of the symbol name.
const QList<Mapping>& table();

// The mapping of a symbol name; none for a name the table does not hold.
std::optional<Mapping> mapping(const QString& symbol);

// The icon for a symbol: the first theme name that the theme has, else the style's
// standard icon. A name outside the table gives the style's warning icon.
QIcon icon(const QString& symbol);

// The symbol drawn at size × size device-independent pixels; with a colour, drawn as a
// template in that colour (every opaque pixel takes it, its alpha kept).
QPixmap pixmap(const QString& symbol, int size, std::optional<QColor> color = std::nullopt,
               qreal devicePixelRatio = 1.0);

} // namespace SymbolIcons
