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

constexpr std::size_t pageSize = 4096;
// A piece read into the blob stays in the processor's cache until it is encrypted; a mapped
// piece is large, since faulting in and letting go of each one has a cost of its own.
constexpr std::size_t readPieceSize = std::size_t(1) << 20;
constexpr std::size_t mappedPieceSize = std::size_t(8) << 20;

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

[[noreturn]] void refuse(ProtectError::Case kind)
{
    throw ProtectError(kind);
}

// A read-only mapping of a whole file.
class FileMapping {
public:
    FileMapping(void* start, std::size_t size)
        : m_start(static_cast<std::byte*>(start))
        , m_size(size)
    {
    }
    ~FileMapping() { munmap(m_start, m_size); }
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;

    std::byte* data() const { return m_start; }

private:
    std::byte* m_start;
    std::size_t m_size;
};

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

// Reads up to capacity bytes; the count read (less only at the file's end), or none on a
// read error.
std::optional<std::size_t> readUpTo(int fd, std::byte* into, std::size_t capacity)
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

// Exactly count bytes, else the file cannot be read (an error, or it shrank meanwhile).
void readExactly(int fd, std::byte* into, std::size_t count)
{
    if (readUpTo(fd, into, count) != count)
        refuse(ProtectError::unreadable);
}

bool hasSignature(const std::byte* start, std::size_t size)
{
    const QByteArrayView bytes(start, qsizetype(std::min<std::size_t>(size, PDFCrypto::signatureWindow)));
    return bytes.indexOf(QByteArrayView(PDFCrypto::signature)) >= 0;
}

// Wipes the key from memory on every way out.
template <std::size_t N>
struct SecretBytes {
    std::array<std::byte, N> bytes{};
    ~SecretBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

SecretBytes<PDFCrypto::keyLength> drawKey(const PDFCrypto::RandomSource& random)
{
    SecretBytes<PDFCrypto::keyLength> key;
    if (random(key.bytes.data(), key.bytes.size()) != 0)
        refuse(ProtectError::randomFailed);
    return key;
}

std::array<std::byte, PDFCrypto::ivLength> drawIv(const PDFCrypto::RandomSource& random)
{
    std::array<std::byte, PDFCrypto::ivLength> iv{};
    if (random(iv.data(), iv.size()) != 0)
        refuse(ProtectError::randomFailed);
    return iv;
}

PDFCrypto::Sealed sealedOf(PageBuffer blob, const SecretBytes<PDFCrypto::keyLength>& key,
                           const std::array<std::byte, PDFCrypto::ivLength>& iv)
{
    return {SealedBlob(std::move(blob)),
            PDFCrypto::hexString(QByteArrayView(key.bytes.data(), qsizetype(key.bytes.size()))),
            PDFCrypto::hexString(QByteArrayView(iv.data(), qsizetype(iv.size())))};
}

// Seals a file of length bytes that source hands out in order, piece by piece:
// source(offset, count, target) gives the piece's plaintext, either where it lies or written
// into target, its place in the blob. The first piece is the signature window, checked
// before any key is drawn.
template <typename Source>
PDFCrypto::Prepared sealFile(std::size_t length, const PDFCrypto::RandomSource& random,
                             std::size_t pieceSize, Source&& source)
{
    PageBuffer blob(PDFCrypto::tagLength + length);
    std::byte* text = blob.data() + PDFCrypto::tagLength;
    const std::size_t window = std::min<std::size_t>(length, PDFCrypto::signatureWindow);
    const std::byte* first = source(0, window, text);
    if (!hasSignature(first, window))
        refuse(ProtectError::notPDF);

    const SecretBytes<PDFCrypto::keyLength> key = drawKey(random);
    const std::array<std::byte, PDFCrypto::ivLength> iv = drawIv(random);
    AesGcm::Encryptor encryptor(key.bytes, iv);
    encryptor.update({first, window}, text);
    for (std::size_t done = window; done < length;) {
        // Pieces end on multiples of their size, so that they start on page boundaries.
        const std::size_t count = std::min(pieceSize - done % pieceSize, length - done);
        const std::byte* piece = source(done, count, text + done);
        encryptor.update({piece, count}, text + done);
        done += count;
    }
    const AesGcm::Tag tag = encryptor.finish();
    std::memcpy(blob.data(), tag.data(), PDFCrypto::tagLength);
    return {sealedOf(std::move(blob), key, iv), qint64(length)};
}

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
    if (!fileURL.isLocalFile())
        refuse(ProtectError::unreadable);
    const QByteArray path = QFile::encodeName(fileURL.toLocalFile());
    const FileDescriptor fd(::open(path.constData(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (fd.get() < 0 || fstat(fd.get(), &status) != 0 || S_ISDIR(status.st_mode))
        refuse(ProtectError::unreadable);

    if (!S_ISREG(status.st_mode)) {
        // A pipe or a device tells its length only by its end: read it whole, at most one
        // byte past the limit, then seal that.
        PageBuffer content(std::size_t(largestFileSize) + 1);
        const std::optional<std::size_t> count = readUpTo(fd.get(), content.data(), content.size());
        if (!count)
            refuse(ProtectError::unreadable);
        if (*count > std::size_t(largestFileSize))
            refuse(ProtectError::tooLarge);
        if (!hasSignature(content.data(), *count))
            refuse(ProtectError::notPDF);
        return {seal(QByteArrayView(content.data(), qsizetype(*count)), random), qint64(*count)};
    }

    if (status.st_size > largestFileSize)
        refuse(ProtectError::tooLarge);
    const std::size_t length = std::size_t(status.st_size);

    // Mapped, the cipher reads the file's pages where the system caches them. Each piece is
    // faulted in ahead (a file cut short meanwhile then fails here instead of crashing on
    // SIGBUS) and let go once sealed, so that the process never holds the plaintext whole.
    if (length > 0 && isSafeToMap(fd.get())) {
        void* start = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd.get(), 0);
        if (start != MAP_FAILED) {
            const FileMapping mapping(start, length);
            std::size_t released = 0;
            return sealFile(length, random, mappedPieceSize, [&](std::size_t offset, std::size_t count, std::byte*) {
                std::byte* piece = mapping.data() + offset;
                const std::size_t pageStart = offset / pageSize * pageSize;
                if (madvise(mapping.data() + pageStart, offset + count - pageStart, MADV_POPULATE_READ) != 0
                    && errno != EINVAL)
                    refuse(ProtectError::unreadable);
                if (pageStart > released) {
                    madvise(mapping.data() + released, pageStart - released, MADV_DONTNEED);
                    released = pageStart;
                }
                return piece;
            });
        }
    }
    // Otherwise each piece is read straight into its place in the blob and encrypted there.
    return sealFile(length, random, readPieceSize, [&](std::size_t, std::size_t count, std::byte* target) {
        readExactly(fd.get(), target, count);
        return target;
    });
}

Sealed seal(QByteArrayView plaintext, const RandomSource& random)
{
    const SecretBytes<keyLength> key = drawKey(random);
    const std::array<std::byte, ivLength> iv = drawIv(random);
    const std::size_t length = std::size_t(plaintext.size());
    PageBuffer blob(tagLength + length);
    const AesGcm::Tag tag =
        AesGcm::encrypt(key.bytes, iv,
                        {reinterpret_cast<const std::byte*>(plaintext.data()), length},
                        blob.data() + tagLength);
    std::memcpy(blob.data(), tag.data(), tagLength);
    return sealedOf(std::move(blob), key, iv);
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
