#include "platform/TerminationSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int handled[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe between the handler and the event loop; -1 while no instance exists.
int pipeRead = -1;
int pipeWrite = -1;

extern "C" void onTerminationSignal(int signal)
{
    // Only async-signal-safe calls here.
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(pipeWrite, &number, 1);
    errno = savedErrno;
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent)
{
    Q_ASSERT(pipeRead < 0);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    pipeRead = ends[0];
    pipeWrite = ends[1];
    m_notifier = new QSocketNotifier(pipeRead, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readSignals);

    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // System calls interrupted by the signal go on: the event loop does the work.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(handled); ++i)
        ::sigaction(handled[i], &action, &m_previous[i]);
}

TerminationSignals::~TerminationSignals()
{
    if (pipeRead < 0)
        return;
    for (std::size_t i = 0; i < std::size(handled); ++i)
        ::sigaction(handled[i], &m_previous[i], nullptr);
    delete m_notifier;
    ::close(pipeRead);
    ::close(pipeWrite);
    pipeRead = -1;
    pipeWrite = -1;
}

void TerminationSignals::readSignals()
{
    unsigned char numbers[16];
    const ssize_t count = ::read(pipeRead, numbers, sizeof numbers);
    if (count <= 0)
        return;
    // The first signal decides the exit status; more of them change nothing.
    m_notifier->setEnabled(false);
    const int signal = numbers[0];
    Q_EMIT received(signal);
    QCoreApplication::exit(exitStatus(signal));
}
