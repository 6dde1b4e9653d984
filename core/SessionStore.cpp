#include "core/SessionStore.h"

#include "core/Configuration.h"
#include "platform/BoundedRead.h"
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
// A stored session is a few hundred bytes; anything much larger is not one.
constexpr off_t largestFile = 64 * 1024;

const QString fileName = QStringLiteral("session.json");
const QString removalMarkerName = QStringLiteral("session.signed-out");
const QString replacedRecordName = QStringLiteral("session.replaced");

FileSystemError lastFileSystemError() {
    return FileSystemError(qt_error_string(errno));
}

std::optional<Session> sessionFrom(const QByteArray& bytes) {
    try {
        return Session::fromJsonBytes(bytes);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

// An open file descriptor, closed with the object.
class Descriptor {
public:
    explicit Descriptor(int descriptor)
        : m_descriptor(descriptor) {}
    ~Descriptor() {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return m_descriptor; }

private:
    int m_descriptor;
};

// The whole file when it is a regular file of at most largestFile bytes, else none. It is
// opened without following a symbolic link and without waiting (a FIFO), and judged on
// what was opened, so nothing can be swapped in between. A file readable or writable by
// others is made the owner's only again.
std::optional<QByteArray> readFile(const QString& path) {
    const Descriptor file(::open(QFile::encodeName(path).constData(),
                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0)
        return std::nullopt;
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size > largestFile)
        return std::nullopt;
    if ((status.st_mode & 07777 & ~fileMode) != 0)
        ::fchmod(file.get(), fileMode); // a failure leaves it as it was; it is still read

    // A file that grows while it is read is refused too.
    return readToEnd(file.get(), largestFile);
}

bool exists(const QString& path) {
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

void removeFile(const QString& path) {
    ::unlink(QFile::encodeName(path).constData());
}

// Creates the group folder, owner only, when it is missing (with the root's own missing
// parents, as any XDG data folder).
void makeContainer(const QString& folder) {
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
        , m_descriptor(::mkostemp(m_path.data(), O_CLOEXEC)) {
        if (m_descriptor < 0)
            throw lastFileSystemError();
    }

    ~TemporaryFile() {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
        if (!m_released)
            ::unlink(m_path.constData());
    }

    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    void write(const QByteArray& bytes) {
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
    void renameTo(const QByteArray& path) {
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
void writeFileAtomically(const QString& path, const QByteArray& bytes) {
    makeContainer(QFileInfo(path).path());
    const QByteArray target = QFile::encodeName(path);
    TemporaryFile temporary(target + ".XXXXXX");
    temporary.write(bytes);
    temporary.renameTo(target);
}

} // namespace

KeychainError::KeychainError(int status, const QString& statusText)
    : Error(
          QStringLiteral("Impossible d'enregistrer la session (") +
          (statusText.isEmpty() ? QStringLiteral("code ") + QString::number(status) : statusText) +
          QStringLiteral(")."))
    , status(status) {}

SessionStore& SessionStore::shared() {
    static LibsecretSecretStore secrets;
    static SessionStore store(
        secrets, [] { return appGroupIdentifier(); }, GroupContainer::defaultRoot());
    return store;
}

SessionStore::SessionStore(SecretStore& secrets, std::function<QString()> groupIdentifier,
                           QString containerRoot)
    : m_secrets(secrets)
    , m_groupIdentifier(std::move(groupIdentifier))
    , m_containerRoot(std::move(containerRoot)) {}

std::optional<Session> SessionStore::load() const {
    // A signed-out session whose item could not be deleted is deleted first; until that
    // works, the item is not read: what it holds was signed out of.
    bool signedOutItemLeft = false;
    if (const std::optional<QString> marker = removalMarker(); marker && exists(*marker)) {
        if (!m_removalGaveUp && isRemoved(m_secrets.remove(keychainQuery()))) {
            removeFile(*marker);
        } else {
            m_removalGaveUp = m_removalGaveUp || m_secrets.lastCallTimedOut();
            signedOutItemLeft = true;
        }
    }
    // An item that does not read as a session stays; the file is not looked at then. Items
    // that a newer one replaced go first: a search could find one of them in its place.
    if (!signedOutItemLeft) {
        removeReplacedItems();
        if (const std::optional<QByteArray> data = readKeychain())
            return sessionFrom(*data);
    }

    const std::optional<QString> file = fallbackFileURL();
    if (!file)
        return std::nullopt;
    const std::optional<QByteArray> bytes = readFile(*file);
    if (!bytes)
        return std::nullopt;

    // The file moves into the keychain as it is, readable or not. A move that ran out of
    // time is not tried again by this store: loads come at every activation, and each would
    // wait on the service that does not answer; a quick refusal is tried at every load. Nor
    // does the file move while a signed-out item is left, which could stay beside it (in
    // another collection): the file waits for the delete.
    if (!m_moveGaveUp && !signedOutItemLeft) {
        if (addKeychainItem(*bytes) == SecretStore::success) {
            if (const std::optional<QString> moved = fallbackFileURL())
                removeFile(*moved);
            // The added item took the place of a signed-out one.
            forgetRemoval();
        } else {
            m_moveGaveUp = m_secrets.lastCallTimedOut();
        }
    }
    return sessionFrom(*bytes);
}

void SessionStore::save(const Session& session) const {
    const QByteArray bytes = session.toJsonBytes();
    const bool oldItemsRemoved = clearAll();

    const int status = addKeychainItem(bytes);
    if (status == SecretStore::success) {
        // The keychain answers again; an item signed out of was replaced by this one.
        forgetRemoval();
        m_moveGaveUp = false;
        // An old item that could not be deleted (in a locked keyring other than the one that
        // adds go to) stays beside the new one, and could be read in its place once that
        // keyring is unlocked: the new item is recorded as the one to keep.
        if (!oldItemsRemoved)
            recordReplacement(m_secrets.lastAddedItem());
        return;
    }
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

void SessionStore::clear() const {
    clearAll();
}

bool SessionStore::clearAll() const {
    const int status = m_secrets.remove(keychainQuery()); // nothing stored is not an error
    const bool removed = isRemoved(status);
    if (const std::optional<QString> marker = removalMarker()) {
        if (removed) {
            removeFile(*marker);
            m_removalGaveUp = false;
        } else {
            // The item may still be there: the next load deletes it before anything else.
            try {
                writeFileAtomically(*marker, QByteArray());
            } catch (const FileSystemError&) {
            }
        }
    }
    // No item is kept now: every one went, or every one is to go (signed out of).
    if (const std::optional<QString> record = replacedRecord())
        removeFile(*record);
    m_replacedGaveUp = false;
    if (const std::optional<QString> file = fallbackFileURL())
        removeFile(*file);
    return removed;
}

void SessionStore::recordReplacement(const QString& keptItem) const {
    const std::optional<QString> record = replacedRecord();
    // Without a name for the new item, the old ones cannot be told from it later.
    if (!record || keptItem.isEmpty())
        return;
    try {
        writeFileAtomically(*record, keptItem.toUtf8());
    } catch (const FileSystemError&) {
    }
}

void SessionStore::removeReplacedItems() const {
    const std::optional<QString> record = replacedRecord();
    if (!record || m_replacedGaveUp)
        return;
    const std::optional<QByteArray> keptItem = readFile(*record);
    if (!keptItem)
        return;
    if (keptItem->isEmpty()) {
        removeFile(*record); // names no item: nothing can be kept apart
        return;
    }
    if (isRemoved(m_secrets.removeAllBut(keychainQuery(), QString::fromUtf8(*keptItem))))
        removeFile(*record);
    else
        m_replacedGaveUp = m_secrets.lastCallTimedOut();
}

bool SessionStore::isRemoved(int status) {
    return status == SecretStore::success || status == SecretStore::itemNotFound;
}

void SessionStore::forgetRemoval() const {
    if (const std::optional<QString> marker = removalMarker())
        removeFile(*marker);
    m_removalGaveUp = false;
}

std::optional<QString> SessionStore::removalMarker() const {
    const std::optional<QString> container =
        GroupContainer::path(m_containerRoot, m_groupIdentifier());
    if (!container)
        return std::nullopt;
    return *container + u'/' + removalMarkerName;
}

std::optional<QString> SessionStore::replacedRecord() const {
    const std::optional<QString> container =
        GroupContainer::path(m_containerRoot, m_groupIdentifier());
    if (!container)
        return std::nullopt;
    return *container + u'/' + replacedRecordName;
}

std::optional<QString> SessionStore::fallbackFileURL() const {
    const std::optional<QString> container =
        GroupContainer::path(m_containerRoot, m_groupIdentifier());
    if (!container)
        return std::nullopt;
    return *container + u'/' + fileName;
}

SecretStore::Attributes SessionStore::keychainQuery() const {
    SecretStore::Attributes attributes{
        {QStringLiteral("service"), QStringLiteral("app.quorvelle.session")},
        {QStringLiteral("account"), QStringLiteral("default")},
    };
    const QString group = m_groupIdentifier();
    if (!group.isEmpty())
        attributes.insert(QStringLiteral("accessGroup"), group);
    return attributes;
}

std::optional<QByteArray> SessionStore::readKeychain() const {
    return m_secrets.read(keychainQuery());
}

int SessionStore::addKeychainItem(const QByteArray& data) const {
    return m_secrets.add(keychainQuery(), data);
}
