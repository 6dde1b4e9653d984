// Sealing a 50 MiB PDF, measured three ways in one run, with the ratios that matter:
//   (a) the AES-256-GCM loop over 50 MiB already in memory, beside `openssl speed -evp
//       aes-256-gcm` at 16 KiB blocks (goal: at least 0.9 of OpenSSL's own throughput);
//   (b) PDFCrypto::prepare of a 50 MiB file, whole (open, read, checks, blob, seal),
//       against (a) (goal: at most 1.5 times), in a fresh process whose peak memory is
//       at most 2.2 times the file.
//
// Usage: BenchSealing [rounds]. The program starts itself again with --prepare to measure
// (b), so that the peak memory is that of prepare alone.

#include "protection/AesGcm.h"
#include "protection/PDFCrypto.h"
#include "protection/PageBuffer.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUrl>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr qint64 fileSize = PDFCrypto::largestFileSize;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

template <typename F>
double fastest(int rounds, F&& run)
{
    double best = 1e9;
    for (int round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        run();
        best = std::min(best, secondsSince(start));
    }
    return best;
}

long peakResidentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Writes the file in 1 MiB pieces, so that this process never holds it whole.
bool writeInputFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray piece(1 << 20, Qt::Uninitialized);
    QRandomGenerator generator(42);
    qint64 written = 0;
    while (written < fileSize) {
        generator.fillRange(reinterpret_cast<quint32*>(piece.data()), piece.size() / 4);
        if (written == 0)
            piece.replace(0, 9, "%PDF-1.7\n");
        const qint64 count = std::min<qint64>(piece.size(), fileSize - written);
        if (file.write(piece.constData(), count) != count)
            return false;
        written += count;
    }
    return true;
}

// (b), in the child: the fastest prepare, and the peak memory.
int measurePrepare(const QString& path, int rounds)
{
    const QUrl url = QUrl::fromLocalFile(path);
    qint64 sealedSize = 0;
    const double seconds = fastest(rounds, [&] {
        const PDFCrypto::Prepared prepared = PDFCrypto::prepare(url);
        sealedSize = prepared.sealed.blob.size();
    });
    if (sealedSize != fileSize + 16)
        return 1;
    std::printf("%.6f %ld\n", seconds, peakResidentKiB());
    return 0;
}

// OpenSSL's own AES-256-GCM throughput at 16 KiB blocks, in bytes per second.
double opensslThroughput()
{
    QProcess process;
    process.start(QStringLiteral("openssl"),
                  {QStringLiteral("speed"), QStringLiteral("-evp"), QStringLiteral("aes-256-gcm"),
                   QStringLiteral("-bytes"), QStringLiteral("16384"), QStringLiteral("-seconds"),
                   QStringLiteral("3"), QStringLiteral("-mr")});
    if (!process.waitForFinished(60'000))
        return 0;
    // Machine-readable result line: "+F:<n>:<cipher>:<bytes per second>".
    for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
        if (line.startsWith("+F:"))
            return line.split(':').last().toDouble();
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() >= 4 && arguments.at(1) == u"--prepare")
        return measurePrepare(arguments.at(2), arguments.at(3).toInt());
    const int rounds = arguments.size() >= 2 ? std::max(1, arguments.at(1).toInt()) : 10;

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("input.pdf"));
    if (!dir.isValid() || !writeInputFile(path)) {
        std::fprintf(stderr, "cannot write the input file\n");
        return 1;
    }

    // (b) first, in a fresh process, before this one holds any large buffer.
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--prepare"), path, QString::number(rounds)});
    if (!child.waitForFinished(300'000) || child.exitCode() != 0) {
        std::fprintf(stderr, "the prepare measurement failed\n");
        return 1;
    }
    const QList<QByteArray> reply = child.readAllStandardOutput().trimmed().split(' ');
    const double prepareSeconds = reply.value(0).toDouble();
    const double prepareKiB = reply.value(1).toDouble();

    // (a) the cipher loop over the file's bytes in memory, into a buffer made once.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray plaintext = file.readAll();
    PageBuffer output(std::size_t(plaintext.size()));
    std::fill_n(output.data(), output.size(), std::byte{0});
    std::array<std::byte, AesGcm::keyLength> key{};
    std::array<std::byte, AesGcm::ivLength> iv{};
    PDFCrypto::randomBytes(key.data(), key.size());
    PDFCrypto::randomBytes(iv.data(), iv.size());
    const std::span<const std::byte> input(reinterpret_cast<const std::byte*>(plaintext.constData()),
                                           std::size_t(plaintext.size()));
    const double loopSeconds =
        fastest(rounds, [&] { AesGcm::encrypt(key, iv, input, output.data()); });

    // For the record: seal() over the same bytes, its fresh blob included.
    const double sealSeconds = fastest(rounds, [&] { PDFCrypto::seal(plaintext); });

    const double openssl = opensslThroughput();
    const double loopThroughput = double(fileSize) / loopSeconds;
    const double mebibyte = 1024.0 * 1024.0;

    std::printf("file: %lld bytes, fastest of %d rounds\n", static_cast<long long>(fileSize), rounds);
    std::printf("openssl speed aes-256-gcm 16 KiB: %8.1f MiB/s\n", openssl / mebibyte);
    std::printf("(a) cipher loop, 50 MiB in memory: %8.2f ms  %8.1f MiB/s\n", loopSeconds * 1000,
                loopThroughput / mebibyte);
    std::printf("    seal() with its fresh blob:     %8.2f ms\n", sealSeconds * 1000);
    std::printf("(b) prepare of the file, whole:     %8.2f ms, peak memory %.1f MiB\n",
                prepareSeconds * 1000, prepareKiB / 1024);
    std::printf("ratio (a) / openssl throughput: %.2f (goal >= 0.90)\n",
                openssl > 0 ? loopThroughput / openssl : 0.0);
    std::printf("ratio (b) / (a) time:           %.2f (goal <= 1.50)\n", prepareSeconds / loopSeconds);
    std::printf("ratio peak memory / file:       %.2f (goal <= 2.20)\n",
                prepareKiB * 1024 / double(fileSize));
    return 0;
}
