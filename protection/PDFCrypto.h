#pragma once

#include "protection/SealedBlob.h"

#include <QByteArrayView>
#include <QString>
#include <QUrl>

#include <cstddef>
#include <functional>

// Turns a PDF on this device into what the service stores: the AES-256-GCM sealed bytes,
// plus the fresh key and IV as hexadecimal text. Plain computation without state; every
// operation may run on any thread. Failures are thrown: ProtectError for a refused file or
// a failed random generator, CipherError for the cipher library's own failures.
namespace PDFCrypto {

// A file of exactly this many bytes (50 MiB) is accepted.
inline constexpr qint64 largestFileSize = 52'428'800;
inline constexpr char signature[] = "%PDF-";
inline constexpr qsizetype signatureLength = 5;
inline constexpr qsizetype signatureWindow = 1024;
inline constexpr std::size_t keyLength = 32;
inline constexpr std::size_t ivLength = 16;
inline constexpr std::size_t tagLength = 16;

// The sealed document: blob is the 16-byte tag followed by the ciphertext (as long as the
// plaintext); keyHex and ivHex are 64 and 32 lowercase hexadecimal characters.
struct Sealed {
    SealedBlob blob;
    QString keyHex;
    QString ivHex;
};

// What prepare gives: the sealed document and the file's full length in bytes.
struct Prepared {
    Sealed sealed;
    qint64 byteCount = 0;
};

// Fills the first count bytes of buffer from a secure random source; 0 on success, any
// other status on failure.
using RandomSource = std::function<int(std::byte* buffer, std::size_t count)>;

// The system's secure generator (OpenSSL's, seeded by the kernel): 0 on success.
int randomBytes(std::byte* buffer, std::size_t count);

// Reads, checks and seals the file (a local file URL). Throws ProtectError (unreadable,
// tooLarge, notPDF, randomFailed) or CipherError.
Prepared prepare(const QUrl& fileURL, const RandomSource& random = randomBytes);

// Seals the bytes under a new key and IV drawn from random.
Sealed seal(QByteArrayView plaintext, const RandomSource& random = randomBytes);

// Each byte as two lowercase hexadecimal digits, with no separator.
QString hexString(QByteArrayView bytes);

} // namespace PDFCrypto
