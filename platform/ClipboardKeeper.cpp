/*
 * Keeps copied text available after the copier exits by handing it to a detached helper process.
 * The copier owns the clipboard through a ClipboardKeeper and at exit calls handOver, which starts
 * the helper, writes the text to its standard input and waits until ownership moves. The helper
 * uses detach, becomeTheOnlyKeeper and readStandardInput, then its own ClipboardKeeper, whose
 * released signal marks the loss. A per-display lock file holding a process id lets a newer helper
 * stop the older one.
 */
#include "platform/ClipboardKeeper.h"

#include "platform/BoundedRead.h"

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

const QString keeperName = QStringLiteral("quorvelle-clipboard-keeper");
// What the kernel keeps of the keeper's name (15 characters).
const QByteArray keeperCommand = keeperName.toUtf8().left(15);

// Whether pid is a running keeper (and not a process that took its number since).
bool isKeeper(pid_t pid) {
    // comm ends in a newline, which trimmed drops; a process that is gone has no readable entry
    // and counts as no keeper.
    QFile command(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!command.open(QIODevice::ReadOnly))
        return false;
    return command.readAll().trimmed() == keeperCommand;
}

} // namespace

// Tells the keeper when the X server gives the clipboard to someone else: the server sends
// the former owner a SelectionClear for it.
class ClipboardKeeper::SelectionWatch final : public QAbstractNativeEventFilter {
public:
    // Interns the CLIPBOARD atom with a blocking round trip; sizeof name - 1 leaves out the
    // terminating zero. Without a reply the atom stays none and every event is ignored.
    SelectionWatch(xcb_connection_t* connection, ClipboardKeeper* keeper)
        : m_keeper(keeper) {
        const char name[] = "CLIPBOARD";
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
        if (reply) {
            m_clipboard = reply->atom;
            std::free(reply);
        }
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (m_clipboard == XCB_ATOM_NONE || type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // Masking with 0x7f drops the bit that marks an event sent by another client. The call is
        // queued, so released is emitted after the native event has been handled.
        if ((event->response_type & 0x7f) == XCB_SELECTION_CLEAR &&
            reinterpret_cast<const xcb_selection_clear_event_t*>(event)->selection == m_clipboard) {
            // Qt goes on with the event as it sees fit; the keeper's part is over.
            QMetaObject::invokeMethod(m_keeper, &ClipboardKeeper::released, Qt::QueuedConnection);
        }
        return false;
    }

private:
    ClipboardKeeper* m_keeper;
    xcb_atom_t m_clipboard = XCB_ATOM_NONE;
};

ClipboardKeeper::ClipboardKeeper(const QString& text, QObject* parent)
    : QObject(parent) {
    // Off X11 no watch is installed and only the changed connection below emits released; on X11
    // both can report one loss.
    if (const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
        m_watch = new SelectionWatch(x11->connection(), this);
        QCoreApplication::instance()->installNativeEventFilter(m_watch);
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(text, QClipboard::Clipboard);
    // changed also fires for this process's own setText, so only a foreign owner counts.
    connect(clipboard, &QClipboard::changed, this, [this, clipboard](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard && !clipboard->ownsClipboard())
            Q_EMIT released();
    });
}

ClipboardKeeper::~ClipboardKeeper() {
    // The filter is removed before it is deleted, so the application never calls a freed filter.
    if (m_watch) {
        QCoreApplication::instance()->removeNativeEventFilter(m_watch);
        delete m_watch;
    }
}

// Slashes in DISPLAY become underscores so that the result stays one file name: DISPLAY ":1" with
// runtime folder R gives R/<keeperName>-:1.lock. Without an absolute runtime folder, the user id
// enters the name, since the temporary folder can be shared by users.
QString ClipboardKeeper::lockPath() {
    QString display = qEnvironmentVariable("DISPLAY");
    display.replace(u'/', u'_');
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime))
        return runtime + u'/' + keeperName + u'-' + display + QStringLiteral(".lock");
    return QDir::tempPath() + u'/' + keeperName + u'-' + QString::number(::getuid()) + u'-' +
           display + QStringLiteral(".lock");
}

