// quorvelle-devserver-pdf: reads one decrypted PDF on standard input and either counts its
// pages ("count": the number in decimal on standard output) or renders one page ("render
// N": a PNG on standard output). The server starts it for each such job and kills it when
// it runs too long: a hostile file can make the PDF engine loop forever or eat memory,
// and only a process can be stopped. Exit status 0: done; 3: not a PDF that opens, or no
// such page; anything else: failed.

#include "WriteAll.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QPdfDocument>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

constexpr int notReadable = 3;
constexpr int failed = 4;
// The largest sealed document, and not a byte more.
constexpr std::size_t largestInput = 52'428'800;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool addressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool addressSanitizer = true;
#else
constexpr bool addressSanitizer = false;
#endif
#else
constexpr bool addressSanitizer = false;
#endif

void limitMemory() {
    // AddressSanitizer reserves terabytes of address space for its shadow memory before
    // main: any address-space limit would make every later allocation fail.
    if (addressSanitizer)
        return;
    constexpr rlim_t addressSpace = rlim_t(1536) * 1024 * 1024;
    const rlimit limit{addressSpace, addressSpace};
    setrlimit(RLIMIT_AS, &limit);
}

// The PDF as one block of bytes. A file (a stored document, or the server's in-memory
// file) is mapped: no copy, and no fresh memory to fill, which costs seconds when many
// helpers run at once. Anything else is read to its end.
std::optional<QByteArray> readInput() {
    struct stat info {};
    if (::fstat(STDIN_FILENO, &info) == 0 && S_ISREG(info.st_mode)) {
        if (std::size_t(info.st_size) > largestInput)
            return std::nullopt;
        if (info.st_size == 0)
            return QByteArray();
        // Never unmapped: the process ends with the job.
        const void* mapped =
            ::mmap(nullptr, std::size_t(info.st_size), PROT_READ, MAP_PRIVATE, STDIN_FILENO, 0);
        if (mapped != MAP_FAILED)
            return QByteArray::fromRawData(static_cast<const char*>(mapped),
                                           qsizetype(info.st_size));
    }
    QByteArray bytes;
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return bytes;
        if (std::size_t(bytes.size()) + std::size_t(got) > largestInput)
            return std::nullopt;
        bytes.append(chunk, got);
    }
}

bool writeAll(const QByteArray& bytes) {
    return ::writeAll(STDOUT_FILENO, bytes.constData(), std::size_t(bytes.size()));
}

// About 144 dots per inch, at most 2000 pixels on the long side, painted onto white.
std::optional<QByteArray> renderPng(QPdfDocument& document, int page) {
    // Keep the page's aspect ratio: render() stretches to whatever size it is given.
    QSizeF size = document.pagePointSize(page - 1) * 2.0;
    if (size.isEmpty())
        return std::nullopt;
    if (size.width() > 2000 || size.height() > 2000)
        size = size.scaled(2000, 2000, Qt::KeepAspectRatio);
    const QImage rendered = document.render(page - 1, size.toSize());
    if (rendered.isNull())
        return std::nullopt;
    // Pages come back transparent.
    QImage onWhite(rendered.size(), QImage::Format_RGB32);
    onWhite.fill(Qt::white);
    QPainter painter(&onWhite);
    painter.drawImage(0, 0, rendered);
    painter.end();
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    if (!onWhite.save(&out, "PNG"))
        return std::nullopt;
    return png;
}

int run(int argc, char* argv[]) {
    const bool count = argc == 2 && std::strcmp(argv[1], "count") == 0;
    const bool render = argc == 3 && std::strcmp(argv[1], "render") == 0;
    if (!count && !render)
        return failed;
    int page = 0;
    if (render) {
        char* end = nullptr;
        const long asked = std::strtol(argv[2], &end, 10);
        if (*end != '\0' || asked < 1 || asked > 999999)
            return failed;
        page = int(asked);
    }

    std::optional<QByteArray> pdf = readInput();
    if (!pdf)
        return failed;
    QBuffer buffer(&*pdf);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument document;
    document.load(&buffer);
    if (document.status() != QPdfDocument::Status::Ready || document.pageCount() < 1)
        return notReadable;
    if (count)
        return writeAll(QByteArray::number(document.pageCount())) ? 0 : failed;
    if (page > document.pageCount())
        return notReadable;
    const std::optional<QByteArray> png = renderPng(document, page);
    if (!png)
        return failed;
    return writeAll(*png) ? 0 : failed;
}

} // namespace

int main(int argc, char* argv[]) {
    limitMemory();
    // Leave without running destructors or exit handlers: the answer is written, and the
    // process is thrown away.
    std::_Exit(run(argc, argv));
}
