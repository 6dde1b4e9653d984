#include "platform/SymbolIcons.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QPainter>
#include <QPointer>
#include <QStandardPaths>

namespace SymbolIcons {

namespace {

QStringList names(std::initializer_list<const char16_t*> list)
{
    QStringList result;
    for (const char16_t* name : list)
        result.append(QString::fromUtf16(name));
    return result;
}

// Outside a full desktop session Qt may name no theme, or only hicolor, which holds almost
// nothing, and the offscreen plugin names no folder to look for themes in: the symbols would
// then be the style's stand-ins, or not, depending on the plugin. The XDG data directories'
// theme folders are searched in any case, and Adwaita (installed with the dependencies)
// answers behind the desktop's own theme.
void ensureIconTheme()
{
    static const bool done = [] {
        QStringList searchPaths = QIcon::themeSearchPaths();
        for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
            const QString icons = QDir(data).filePath(QStringLiteral("icons"));
            if (!searchPaths.contains(icons) && QFileInfo(icons).isDir())
                searchPaths.append(icons);
        }
        QIcon::setThemeSearchPaths(searchPaths);
        if (QIcon::themeName().isEmpty())
            QIcon::setThemeName(QStringLiteral("hicolor"));
        const QString fallback = QIcon::fallbackThemeName();
        if (fallback.isEmpty() || fallback == u"hicolor")
            QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
        return true;
    }();
    Q_UNUSED(done);
}

// The style's standard icon, read from its image files once per style rather than on every
// call: a screen with a dozen symbols would otherwise decode a dozen images as it is built.
QIcon standardIcon(QStyle::StandardPixmap which)
{
    static QPointer<QStyle> cachedStyle;
    // Never destroyed: an icon must not be freed after the application object has gone.
    static auto* const icons = new QHash<int, QIcon>;
    QStyle* style = QApplication::style();
    if (cachedStyle != style) {
        cachedStyle = style;
        icons->clear();
    }
    auto found = icons->constFind(int(which));
    if (found == icons->constEnd())
        found = icons->insert(int(which), style->standardIcon(which));
    return *found;
}

} // namespace

const QList<Mapping>& table()
{
    static const QList<Mapping> mappings = {
        {QStringLiteral("arrow.clockwise"), names({u"view-refresh-symbolic", u"view-refresh"}), QStyle::SP_BrowserReload},
        {QStringLiteral("camera.viewfinder"), names({u"camera-photo-symbolic", u"camera-photo"}), QStyle::SP_FileDialogContentsView},
        {QStringLiteral("checkmark"), names({u"object-select-symbolic", u"object-select", u"dialog-ok"}), QStyle::SP_DialogApplyButton},
        {QStringLiteral("checkmark.circle.fill"), names({u"emblem-ok-symbolic", u"emblem-default", u"object-select-symbolic"}), QStyle::SP_DialogApplyButton},
        {QStringLiteral("doc.on.doc"), names({u"edit-copy-symbolic", u"edit-copy"}), QStyle::SP_FileIcon},
        {QStringLiteral("doc.richtext"), names({u"x-office-document-symbolic", u"x-office-document", u"text-x-generic"}), QStyle::SP_FileIcon},
        {QStringLiteral("doc.text"), names({u"text-x-generic-symbolic", u"text-x-generic"}), QStyle::SP_FileIcon},
        {QStringLiteral("doc.text.magnifyingglass"), names({u"edit-find-symbolic", u"document-preview", u"edit-find"}), QStyle::SP_FileDialogContentsView},
        {QStringLiteral("ellipsis.circle"), names({u"view-more-symbolic", u"view-more", u"open-menu"}), QStyle::SP_ToolBarHorizontalExtensionButton},
        {QStringLiteral("envelope"), names({u"mail-unread-symbolic", u"mail-message", u"mail-unread"}), QStyle::SP_MessageBoxInformation},
        {QStringLiteral("exclamationmark.circle.fill"), names({u"dialog-error-symbolic", u"dialog-error"}), QStyle::SP_MessageBoxCritical},
        {QStringLiteral("exclamationmark.triangle"), names({u"dialog-warning-symbolic", u"dialog-warning"}), QStyle::SP_MessageBoxWarning},
        {QStringLiteral("exclamationmark.triangle.fill"), names({u"dialog-warning-symbolic", u"dialog-warning"}), QStyle::SP_MessageBoxWarning},
        {QStringLiteral("eye"), names({u"view-reveal-symbolic", u"view-visible"}), QStyle::SP_FileDialogContentsView},
        {QStringLiteral("eye.slash"), names({u"view-conceal-symbolic", u"view-hidden"}), QStyle::SP_FileDialogDetailedView},
        {QStringLiteral("flame"), {}, QStyle::SP_MessageBoxWarning, QStringLiteral(":/symbols/flame-symbolic.svg")},
        {QStringLiteral("flame.fill"), {}, QStyle::SP_MessageBoxWarning, QStringLiteral(":/symbols/flame-symbolic.svg")},
        {QStringLiteral("hand.raised.fill"), names({u"action-unavailable-symbolic", u"process-stop"}), QStyle::SP_BrowserStop},
        {QStringLiteral("link"), names({u"insert-link-symbolic", u"insert-link"}), QStyle::SP_FileLinkIcon},
        {QStringLiteral("link.badge.plus"), names({u"insert-link-symbolic", u"insert-link"}), QStyle::SP_FileLinkIcon},
        {QStringLiteral("lock.doc"), names({u"channel-secure-symbolic", u"document-encrypt", u"security-high"}), QStyle::SP_FileIcon},
        {QStringLiteral("lock.doc.fill"), names({u"channel-secure-symbolic", u"document-encrypt", u"security-high"}), QStyle::SP_FileIcon},
        {QStringLiteral("lock.shield.fill"), names({u"security-high-symbolic", u"security-high"}), QStyle::SP_MessageBoxInformation},
        {QStringLiteral("nosign"), names({u"action-unavailable-symbolic", u"dialog-cancel"}), QStyle::SP_DialogCancelButton},
        {QStringLiteral("person.crop.circle"), names({u"avatar-default-symbolic", u"avatar-default", u"user-identity"}), QStyle::SP_DirHomeIcon},
        {QStringLiteral("plus"), names({u"list-add-symbolic", u"list-add"}), QStyle::SP_FileDialogNewFolder},
        {QStringLiteral("printer"), names({u"printer-symbolic", u"printer", u"document-print"}), QStyle::SP_ComputerIcon},
        {QStringLiteral("puzzlepiece.extension"), names({u"application-x-addon-symbolic", u"application-x-addon", u"preferences-plugin"}), QStyle::SP_DesktopIcon},
        {QStringLiteral("record.circle"), names({u"media-record-symbolic", u"media-record"}), QStyle::SP_MediaStop},
        {QStringLiteral("square.and.arrow.up"), names({u"document-send-symbolic", u"document-send", u"emblem-shared"}), QStyle::SP_ArrowUp},
        {QStringLiteral("trash"), names({u"user-trash-symbolic", u"user-trash", u"edit-delete"}), QStyle::SP_TrashIcon},
        {QStringLiteral("tray"), names({u"mail-inbox-symbolic", u"mail-folder-inbox", u"folder"}), QStyle::SP_DirIcon},
        {QStringLiteral("xmark"), names({u"window-close-symbolic", u"window-close"}), QStyle::SP_DialogCloseButton},
        {QStringLiteral("xmark.circle"), names({u"window-close-symbolic", u"dialog-cancel"}), QStyle::SP_DialogCancelButton},
    };
    return mappings;
}

