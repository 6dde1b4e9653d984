/*
 * Tests PDFCrypto, which reads a local file, checks its size and PDF signature, and seals it with
 * AES-256-GCM into a blob made of the 16-byte tag followed by the ciphertext, along with the key
 * and IV as hex. Each sealed blob is opened again here directly through OpenSSL, so a round trip
 * proves the layout, and flipped bits or a shortened IV must fail to open. Refusals are compared
 * as the ProtectError kind that the refusal helper catches. The random source can be injected, and
 * failingOnCall makes one chosen draw fail. All test files share one temporary directory and are
 * overwritten by name.
 */
#include "protection/PDFCrypto.h"
#include "protection/ProtectError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <openssl/evp.h>

#include <sys/wait.h>
#include <unistd.h>

#include <optional>

namespace {

// Independent AES-256-GCM opening of a blob (tag first), straight on OpenSSL, with the
// IV length given.
std::optional<QByteArray> openBlob(QByteArrayView blob, const QByteArray& key, const QByteArray& iv)
{
    // A blob shorter than the tag cannot be opened; refusing here also keeps the plaintext size
    // below from going negative.
    if (blob.size() < 16)
        return std::nullopt;
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    // GCM does not pad, so the plaintext is exactly as long as what follows the tag: a 1016-byte
    // blob gives 1000 bytes.
    QByteArray plaintext(blob.size() - 16, Qt::Uninitialized);
    QByteArray tag = blob.first(16).toByteArray();
    int written = 0;
    // The IV length is set after the cipher is chosen and before the key and IV are given, so an
    // IV of any length, such as 16 bytes, is used whole instead of the default 12. The && chain
    // stops at the first failing step.
    bool ok = EVP_DecryptInit_ex(context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN, int(iv.size()), nullptr) == 1
        && EVP_DecryptInit_ex(context, nullptr, nullptr,
                              reinterpret_cast<const unsigned char*>(key.constData()),
                              reinterpret_cast<const unsigned char*>(iv.constData()))
            == 1
        && EVP_DecryptUpdate(context, reinterpret_cast<unsigned char*>(plaintext.data()), &written,
                             reinterpret_cast<const unsigned char*>(blob.data() + 16),
                             int(plaintext.size()))
            == 1
        && EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1;
    // With GCM the final call writes no bytes. It is where the tag set above is checked, so a
    // wrong key, IV, tag or ciphertext fails here.
    unsigned char rest[16];
    int restLength = 0;
    ok = ok && EVP_DecryptFinal_ex(context, rest, &restLength) == 1;
    // The context is freed on success and on failure before anything is returned.
    EVP_CIPHER_CTX_free(context);
    if (!ok)
        return std::nullopt;
    return plaintext;
}

// Only the digits and a to f pass, so uppercase hex fails. An empty string passes.
bool isLowercaseHex(const QString& text)
{
    for (const QChar c : text) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    }
    return true;
}

// Runs call and returns the kind of the ProtectError it throws, or nullopt if it returns normally.
// Exceptions of any other type propagate.
template <typename F>
std::optional<ProtectError::Case> refusal(F&& call)
{
    try {
        call();
    } catch (const ProtectError& error) {
        return error.kind;
    }
    return std::nullopt;
}

// A source that fails on its failingCall-th use (1-based) and works otherwise.
PDFCrypto::RandomSource failingOnCall(int failingCall)
{
    // The counter lives behind a shared_ptr so that every copy of the returned function counts
    // together. With failingCall 2, the first draw works, the second returns -1, and later draws
    // work again.
    auto calls = std::make_shared<int>(0);
    return [calls, failingCall](std::byte* buffer, std::size_t count) {
        if (++*calls == failingCall)
            return -1;
        // Any other call goes to the real source, whose 0 means success.
        return PDFCrypto::randomBytes(buffer, count);
    };
}

} // namespace

class TestPDFCrypto : public QObject {
    Q_OBJECT

private:
    // One directory serves every test and is removed when the test object is destroyed.
    QTemporaryDir m_dir;

