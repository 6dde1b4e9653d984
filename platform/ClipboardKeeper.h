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
// Needs a QGuiApplication; main thread.
class ClipboardKeeper : public QObject {
    Q_OBJECT

public:
    // Owns the clipboard with text from now on.
    explicit ClipboardKeeper(const QString& text, QObject* parent = nullptr);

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

Q_SIGNALS:
    // Another program took the clipboard over.
    void released();
};
