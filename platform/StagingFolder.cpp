#include "platform/StagingFolder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString lockSuffix = QStringLiteral(".lock");

// The names that staging folders take: "Quorvelle-" and an upper-case UUID in the
// application, the UUID alone in the extensions.
bool isStagingName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral(
        "^(Quorvelle-)?[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    return pattern.match(name).hasMatch();
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether path still names the file open on fd (a sweeper may have removed it meanwhile).
bool stillNamed(const QByteArray& path, int fd)
{
    struct stat named {};
    struct stat open {};
    return ::stat(path.constData(), &named) == 0 && ::fstat(fd, &open) == 0 && sameFile(named, open);
}

// Removes the folder at path when it is a folder of this user's (never a link's target).
void removeOwnFolder(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && info.st_uid == ::geteuid())
        QDir(path).removeRecursively();
}

bool exists(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

} // namespace

QString StagingFolder::temporaryDirectory()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct stat info {};
    if (runtime.startsWith('/') && ::stat(runtime.constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && info.st_uid == ::geteuid())
        return QDir::cleanPath(QFile::decodeName(runtime));
    return QDir::tempPath();
}

std::unique_ptr<StagingFolder> StagingFolder::create(const QString& name)
{
    const QString directory = temporaryDirectory();
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || !QDir().mkpath(directory))
        return nullptr;
    const QString path = QDir(directory).filePath(name);
    const QByteArray lockPath = QFile::encodeName(path + lockSuffix);

    // The lock file comes first, so that a folder of ours never exists without its lock.
    // A sweeper starting in another process may take a lock file in the instant between
    // its creation and its locking for an abandoned one and remove it: then it is made
    // again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int lock = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (lock < 0)
            return nullptr;
        int locked;
        do {
            locked = ::flock(lock, LOCK_EX);
        } while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            ::unlink(lockPath.constData());
            ::close(lock);
            return nullptr;
        }
        if (!stillNamed(lockPath, lock)) {
            ::close(lock);
            continue;
        }
        // Private from the moment it exists: it will hold a plaintext copy of a document.
        if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0) {
            ::unlink(lockPath.constData());
            ::close(lock);
            return nullptr;
        }
        return std::unique_ptr<StagingFolder>(new StagingFolder(path, lock));
    }
    return nullptr;
}

StagingFolder::StagingFolder(QString path, int lock)
    : m_path(std::move(path))
    , m_lock(lock)
{
}

StagingFolder::~StagingFolder()
{
    removeOwnFolder(m_path);
    // A folder that could not be removed keeps its lock file, so that a later start removes
    // it once this process is gone.
    if (!exists(m_path))
        ::unlink(QFile::encodeName(m_path + lockSuffix).constData());
    ::close(m_lock);
}

int StagingFolder::removeAbandoned()
{
    const QString directory = temporaryDirectory();
    int removed = 0;
    QDirIterator entries(directory, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        entries.next();
        const QString name = entries.fileName();
        if (!name.endsWith(lockSuffix) || !isStagingName(name.chopped(lockSuffix.size())))
            continue;
        const QByteArray lockPath = QFile::encodeName(entries.filePath());
        // Never through a link, never blocking on something that is not a plain file.
        const int lock = ::open(lockPath.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (lock < 0)
            continue;
        struct stat info {};
        // A lock held by a live process answers EWOULDBLOCK: its folder is in use.
        if (::fstat(lock, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()
            && ::flock(lock, LOCK_EX | LOCK_NB) == 0 && stillNamed(lockPath, lock)) {
            const QString folder = entries.filePath().chopped(lockSuffix.size());
            const bool hadFolder = exists(folder);
            removeOwnFolder(folder);
            if (!exists(folder)) {
                ::unlink(lockPath.constData());
                removed += hadFolder;
            }
        }
        ::close(lock);
    }
    return removed;
}
