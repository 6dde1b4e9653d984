#pragma once

#include <QString>

// The print dialog's PDF menu entry "Partager via Quorvelle": a symbolic link in
// ~/Library/PDF Services that points to the running application, and the user setting
// pdfServicesOptOut (true once the user removed the entry, false once it was installed),
// kept in the application's QSettings. No state of its own. Main thread.
class PDFServicesLink {
public:
    PDFServicesLink() = delete;

    // The folder's path: "Library/PDF Services" under the user's home directory.
    static QString folderURL();
    // The link's path in that folder.
    static QString linkPath();
    // What the link points to: the running executable.
    static QString applicationPath();
    // The settings key recording the user's opt-out.
    static QString optOutKey();

    // True exactly when a symbolic link is at the link's path and points to the running
    // application.
    static bool isInstalled();
    // Creates the folder if needed, puts the link at the link's path (replacing a symbolic
    // link found there, whatever it points to), and clears the opt-out. A file or folder of
    // the user's at that path is never removed: the installation then fails with "File
    // exists". Throws std::system_error with the file system's error when a step fails; the
    // opt-out is then left as it was.
    static void install();
    // Removes the link when one is there (anything else stays), ignoring failures, and
    // records the opt-out.
    static void remove();
};