bool ClipboardKeeper::becomeTheOnlyKeeper(std::chrono::milliseconds limit) {
    // Kept open, and so locked, until the process ends.
    const int lock = ::open(QFile::encodeName(lockPath()).constData(),
                            O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock < 0)
        return false;
    struct stat status {};
    // O_NOFOLLOW refuses a symbolic link, and fstat refuses anything but a regular file owned by
    // this user, so a file another user placed there is not used.
    if (::fstat(lock, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::getuid()) {
        ::close(lock);
        return false;
    }
    QElapsedTimer elapsed;
    elapsed.start();
    // Retries every 20 ms; an error other than contention or interruption, or limit running out,
    // closes the descriptor and gives up.
    while (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || elapsed.hasExpired(limit.count())) {
            ::close(lock);
            return false;
        }
        // The holder wrote its process id once it had the lock.
        char buffer[32] = {};
        const ssize_t count = ::pread(lock, buffer, sizeof buffer - 1, 0);
        // An empty or unreadable file gives 0 and signals nobody; this process and any process not
        // named like the keeper, as after reuse of its id, are left alone.
        const pid_t holder = count > 0 ? pid_t(std::atol(buffer)) : 0;
        if (holder > 0 && holder != ::getpid() && isKeeper(holder))
            ::kill(holder, SIGTERM);
        QThread::msleep(20);
    }
    const QByteArray pid = QByteArray::number(::getpid());
    // Truncating first leaves no digits of a longer old id: 987 written over 12345 would otherwise
    // read 98745.
    return ::ftruncate(lock, 0) == 0 &&
           ::pwrite(lock, pid.constData(), size_t(pid.size()), 0) == pid.size();
}

QString ClipboardKeeper::keeperProgram() {
    const QDir here(QCoreApplication::applicationDirPath());
    const QString beside = here.filePath(keeperName);
    if (QFileInfo(beside).isExecutable())
        return beside;
    return QDir::cleanPath(here.filePath(QStringLiteral("../libexec/quorvelle/") + keeperName));
}

bool ClipboardKeeper::handOver(const QString& program, std::chrono::milliseconds limit) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Only text that this process still serves is handed over, and never empty text.
    if (!clipboard->ownsClipboard())
        return false;
    const QString text = clipboard->text(QClipboard::Clipboard);
    if (text.isEmpty())
        return false;

    // Each of the three waits below gets the whole limit, so the default 3 s can add up to 9 s.
    QProcess keeper;
    keeper.setProgram(program);
    keeper.setStandardOutputFile(QProcess::nullDevice());
    keeper.setStandardErrorFile(QProcess::nullDevice());
    keeper.start();
    if (!keeper.waitForStarted(int(limit.count())))
        return false;
    keeper.write(text.toUtf8());
    keeper.closeWriteChannel();
    // The first process of the keeper ends as soon as the keeper runs detached.
    if (!keeper.waitForFinished(int(limit.count())) ||
        keeper.exitStatus() != QProcess::NormalExit || keeper.exitCode() != 0)
        return false;

    // Ownership may have moved already; otherwise a local event loop runs until changed shows
    // another owner or limit passes, handling other events meanwhile.
    if (clipboard->ownsClipboard()) {
        QEventLoop loop;
        QObject::connect(clipboard, &QClipboard::changed, &loop, [&loop, clipboard] {
            if (!clipboard->ownsClipboard())
                loop.quit();
        });
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return !clipboard->ownsClipboard();
}

std::optional<QByteArray> ClipboardKeeper::readStandardInput(qsizetype limit) {
    std::optional<QByteArray> data = readToEnd(STDIN_FILENO, limit);
    // Empty input is refused like a failed read, so nothing empty is served.
    if (!data || data->isEmpty())
        return std::nullopt;
    return data;
}

bool ClipboardKeeper::detach() {
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    // The parent leaves with _exit, running no destructors or exit handlers, which gives handOver
    // its exit status 0.
    if (child > 0)
        ::_exit(0);
    ::setsid();
    // Let go of the caller's pipes and terminal.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        // If open returned a descriptor from 0 to 2, one of those was closed and is now this
        // descriptor, so it stays open.
        if (null > STDERR_FILENO)
            ::close(null);
    }
    if (::chdir("/") != 0)
        return false;
    return true;
}
