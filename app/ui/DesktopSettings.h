#pragma once

// Opens the desktop's own settings application, where the user manages which applications
// are offered for PDFs and in the share menus. Linux has no common "extensions" pane: this
// starts the first settings program of the running desktop that is installed (GNOME
// Settings, KDE System Settings, Xfce, Cinnamon, MATE, LXQt), with fixed arguments and
// detached. Nothing happens when none is found; the result is not reported.
void openDesktopSettings();
