#include "core/SessionStore.h"

#include "core/Configuration.h"
#include "platform/GroupContainer.h"
#include "platform/LibsecretSecretStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t containerMode = 0700;
constexpr mode_t fileMode = 0600;

FileSystemError lastFileSystemError()
{
    return FileSystemError(qt_error_string(errno));
}

std::optional<Session> sessionFrom(const QByteArray& bytes)
{
    try {
        return Session::fromJsonBytes(bytes);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

std::optional<QByteArray> readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

void removeFile(const QString& path)
{
    ::unlink(QFile::encodeName(path).constData());
}

// Creates the group folder, owner only, when it is missing (with the root's own missing
// parents, as any XDG data folder).
void makeContainer(const QString& folder)
{
    const QByteArray name = QFile::encodeName(folder);
    struct stat status {};
    if (::stat(name.constData(), &status) == 0)
        return; // whatever is there, the file write says whether it can be used
    QDir().mkpath(QFileInfo(folder).path());
    if (::mkdir(name.constData(), containerMode) != 0) {
        if (errno == EEXIST)
            return;
        throw lastFileSystemError();
    }
    // mkdir's mode went through the umask; the folder is the owner's only, exactly.
    if (::chmod(name.constData(), containerMode) != 0)
        throw lastFileSystemError();
}

// An open file descriptor that is closed, and a temporary file that is removed, unless
// released first.
class TemporaryFile {
public:
    explicit TemporaryFile(QByteArray pathTemplate)
        : m_path(std::move(pathTemplate))
        , m_descriptor(::mkostemp(m_path.data(), O_CLOEXEC))
    {
        if (m_descriptor < 0)
            throw lastFileSystemError();
    }

    ~TemporaryFile()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
        if (!m_released)
            ::unlink(m_path.constData());
    }

    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    void write(const QByteArray& bytes)
    {
        // mkostemp makes the file for the owner only; say it again in case a libc did not.
        if (::fchmod(m_descriptor, fileMode) != 0)
            throw lastFileSystemError();
        const char* data = bytes.constData();
        qsizetype left = bytes.size();
        while (left > 0) {
            const ssize_t written = ::write(m_descriptor, data, size_t(left));
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                throw lastFileSystemError();
            }
            data += written;
            left -= written;
        }
        if (::fsync(m_descriptor) != 0)
            throw lastFileSystemError();
        const int descriptor = m_descriptor;
        m_descriptor = -1;
        if (::close(descriptor) != 0)
            throw lastFileSystemError();
    }

    // Puts the written file in place of path, in one step for every reader.
    void renameTo(const QByteArray& path)
    {
        if (::rename(m_path.constData(), path.constData()) != 0)
            throw lastFileSystemError();
        m_released = true;
    }

private:
    QByteArray m_path;
    int m_descriptor;
    bool m_released = false;
};

// Writes the file so that it only ever exists whole and for its owner only: a temporary
// file made with mode 0600 in the same folder, written, flushed, then renamed over.
void writeFileAtomically(const QString& path, const QByteArray& bytes)
{
    makeContainer(QFileInfo(path).path());
    const QByteArray target = QFile::encodeName(path);
    TemporaryFile temporary(target + ".XXXXXX");
    temporary.write(bytes);
    temporary.renameTo(target);
}

} // namespace

KeychainError::KeychainError(int status, const QString& statusText)
    : Error(QStringLiteral("Impossible d'enregistrer la session (")
            + (statusText.isEmpty() ? QStringLiteral("code ") + QString::number(status)
                                    : statusText)
            + QStringLiteral(")."))
    , status(status)
{
}

SessionStore& SessionStore::shared()
{
    static LibsecretSecretStore secrets;
    static SessionStore store(
        secrets, [] { return appGroupIdentifier(); }, GroupContainer::defaultRoot());
    return store;
}

SessionStore::SessionStore(SecretStore& secrets, std::function<QString()> groupIdentifier,
                           QString containerRoot)
    : m_secrets(secrets)
    , m_groupIdentifier(std::move(groupIdentifier))
    , m_containerRoot(std::move(containerRoot))
{
}

std::optional<Session> SessionStore::load() const
{
    // An item that does not read as a session stays; the file is not looked at then.
    if (const std::optional<QByteArray> data = readKeychain())
        return sessionFrom(*data);

    const std::optional<QString> file = fallbackFileURL();
    if (!file)
        return std::nullopt;
    const std::optional<QByteArray> bytes = readFile(*file);
    if (!bytes)
        return std::nullopt;

    // The file moves into the keychain as it is, readable or not.
    if (addKeychainItem(*bytes) == SecretStore::success) {
        if (const std::optional<QString> moved = fallbackFileURL())
            removeFile(*moved);
    }
    return sessionFrom(*bytes);
}

void SessionStore::save(const Session& session) const
{
    const QByteArray bytes = session.toJsonBytes();
    clear();

    const int status = addKeychainItem(bytes);
    if (status == SecretStore::success)
        return;
    if (status != SecretStore::missingEntitlement)
        throw KeychainError(status, m_secrets.messageForStatus(status));

    const std::optional<QString> file = fallbackFileURL();
    if (!file)
        throw KeychainError(status, m_secrets.messageForStatus(status));
    // The file gets its mode 0600 before its first byte rather than after the write, so it
    // is never readable by others, and no chmod after the rename can race another
    // process's clear.
    writeFileAtomically(*file, bytes);
}

void SessionStore::clear() const
{
    m_secrets.remove(keychainQuery()); // nothing stored is not an error
    if (const std::optional<QString> file = fallbackFileURL())
        removeFile(*file);
}

std::optional<QString> SessionStore::fallbackFileURL() const
{
    const std::optional<QString> container =
        GroupContainer::path(m_containerRoot, m_groupIdentifier());
    if (!container)
        return std::nullopt;
    return *container + QStringLiteral("/session.json");
}

SecretStore::Attributes SessionStore::keychainQuery() const
{
    SecretStore::Attributes attributes{
        {QStringLiteral("service"), QStringLiteral("app.quorvelle.session")},
        {QStringLiteral("account"), QStringLiteral("default")},
    };
    const QString group = m_groupIdentifier();
    if (!group.isEmpty())
        attributes.insert(QStringLiteral("accessGroup"), group);
    return attributes;
}

std::optional<QByteArray> SessionStore::readKeychain() const
{
    return m_secrets.read(keychainQuery());
}

int SessionStore::addKeychainItem(const QByteArray& data) const
{
    return m_secrets.add(keychainQuery(), data);
}
