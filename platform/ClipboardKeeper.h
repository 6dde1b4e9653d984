#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

// Keeps a copied text on the desktop's clipboard after the program that copied it has
// ended. On X11 the clipboard is served by the program that owns it, so a link copied by a
// short-lived program (an extension) would be gone when it exits and no clipboard manager
// is running. At exit such a program calls handOver; it starts the small keeper program
// (quorvelle-clipboard-keeper), gives it the text on its standard input (never on its
// command line, which other users can read), and waits until the keeper owns the clipboard.
// The keeper serves the text until another program takes the clipboard, then exits.
//
// Losing the clipboard is seen on the X server's own word: the SelectionClear event that
// the server sends to the former owner, watched directly, as Qt drops such an event when
// its time stamp is not later than the one of its own ownership (two copies within the
// same millisecond, which a clear followed by a copy makes likely). QClipboard::changed
// with an ownership check covers the other platforms. At most one keeper runs per display:
// each holds a lock named after the display, and a new keeper ends the one holding it.
// Needs a QGuiApplication; main thread.
class ClipboardKeeper : public QObject {
    Q_OBJECT

public:
    // Owns the clipboard with text from now on.
    explicit ClipboardKeeper(const QString& text, QObject* parent = nullptr);
    ~ClipboardKeeper() override;

    // The keeper program: next to the running program, else in ../libexec/quorvelle.
    static QString keeperProgram();

    // When this process still owns the clipboard and it holds text, hands the text to a new
    // keeper process and waits (at most limit) until the keeper has taken the clipboard
    // over. True when it has.
    static bool handOver(const QString& program = keeperProgram(),
                         std::chrono::milliseconds limit = std::chrono::seconds(3));

    // For the keeper program: its standard input, read to the end; none when it is empty,
    // cannot be read or is longer than limit bytes.
    static std::optional<QByteArray> readStandardInput(qsizetype limit);
    // For the keeper program, before it builds its QGuiApplication: goes on in a child
    // process of a new session, detached from the caller, whose own process exits with
    // status 0 at once (so that handOver does not wait for the keeper's whole life). False
    // when that fails. Returns only in the child.
    static bool detach();
    // For the keeper program, before it takes the clipboard: becomes the one keeper of this
    // display, ending the keeper that was (it has lost the clipboard, or is about to). The
    // lock lies in $XDG_RUNTIME_DIR, else in the temporary folder under a name that holds
    // the user's id; it is held until the process ends. False when no lock could be had, or
    // when this keeper could not write its process id there for the next one.
    static bool becomeTheOnlyKeeper(std::chrono::milliseconds limit = std::chrono::seconds(2));
    // The lock file of this display's keeper.
    static QString lockPath();

Q_SIGNALS:
    // Another program took the clipboard over.
    void released();

private:
    class SelectionWatch;
    SelectionWatch* m_watch = nullptr;
};