    // A file of size bytes (sparse, zeros) with content written at offset.
    QString makeFile(const QString& name, qint64 size, qint64 offset = 0,
                     const QByteArray& content = {})
    {
        // The length is set first, then content overwrites the zeros at offset. The file ends at
        // size as long as offset plus the content length does not pass it. Truncate resets a file
        // reused by name.
        const QString path = m_dir.filePath(name);
        QFile file(path);
        // Without the file no row means anything, so the whole run stops.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || !file.resize(size))
            qFatal("cannot create the test file");
        if (!content.isEmpty()) {
            file.seek(offset);
            file.write(content);
        }
        return path;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void testPrepare_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<QByteArray>("content");
        // Holds a ProtectError::Case as an int.
        QTest::addColumn<int>("refusal"); // -1: sealed

        const QByteArray pdf("%PDF-1.7\n");
        const qint64 limit = PDFCrypto::largestFileSize;
        // The limit is inclusive: exactly largestFileSize is sealed, one byte more is tooLarge.
        QTest::newRow("exactly 50 MiB") << limit << qint64(0) << pdf << -1;
        QTest::newRow("one byte more") << limit + 1 << qint64(0) << pdf << int(ProtectError::tooLarge);
        // A GIF header over the limit must give tooLarge, so size is judged before content.
        QTest::newRow("oversize, not a PDF")
            << limit + 4096 << qint64(0) << QByteArray("GIF89a") << int(ProtectError::tooLarge);
        QTest::newRow("empty") << qint64(0) << qint64(0) << QByteArray() << int(ProtectError::notPDF);
        QTest::newRow("three bytes of the signature")
            << qint64(3) << qint64(0) << QByteArray("%PD") << int(ProtectError::notPDF);
        QTest::newRow("signature only") << qint64(5) << qint64(0) << QByteArray("%PDF-") << -1;
        // The signature must lie within the first 1024 bytes. At offset 1019 its five bytes take
        // indices 1019 to 1023; at 1020 the last one falls on index 1024.
        QTest::newRow("signature ending with byte 1024")
            << qint64(4096) << qint64(1019) << QByteArray("%PDF-") << -1;
        QTest::newRow("signature starting at 1020")
            << qint64(4096) << qint64(1020) << QByteArray("%PDF-") << int(ProtectError::notPDF);
        // Bytes before the signature are accepted as long as the whole signature comes early
        // enough.
        QTest::newRow("byte-order mark and junk first")
            << qint64(2000) << qint64(0) << QByteArray("\xEF\xBB\xBFjunk\r\n%PDF-1.4") << -1;
        // "%PDF" without the dash is not a signature.
        QTest::newRow("signature cut by the file's end")
            << qint64(4) << qint64(0) << QByteArray("%PDF") << int(ProtectError::notPDF);
    }

