#include "platform/WindowActivation.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QWidget>

#include <cstdlib>
#include <memory>
#include <optional>
#include <xcb/xcb.h>

namespace {

// The window manager's own value for "on every workspace".
constexpr quint32 allWorkspaces = 0xFFFFFFFF;
// The source of a request, as the desktop standards count them: a direct action of the user.
constexpr quint32 userAction = 2;

template <typename Reply> using ReplyPointer = std::unique_ptr<Reply, decltype(&std::free)>;

xcb_atom_t atom(xcb_connection_t* connection, const QByteArray& name) {
    const ReplyPointer<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.constData()),
            nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// A CARDINAL property of one value, or none when it is not set.
std::optional<quint32> cardinal(xcb_connection_t* connection, xcb_window_t window,
                                xcb_atom_t property) {
    if (property == XCB_ATOM_NONE)
        return std::nullopt;
    const ReplyPointer<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, property, XCB_ATOM_CARDINAL, 0, 1),
            nullptr),
        &std::free);
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return std::nullopt;
    return *static_cast<const quint32*>(xcb_get_property_value(reply.get()));
}

// A request to the window manager about window, sent to the root window as the desktop
// standards ask.
void request(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window, xcb_atom_t type,
             std::initializer_list<quint32> data) {
    if (type == XCB_ATOM_NONE)
        return;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    int index = 0;
    for (const quint32 value : data)
        event.data.data32[index++] = value;
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
}

// On X11: moves the window to the workspace shown when it is on another one, then asks for
// it to be activated, which also ends its minimised state and the showing of the desktop.
void askWindowManager(QWidget& window) {
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t* connection = x11->connection();
    const auto id = xcb_window_t(window.winId());
    const ReplyPointer<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr), &std::free);
    if (!geometry)
        return;
    const xcb_window_t root = geometry->root;

    const xcb_atom_t workspaceAtom = atom(connection, QByteArrayLiteral("_NET_WM_DESKTOP"));
    const std::optional<quint32> shown =
        cardinal(connection, root, atom(connection, QByteArrayLiteral("_NET_CURRENT_DESKTOP")));
    const std::optional<quint32> workspace = cardinal(connection, id, workspaceAtom);
    if (shown && workspace && *workspace != allWorkspaces && *workspace != *shown)
        request(connection, root, id, workspaceAtom, {*shown, userAction});
    request(connection, root, id, atom(connection, QByteArrayLiteral("_NET_ACTIVE_WINDOW")),
            {userAction, XCB_CURRENT_TIME, XCB_WINDOW_NONE});
    xcb_flush(connection);
}

} // namespace

void bringWindowForward(QWidget& window) {
    // Clearing the minimised state maps the window again; the window then comes back as it
    // was before (normal, maximised or full-screen).
    if (window.windowState() & Qt::WindowMinimized)
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
    askWindowManager(window);
}
