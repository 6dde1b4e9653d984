// quorvelle-pdf-preview: reads the page count and the first page's thumbnail of a PDF, for
// the file header of a quick-protect panel. PDF parsers can be made to loop for ever or to
// eat memory by a crafted file, so the programs never parse a user's PDF themselves: they
// start this one for each file, and kill it when it runs over its time.
//
//   quorvelle-pdf-preview <file> <size>
//
// Bounds itself before it touches the file: CPU time, address space (except in
// AddressSanitizer builds, whose shadow memory reserves terabytes of it), no core file.
// Writes the answer on standard output (FilePreviewAnswer) and exits with status 0; any
// other status means no answer.

#include "protection/FilePreviewAnswer.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPdfDocument>

#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool boundAddressSpace = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool boundAddressSpace = false;
#else
constexpr bool boundAddressSpace = true;
#endif
#else
constexpr bool boundAddressSpace = true;
#endif

bool setLimit(int resource, rlim_t value) {
    const rlimit limit{value, value};
    return ::setrlimit(resource, &limit) == 0;
}

// The first page drawn on white within size × size, its proportions kept; none when it has
// no size.
QImage firstPage(QPdfDocument& document, int size) {
    const QSize target = document.pagePointSize(0).scaled(size, size, Qt::KeepAspectRatio).toSize();
    if (target.isEmpty())
        return {};
    // Pages come back transparent where they have no background of their own.
    const QImage page = document.render(0, target);
    QImage image(target, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.drawImage(0, 0, page);
    painter.end();
    return image;
}

} // namespace

int main(int argc, char* argv[]) {
    if (!setLimit(RLIMIT_CPU, FilePreviewAnswer::cpuSeconds) || !setLimit(RLIMIT_CORE, 0) ||
        (boundAddressSpace && !setLimit(RLIMIT_AS, FilePreviewAnswer::addressSpaceBytes)))
        return 2;

    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3)
        return 2;
    bool sizeRead = false;
    const int size = arguments.at(2).toInt(&sizeRead);
    if (!sizeRead || size < 1 || size > FilePreviewAnswer::largestSize)
        return 2;

    FilePreviewAnswer answer;
    QPdfDocument document;
    if (document.load(arguments.at(1)) == QPdfDocument::Error::None && document.pageCount() > 0) {
        answer.pageCount = document.pageCount();
        answer.thumbnail = firstPage(document, size);
    }

    QFile output;
    if (!output.open(stdout, QIODevice::WriteOnly) || output.write(answer.encode()) < 0 ||
        !output.flush())
        return 3;
    return 0;
}
