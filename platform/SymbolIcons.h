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
// QStyle standard icon when the theme has none of them; a symbol that no freedesktop theme
// draws (the flame) is drawn from a picture of our own. The lookup is the same on every
// platform plugin: where the plugin names no icon theme or no place for themes (offscreen,
// for instance), the theme folders of the XDG data directories are searched, with Adwaita
// (installed with the dependencies) behind the desktop's theme. Needs a QApplication; main
// thread.
namespace SymbolIcons {

struct Mapping {
    QString symbol;
    // Icon-theme names, best first (symbolic variants first: they are one-colour templates
    // like the symbols they stand for).
    QStringList themeNames;
    QStyle::StandardPixmap fallback;
    // A picture of our own, used before any theme, or empty.
    QString bundled = {};
};

// Every symbol the screens use, in alphabetical order of the symbol name.
const QList<Mapping>& table();

// The mapping of a symbol name; none for a name the table does not hold.
std::optional<Mapping> mapping(const QString& symbol);

// The icon for a symbol: its own picture, else the first theme name that the theme has, else
// the style's standard icon. A name outside the table gives the style's warning icon.
QIcon icon(const QString& symbol);

// The symbol drawn at size × size device-independent pixels; with a colour, drawn as a
// template in that colour (every opaque pixel takes it, its alpha kept).
QPixmap pixmap(const QString& symbol, int size, std::optional<QColor> color = std::nullopt,
               qreal devicePixelRatio = 1.0);

} // namespace SymbolIcons