std::optional<Mapping> mapping(const QString& symbol)
{
    for (const Mapping& entry : table()) {
        if (entry.symbol == symbol)
            return entry;
    }
    return std::nullopt;
}

namespace {

// The icon for a symbol, resolved and loaded anew.
QIcon resolvedIcon(const QString& symbol)
{
    const std::optional<Mapping> entry = mapping(symbol);
    if (entry && !entry->bundled.isEmpty())
        return QIcon(entry->bundled);
    if (entry) {
        for (const QString& name : entry->themeNames) {
            if (QIcon::hasThemeIcon(name))
                return QIcon::fromTheme(name);
        }
    }
    return standardIcon(entry ? entry->fallback : QStyle::SP_MessageBoxWarning);
}

} // namespace

QIcon icon(const QString& symbol)
{
    ensureIconTheme();
    // Each symbol is resolved and its picture read once per theme and style, rather than
    // each time a screen is built: an icon keeps the pixmaps it has drawn, so a symbol shown
    // again at a size already drawn is not drawn anew.
    static QPointer<QStyle> cachedStyle;
    static QString cachedTheme;
    // Never destroyed: an icon must not be freed after the application object has gone.
    static auto* const icons = new QHash<QString, QIcon>;
    QStyle* style = QApplication::style();
    const QString theme = QIcon::themeName() + QLatin1Char('/') + QIcon::fallbackThemeName();
    if (cachedStyle != style || cachedTheme != theme) {
        cachedStyle = style;
        cachedTheme = theme;
        icons->clear();
    }
    auto found = icons->constFind(symbol);
    if (found == icons->constEnd())
        found = icons->insert(symbol, resolvedIcon(symbol));
    return *found;
}

QPixmap pixmap(const QString& symbol, int size, std::optional<QColor> color, qreal devicePixelRatio)
{
    QPixmap drawn = icon(symbol).pixmap(QSize(size, size), devicePixelRatio);
    if (!color || drawn.isNull())
        return drawn;
    QPainter painter(&drawn);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRect(QPoint(0, 0), drawn.deviceIndependentSize().toSize()), *color);
    painter.end();
    return drawn;
}

} // namespace SymbolIcons
