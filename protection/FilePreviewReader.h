#pragma once

#include "protection/FilePreview.h"

#include <QCoroTask>
#include <QImage>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

// The file header of a quick-protect panel: the first page's thumbnail and the page count
// of a PDF, with the desktop's file icon and the file's size.
//
// A user's PDF is never parsed in this process: a crafted file can keep a PDF parser busy
// for ever (a page tree that contains itself) or make it eat memory, and a thread cannot be
// stopped. Each read starts the helper quorvelle-pdf-preview, which bounds its own CPU time
// and memory, and waits for it without blocking the event loop. A helper that runs over
// the time limit is killed; one that fails, is killed or answers nonsense gives what a file
// that does not open as a PDF gives: the file's icon and its size alone. No helper outlives
// the read: it is killed and reaped on every way out (and dies with this process).
//
// Needs a QApplication (the file icons); main thread.
namespace FilePreviewReader {

inline constexpr std::chrono::milliseconds defaultTimeLimit{5000};

// The helper: next to the running program, else in ../libexec/quorvelle.
QString helperProgram();

// What the helper read of a PDF: its page count (at least 1) and the first page drawn on
// white within size × size, its proportions kept (a null image when the page has no size).
struct PdfFirstPage {
    int pageCount = 0;
    QImage thumbnail;
};

// The PDF's first page and page count, read by the helper within limit; none when the file
// does not open as a PDF with pages, or the helper failed or ran over.
QCoro::Task<std::optional<PdfFirstPage>> readPdf(QString path, int size, QString program,
                                                 std::chrono::milliseconds limit);

// The desktop's icon for the file's type at size × size; a null image when there is none.
QImage fileIcon(const QString& path, int size);

// The detail of the header: "1 page" or "<n> pages" when pageCount is at least 1, and the
// file's size in the user's locale (in 1000s: "ko", "Mo") when it can be read, joined
// with " · "; either may be missing.
QString fileDetail(int pageCount, const QString& path);

} // namespace FilePreviewReader

namespace FilePreviewReader {

// readFilePreview with this helper program and time limit.
QCoro::Task<FilePreview> read(QUrl fileURL, QString program, std::chrono::milliseconds limit);
// fileThumbnail with this helper program and time limit.
QCoro::Task<std::optional<QImage>> thumbnail(QUrl fileURL, int size, QString program,
                                             std::chrono::milliseconds limit);

} // namespace FilePreviewReader

// The first page of the PDF at size × size, else the file's icon; none when neither can be
// had.
QCoro::Task<std::optional<QImage>> fileThumbnail(QUrl fileURL, int size);

// The thumbnail at 88 and the detail, for QuickProtectModel::create, from one run of the
// helper.
QCoro::Task<FilePreview> readFilePreview(QUrl fileURL);
