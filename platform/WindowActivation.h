#pragma once

class QWidget;

// Brings a top-level window in front of the user as the active window, whatever state the
// window manager left it in: minimised, hidden while the desktop is shown, or on another
// workspace (it comes to the one shown). Qt's show(), raise() and activateWindow() leave a
// minimised window minimised, and ask nothing for a window the window manager has unmapped;
// on X11 the window manager is also asked directly, through the desktop standards'
// requests to move a window to a workspace and to activate it. The request stands for the
// user's own action (a file handed in), which window managers do not refuse as a theft of
// focus. Main thread.
void bringWindowForward(QWidget& window);
