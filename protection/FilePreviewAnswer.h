#pragma once

#include <QByteArray>
#include <QImage>

#include <optional>
#include <sys/resource.h>

// What quorvelle-pdf-preview answers about one file, and how it travels on the helper's
// standard output: "QPV1", the page count, the thumbnail's width and height (0 and 0 for
// none), then its pixels, row by row, as 32-bit premultiplied ARGB in the machine's order.
// The reading side trusts nothing: it takes only an answer of exactly that shape, with a
// thumbnail no larger than it asked for. Plain value; any thread.
struct FilePreviewAnswer {
    // The bounds that the helper sets on itself before it opens the file.
    static constexpr rlim_t cpuSeconds = 10;
    static constexpr rlim_t addressSpaceBytes = rlim_t(1) << 30;
    // The largest thumbnail side that may be asked for.
    static constexpr int largestSize = 1024;

    // 0 when the file does not open as a PDF or has no page.
    int pageCount = 0;
    // The first page on white, or a null image for none.
    QImage thumbnail;

    QByteArray encode() const;
    // None unless bytes are one whole answer with a thumbnail within size × size.
    static std::optional<FilePreviewAnswer> decode(const QByteArray& bytes, int size);
    // The longest answer that a thumbnail of size × size can give.
    static qsizetype largestEncoding(int size);
};
