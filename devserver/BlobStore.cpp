#include "BlobStore.h"

#include "Crypto.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace devserver {

namespace {

[[noreturn]] void failWithErrno(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

void writeAll(int fd, const std::string& bytes)
{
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
    : m_folder(std::move(folder))
{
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

BlobStore::~BlobStore()
{
    if (m_folder.empty())
        return;
    std::lock_guard lock(m_mutex);
    for (const auto& [key, written] : m_memory) {
        std::error_code ignored;
        std::filesystem::remove(pathFor(key.first, key.second), ignored);
    }
}

bool BlobStore::isValidId(const std::string& id)
{
    if (id.size() != 32)
        return false;
    for (char c : id) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

std::filesystem::path BlobStore::pathFor(const std::string& id, Kind kind) const
{
    if (!isValidId(id))
        throw std::invalid_argument("not a document id");
    return m_folder / (id + (kind == Kind::Sealed ? ".sealed" : ".pdf"));
}

void BlobStore::put(const std::string& id, Kind kind, std::string bytes)
{
    if (m_folder.empty()) {
        std::lock_guard lock(m_mutex);
        m_memory[{id, kind}] = std::make_shared<const std::string>(std::move(bytes));
        return;
    }
    const auto target = pathFor(id, kind);
    auto temporary = target;
    temporary += ".part";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                          0600);
    if (fd < 0)
        failWithErrno("cannot create a document file");
    try {
        writeAll(fd, bytes);
    } catch (...) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
    if (::close(fd) != 0 || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        failWithErrno("cannot store a document file");
    }
    crypto::wipe(bytes.data(), bytes.size());
    // In folder mode the map only remembers which files exist, for erase and shutdown.
    std::lock_guard lock(m_mutex);
    m_memory[{id, kind}] = nullptr;
}

std::shared_ptr<const std::string> BlobStore::get(const std::string& id, Kind kind) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_memory.find({id, kind});
    if (found == m_memory.end())
        return nullptr;
    if (m_folder.empty())
        return found->second;
    std::ifstream file(pathFor(id, kind), std::ios::binary);
    if (!file)
        return nullptr;
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return std::make_shared<const std::string>(std::move(bytes));
}

void BlobStore::erase(const std::string& id)
{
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
