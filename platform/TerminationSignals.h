#pragma once

#include <QObject>

#include <csignal>

class QSocketNotifier;

// Ends the application in order when it is asked to stop by a signal: SIGTERM (a session
// logout, kill), SIGINT (Ctrl-C in a terminal) and SIGHUP (the terminal closed). The
// handler only writes the signal's number into a pipe; the Qt event loop reads it (a
// QSocketNotifier), emits received and leaves exec() with the exit status 128 + the
// signal's number, so that everything a normal quit does (aboutToQuit, destructors that
// remove staging folders) runs as usual.
//
// One instance per process, made on the main thread after the application object and
// kept until exec() has returned; it puts the previous handlers back when it goes.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    // The exit status of a process ended by signal (128 + its number, as shells report it).
    static constexpr int exitStatus(int signal) { return 128 + signal; }

Q_SIGNALS:
    // A termination signal arrived; the event loop is being left.
    void received(int signal);

private:
    void readSignals();

    QSocketNotifier* m_notifier = nullptr;
    struct sigaction m_previous[3] {};
};