    void testPrepare()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, offset);
        QFETCH(QByteArray, content);
        QFETCH(int, refusal);

        const QString path = makeFile(QStringLiteral("input.pdf"), size, offset, content);
        const QUrl url = QUrl::fromLocalFile(path);
        if (refusal >= 0) {
            // ::refusal names the helper, because the local int refusal hides it inside this
            // function.
            QCOMPARE(::refusal([&] { PDFCrypto::prepare(url); }),
                     std::optional(ProtectError::Case(refusal)));
            return;
        }

        const PDFCrypto::Prepared prepared = PDFCrypto::prepare(url);
        QCOMPARE(prepared.byteCount, size);
        // The blob is the 16-byte tag plus ciphertext as long as the file. The 32-byte key gives
        // 64 hex digits and the 16-byte IV gives 32.
        QCOMPARE(prepared.sealed.blob.size(), size + 16);
        QCOMPARE(prepared.sealed.keyHex.size(), 64);
        QCOMPARE(prepared.sealed.ivHex.size(), 32);
        QVERIFY(isLowercaseHex(prepared.sealed.keyHex));
        QVERIFY(isLowercaseHex(prepared.sealed.ivHex));

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const auto opened = openBlob(prepared.sealed.blob.view(),
                                     QByteArray::fromHex(prepared.sealed.keyHex.toLatin1()),
                                     QByteArray::fromHex(prepared.sealed.ivHex.toLatin1()));
        QVERIFY(opened);
        // The opened bytes are compared with the file read again from disk, sparse zeros included.
        QVERIFY(*opened == file.readAll());
    }

    void testUnreadable_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing file") << QStringLiteral("missing");
        QTest::newRow("a folder") << QStringLiteral("folder");
        // The parent of this path is a regular file, so it cannot be opened as a directory entry.
        QTest::newRow("below a plain file") << QStringLiteral("notDirectory");
        QTest::newRow("not a local file") << QStringLiteral("remote");
    }

    void testUnreadable()
    {
        QFETCH(QString, kind);
        QUrl url;
        if (kind == u"missing") {
            url = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("nothing-here.pdf")));
        } else if (kind == u"folder") {
            const QString folder = m_dir.filePath(QStringLiteral("folder.pdf"));
            QVERIFY(QDir().mkpath(folder));
            url = QUrl::fromLocalFile(folder);
        } else if (kind == u"notDirectory") {
            const QString plain = makeFile(QStringLiteral("plain"), 10, 0, "%PDF-");
            url = QUrl::fromLocalFile(plain + QStringLiteral("/child.pdf"));
        } else {
            // A URL that is not a local file is also unreadable.
            url = QUrl(QStringLiteral("https://example.com/a.pdf"));
        }
        QCOMPARE(refusal([&] { PDFCrypto::prepare(url); }), std::optional(ProtectError::unreadable));
    }

    // A large file that its reader may not open is unreadable, not too large. Tests run as
    // root, who may open anything: the read is then made by a child process that has given
    // up root for an ordinary user id.
    void testNoPermission()
    {
        // The size is over the limit, so expecting unreadable shows the open is tried before the
        // size is judged.
        const QString path = makeFile(QStringLiteral("private.pdf"),
                                      PDFCrypto::largestFileSize + 1000, 0, "%PDF-");
        // Owner-only access keeps the unprivileged child out. A non-root run clears every
        // permission instead.
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        const QUrl url = QUrl::fromLocalFile(path);
        if (geteuid() != 0) {
            QVERIFY(QFile::setPermissions(path, {}));
            QCOMPARE(refusal([&] { PDFCrypto::prepare(url); }),
                     std::optional(ProtectError::unreadable));
            return;
        }
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // The group is dropped before the user, since after giving up root the process may no
            // longer change its group. Exit 3 marks a failed drop.
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(3);
            const auto outcome = refusal([&] { PDFCrypto::prepare(url); });
            // _exit skips the cleanup of state copied from the parent. The code is 0 for
            // unreadable, 1 for another kind, and 2 for no refusal.
            _exit(outcome == ProtectError::unreadable ? 0 : outcome ? 1 : 2);
        }
        int status = 0;
        // The parent waits for this child only and needs a normal exit with code 0.
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }

    // A device tells its length only by its end: one with no end is read up to the limit.
    void testEndlessDeviceIsTooLarge()
    {
        // /dev/zero never ends, so reading stops at the limit and reports tooLarge.
        QCOMPARE(refusal([] { PDFCrypto::prepare(QUrl::fromLocalFile(QStringLiteral("/dev/zero"))); }),
                 std::optional(ProtectError::tooLarge));
    }

    void testTamperedBlobFailsTheTag_data()
    {
        QTest::addColumn<int>("position");
        QTest::newRow("first tag byte") << 0;
        QTest::newRow("last tag byte") << 15;
        QTest::newRow("first ciphertext byte") << 16;
        QTest::newRow("last ciphertext byte") << 16 + 999;
    }

    void testTamperedBlobFailsTheTag()
    {
        QFETCH(int, position);
        // 9 + 991 = 1000 bytes, so the blob holds 1016 bytes and position 16 + 999 = 1015 is its
        // last one.
        const QByteArray plaintext = QByteArray("%PDF-1.7\n") + QByteArray(991, 'x');
        const PDFCrypto::Sealed sealed = PDFCrypto::seal(plaintext);
        const QByteArray key = QByteArray::fromHex(sealed.keyHex.toLatin1());
        const QByteArray iv = QByteArray::fromHex(sealed.ivHex.toLatin1());
        QByteArray blob = sealed.blob.view().toByteArray();
        // The untouched blob must open first, so the failure after the flip comes from that one
        // bit alone.
        QCOMPARE(openBlob(blob, key, iv), std::optional(plaintext));

        // XOR with 0x01 flips the lowest bit of one byte.
        blob[position] = char(blob.at(position) ^ 0x01);
        QCOMPARE(openBlob(blob, key, iv), std::nullopt);
    }

    // The IV is used whole: its first 12 bytes alone (the usual GCM length) do not open it.
    void testIvIsSixteenBytes()
    {
        const QByteArray plaintext("%PDF- sixteen");
        const PDFCrypto::Sealed sealed = PDFCrypto::seal(plaintext);
        const QByteArray key = QByteArray::fromHex(sealed.keyHex.toLatin1());
        const QByteArray iv = QByteArray::fromHex(sealed.ivHex.toLatin1());
        QCOMPARE(openBlob(sealed.blob.view(), key, iv), std::optional(plaintext));
        // A 12-byte IV sets up GCM differently, so the tag no longer matches.
        QCOMPARE(openBlob(sealed.blob.view(), key, iv.first(12)), std::nullopt);
    }

    void testTwoSealsDiffer()
    {
        const QByteArray plaintext("%PDF-1.7 same bytes");
        const PDFCrypto::Sealed first = PDFCrypto::seal(plaintext);
        const PDFCrypto::Sealed second = PDFCrypto::seal(plaintext);
        // Each seal draws a fresh key and IV, so equal plaintexts never share a blob.
        QVERIFY(first.keyHex != second.keyHex);
        QVERIFY(first.ivHex != second.ivHex);
        QVERIFY(!(first.blob == second.blob));
    }

    void testEmptyPlaintextSeal()
    {
        // Empty input still gives the 16-byte tag, which opens to an empty array.
        const PDFCrypto::Sealed sealed = PDFCrypto::seal(QByteArrayView());
        QCOMPARE(sealed.blob.size(), 16);
        QCOMPARE(openBlob(sealed.blob.view(), QByteArray::fromHex(sealed.keyHex.toLatin1()),
                          QByteArray::fromHex(sealed.ivHex.toLatin1())),
                 std::optional(QByteArray()));
    }

    void testRandomFailure_data()
    {
        QTest::addColumn<int>("failingCall");
        // The key is drawn on the first call and the IV on the second.
        QTest::newRow("drawing the key") << 1;
        QTest::newRow("drawing the IV") << 2;
    }

    void testRandomFailure()
    {
        QFETCH(int, failingCall);
        try {
            PDFCrypto::seal(QByteArray("%PDF-"), failingOnCall(failingCall));
            // This is reached only if seal returns; a thrown ProtectError skips to the catch.
            QFAIL("the seal succeeded");
        } catch (const ProtectError& error) {
            QCOMPARE(error.kind, ProtectError::randomFailed);
            QCOMPARE(error.description(), QStringLiteral("Le générateur aléatoire du système a échoué."));
        }

        const QString path = makeFile(QStringLiteral("random.pdf"), 100, 0, "%PDF-");
        // prepare takes the source too and passes the failure on as randomFailed.
        QCOMPARE(refusal([&] { PDFCrypto::prepare(QUrl::fromLocalFile(path), failingOnCall(failingCall)); }),
                 std::optional(ProtectError::randomFailed));
    }

    void testRandomBytesFills()
    {
        std::array<std::byte, 64> buffer{};
        QCOMPARE(PDFCrypto::randomBytes(buffer.data(), buffer.size()), 0);
        // A buffer still all zero after 64 random bytes counts as not filled.
        QVERIFY(buffer != decltype(buffer){});
    }

    void testHexString_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        // Each byte gives two lowercase digits with a leading zero; no bytes give an empty string.
        QTest::newRow("three bytes") << QByteArray("\x00\xAB\x0F", 3) << QStringLiteral("00ab0f");
        QTest::newRow("none") << QByteArray() << QString();
        QTest::newRow("every nibble")
            << QByteArray("\x01\x23\x45\x67\x89\xAB\xCD\xEF\xFF", 9) << QStringLiteral("0123456789abcdefff");
    }

    void testHexString()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(PDFCrypto::hexString(bytes), text);
    }

    void testErrorTexts_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("tooLarge") << int(ProtectError::tooLarge) << QStringLiteral("Ce PDF dépasse 50 Mo.");
        QTest::newRow("notPDF") << int(ProtectError::notPDF)
                                << QStringLiteral("Ce fichier n'est pas un PDF valide.");
        QTest::newRow("unreadable") << int(ProtectError::unreadable)
                                    << QStringLiteral("Impossible de lire ce fichier.");
        QTest::newRow("randomFailed") << int(ProtectError::randomFailed)
                                      << QStringLiteral("Le générateur aléatoire du système a échoué.");
    }

    void testErrorTexts()
    {
        QFETCH(int, kind);
        QFETCH(QString, text);
        const ProtectError error{ProtectError::Case(kind)};
        QCOMPARE(error.errorDescription(), text);
        // The member and the free function must give the same text.
        QCOMPARE(describeError(error), text);
    }
};

// Nothing here draws widgets, so no GUI application is needed.
QTEST_GUILESS_MAIN(TestPDFCrypto)
#include "TestPDFCrypto.moc"
