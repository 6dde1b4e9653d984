#include "protection/PDFCrypto.h"

#include "protection/AesGcm.h"
#include "protection/PageBuffer.h"
#include "protection/ProtectError.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <QFile>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {
    }
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }

private:
    int m_fd;
};

// A read-only mapping of a whole file.
class FileMapping {
public:
    FileMapping(void* start, std::size_t size)
        : m_start(start)
        , m_size(size)
    {
    }
    ~FileMapping() { munmap(m_start, m_size); }
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;

    const std::byte* data() const { return static_cast<const std::byte*>(m_start); }

private:
    void* m_start;
    std::size_t m_size;
};

// The whole content of a file, held once: mapped, or read into fresh pages.
struct FileContent {
    std::unique_ptr<FileMapping> mapping;
    PageBuffer buffer;
    std::size_t size = 0;

    QByteArrayView view() const
    {
        const std::byte* start = mapping ? mapping->data() : buffer.data();
        return {start, qsizetype(size)};
    }
};

[[noreturn]] void refuse(ProtectError::Case kind)
{
    throw ProtectError(kind);
}

// Mapping is safe where the file's pages come from this machine: on a network or user-space
// file system a lost server would turn a read into a crash (SIGBUS) instead of an error.
bool isSafeToMap(int fd)
{
    struct statfs info {};
    if (fstatfs(fd, &info) != 0)
        return false;
    switch (static_cast<unsigned long>(info.f_type)) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case 0xFF534D42UL: // CIFS
    case 0xFE534D42UL: // SMB2
    case 0x65735546UL: // FUSE
    case CODA_SUPER_MAGIC:
    case AFS_SUPER_MAGIC:
    case 0x00C36400UL: // Ceph
    case V9FS_MAGIC:
        return false;
    default:
        return true;
    }
}

// Reads up to capacity bytes; the count read, or none on a read error.
std::optional<std::size_t> readAll(int fd, std::byte* into, std::size_t capacity)
{
    std::size_t done = 0;
    while (done < capacity) {
        const ssize_t count = ::read(fd, into + done, std::min<std::size_t>(capacity - done, 1 << 30));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (count == 0)
            break;
        done += std::size_t(count);
    }
    return done;
}

FileContent readFile(const QUrl& fileURL)
{
    if (!fileURL.isLocalFile())
        refuse(ProtectError::unreadable);
    const QByteArray path = QFile::encodeName(fileURL.toLocalFile());
    const FileDescriptor fd(::open(path.constData(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (fd.get() < 0 || fstat(fd.get(), &status) != 0 || S_ISDIR(status.st_mode))
        refuse(ProtectError::unreadable);

    FileContent content;
    std::size_t capacity = std::size_t(PDFCrypto::largestFileSize) + 1;
    if (S_ISREG(status.st_mode)) {
        // The length is known before reading: a file over the limit is refused without
        // reading its bytes.
        if (status.st_size > PDFCrypto::largestFileSize)
            refuse(ProtectError::tooLarge);
        capacity = std::size_t(status.st_size);
        if (capacity == 0)
            return content;
        if (isSafeToMap(fd.get())) {
            void* start = mmap(nullptr, capacity, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd.get(), 0);
            if (start != MAP_FAILED) {
                content.mapping = std::make_unique<FileMapping>(start, capacity);
                content.size = capacity;
                return content;
            }
        }
    }
    // Other files (pipes, devices) are read to their end, at most one byte past the limit.
    content.buffer = PageBuffer(capacity);
    const std::optional<std::size_t> count = readAll(fd.get(), content.buffer.data(), capacity);
    if (!count)
        refuse(ProtectError::unreadable);
    content.size = *count;
    return content;
}

// Wipes the key from memory on every way out.
template <std::size_t N>
struct SecretBytes {
    std::array<std::byte, N> bytes{};
    ~SecretBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

} // namespace

namespace PDFCrypto {

int randomBytes(std::byte* buffer, std::size_t count)
{
    while (count > 0) {
        const int piece = int(std::min<std::size_t>(count, INT_MAX));
        if (RAND_bytes(reinterpret_cast<unsigned char*>(buffer), piece) != 1)
            return -1;
        buffer += piece;
        count -= std::size_t(piece);
    }
    return 0;
}

Prepared prepare(const QUrl& fileURL, const RandomSource& random)
{
    const FileContent content = readFile(fileURL);
    if (content.size > std::size_t(largestFileSize))
        refuse(ProtectError::tooLarge);
    const QByteArrayView bytes = content.view();
    if (bytes.first(std::min(bytes.size(), signatureWindow)).indexOf(QByteArrayView(signature)) < 0)
        refuse(ProtectError::notPDF);
    return {seal(bytes, random), qint64(content.size)};
}

Sealed seal(QByteArrayView plaintext, const RandomSource& random)
{
    SecretBytes<keyLength> key;
    if (random(key.bytes.data(), key.bytes.size()) != 0)
        refuse(ProtectError::randomFailed);
    std::array<std::byte, ivLength> iv{};
    if (random(iv.data(), iv.size()) != 0)
        refuse(ProtectError::randomFailed);

    const std::size_t length = std::size_t(plaintext.size());
    PageBuffer blob(tagLength + length);
    const AesGcm::Tag tag =
        AesGcm::encrypt(key.bytes, iv,
                        {reinterpret_cast<const std::byte*>(plaintext.data()), length},
                        blob.data() + tagLength);
    std::memcpy(blob.data(), tag.data(), tagLength);

    const auto keyView = QByteArrayView(key.bytes.data(), qsizetype(key.bytes.size()));
    return {SealedBlob(std::move(blob)), hexString(keyView),
            hexString(QByteArrayView(iv.data(), qsizetype(iv.size())))};
}

QString hexString(QByteArrayView bytes)
{
    static constexpr char16_t digits[] = u"0123456789abcdef";
    QString text(bytes.size() * 2, Qt::Uninitialized);
    QChar* out = text.data();
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        *out++ = QChar(digits[value >> 4]);
        *out++ = QChar(digits[value & 0x0F]);
    }
    return text;
}

} // namespace PDFCrypto
