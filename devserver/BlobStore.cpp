#include "BlobStore.h"

#include "Crypto.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace devserver {

namespace {

[[noreturn]] void failWithErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void writeAll(int fd, const std::string& bytes) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            failWithErrno("cannot write a document file");
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

} // namespace

BlobStore::BlobStore(std::filesystem::path folder)
    : m_folder(std::move(folder)) {
    if (m_folder.empty())
        return;
    if (::mkdir(m_folder.c_str(), 0700) != 0 && errno != EEXIST)
        failWithErrno("cannot create the data folder");
    struct stat info {};
    if (::lstat(m_folder.c_str(), &info) != 0)
        failWithErrno("cannot read the data folder");
    if (!S_ISDIR(info.st_mode))
        throw std::runtime_error("the data folder is not a directory");
    if (info.st_uid != ::geteuid())
        throw std::runtime_error("the data folder belongs to another user");
    // It holds decrypted documents: nobody else may look in.
    if (::chmod(m_folder.c_str(), 0700) != 0)
        failWithErrno("cannot set the data folder's mode");
}

BlobStore::~BlobStore() {
    if (m_folder.empty())
        return;
    std::lock_guard lock(m_mutex);
    for (const auto& [key, written] : m_memory) {
        std::error_code ignored;
        std::filesystem::remove(pathFor(key.first, key.second), ignored);
    }
}

bool BlobStore::isValidId(const std::string& id) {
    if (id.size() != 32)
        return false;
    for (char c : id) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

std::filesystem::path BlobStore::pathFor(const std::string& id, Kind kind) const {
    if (!isValidId(id))
        throw std::invalid_argument("not a document id");
    return m_folder / (id + (kind == Kind::Sealed ? ".sealed" : ".pdf"));
}

void BlobStore::put(const std::string& id, Kind kind, std::string bytes) {
    if (m_folder.empty()) {
        std::lock_guard lock(m_mutex);
        m_memory[{id, kind}] = std::make_shared<const std::string>(std::move(bytes));
        return;
    }
    // What was handed in, a decrypted PDF among it, lingers in memory on no road out.
    struct WipedOnReturn {
        std::string& bytes;
        ~WipedOnReturn() { crypto::wipe(bytes.data(), bytes.size()); }
    } wiped{bytes};
    const auto target = pathFor(id, kind);
    // A name of its own for each writer: two uploads to one address never mix their bytes.
    auto temporary = target;
    temporary += '.' + crypto::randomHex(8) + ".part";
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        failWithErrno("cannot create a document file");
    try {
        writeAll(fd, bytes);
    } catch (...) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
    if (::close(fd) != 0) {
        ::unlink(temporary.c_str());
        failWithErrno("cannot store a document file");
    }
    // Renamed under the lock, so that an erase comes either before (and the caller, who
    // knows, erases again) or after (and removes this file).
    std::lock_guard lock(m_mutex);
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        failWithErrno("cannot store a document file");
    }
    // In folder mode the map only remembers which files exist, for erase and shutdown.
    m_memory[{id, kind}] = nullptr;
}

FileDescriptor BlobStore::openFile(const std::string& id, Kind kind) const {
    {
        std::lock_guard lock(m_mutex);
        if (!m_memory.contains({id, kind}))
            return FileDescriptor();
    }
    // Opened without blocking, so that only a file's reading can take time, never its
    // opening; the reader then reads it the ordinary way.
    FileDescriptor file(
        ::open(pathFor(id, kind).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!file.isValid())
        return file;
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return FileDescriptor();
    return file;
}

std::shared_ptr<const std::string> BlobStore::get(const std::string& id, Kind kind) const {
    if (m_folder.empty()) {
        std::lock_guard lock(m_mutex);
        const auto found = m_memory.find({id, kind});
        return found == m_memory.end() ? nullptr : found->second;
    }
    const FileDescriptor file = openFile(id, kind);
    struct stat info {};
    if (!file.isValid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return nullptr;
    // One allocation of the file's size, filled by large reads.
    std::string bytes(std::size_t(info.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(file.get(), bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return nullptr;
        done += std::size_t(got);
    }
    return std::make_shared<const std::string>(std::move(bytes));
}

FileDescriptor BlobStore::open(const std::string& id, Kind kind) const {
    if (!m_folder.empty())
        return openFile(id, kind);
    std::shared_ptr<const std::string> bytes;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_memory.find({id, kind});
        if (found == m_memory.end())
            return FileDescriptor();
        bytes = found->second;
    }
    return FileDescriptor::inMemoryCopy(*bytes);
}

void BlobStore::erase(const std::string& id) {
    std::lock_guard lock(m_mutex);
    for (Kind kind : {Kind::Sealed, Kind::Pdf}) {
        const auto found = m_memory.find({id, kind});
        if (found == m_memory.end())
            continue;
        if (!m_folder.empty()) {
            std::error_code ignored;
            std::filesystem::remove(pathFor(id, kind), ignored);
        }
        m_memory.erase(found);
    }
}

} // namespace devserver
