/*
 * Builds the quick-protect header by running the preview helper as a child process and awaiting it
 * through QCoro, so the event loop keeps running. readPdf starts the helper with the path and
 * size, collects its output up to the longest possible answer and decodes it. thumbnail and read
 * both fall back to the desktop icon when no image comes back, and read uses the page count from
 * the same run for the detail text.
 */
#include "protection/FilePreviewReader.h"

#include "protection/FilePreviewAnswer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QIcon>
#include <QLocale>
#include <QProcess>
#include <QStringList>

#include <QCoroProcess>

#include <csignal>
#include <memory>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

const QString helperName = QStringLiteral("quorvelle-pdf-preview");
constexpr int headerThumbnailSize = 88;
// After the kill: how long reaping the helper may take before the process object gives up
// waiting (it then still reaps it when destroyed).
constexpr std::chrono::milliseconds reapLimit{2000};

// The byte count as the desktop writes file sizes: decimal units, more digits for larger
// units ("512 ko", "4,2 Mo", "1,25 Go").
QString fileSizeText(qint64 size) {
    // Decimal places grow with the unit: 512 000 bytes are shown with none, 4 200 000 with one, 1
    // 250 000 000 with two.
    int precision = 0;
    if (size >= 1'000'000'000)
        precision = 2;
    else if (size >= 1'000'000)
        precision = 1;
    return QLocale().formattedDataSize(size, precision, QLocale::DataSizeSIFormat);
}

} // namespace

namespace FilePreviewReader {

QString helperProgram() {
    const QDir here(QCoreApplication::applicationDirPath());
    const QString beside = here.filePath(helperName);
    if (QFileInfo(beside).isExecutable())
        return beside;
    // cleanPath folds the .. away: a program in /opt/x/bin looks for
    // /opt/x/libexec/quorvelle/quorvelle-pdf-preview.
    return QDir::cleanPath(here.filePath(QStringLiteral("../libexec/quorvelle/") + helperName));
}

QCoro::Task<std::optional<PdfFirstPage>> readPdf(QString path, int size, QString program,
                                                 std::chrono::milliseconds limit) {
    if (size < 1 || size > FilePreviewAnswer::largestSize)
        co_return std::nullopt;

    // Declared before the process, which is destroyed first: its signals touch these.
    QByteArray output;
    const qsizetype outputLimit = FilePreviewAnswer::largestEncoding(size);
    auto helper = std::make_unique<QProcess>();
    QProcess* process = helper.get();
    process->setProgram(program);
    process->setArguments({path, QString::number(size)});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    const pid_t parent = ::getpid();
    process->setChildProcessModifier([parent] {
        // The helper dies with the program that waits for it, also when that one is killed.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent's pid was taken before the fork; if the parent died before prctl, the death
        // signal would never come, so a child that sees another parent exits at once.
        if (::getppid() != parent)
            ::_exit(127);
    });
    QObject::connect(process, &QProcess::readyReadStandardOutput, process,
                     [&output, outputLimit, process] {
                         // The output is read as the helper writes it, so a large answer does not
                         // fill the pipe and stall the helper.
                         output += process->readAllStandardOutput();
                         // More than any answer can hold: not an answer.
                         if (output.size() > outputLimit)
                             process->kill();
                     });

    process->start(QIODevice::ReadOnly);
    // Suspends this coroutine instead of blocking; false means the limit passed before the helper
    // ended.
    const bool finished = co_await qCoro(process).waitForFinished(limit);
    if (!finished) {
        // kill sends SIGKILL; the short second wait reaps the helper so that no zombie is left
        // when the task ends.
        process->kill();
        if (process->state() != QProcess::NotRunning)
            co_await qCoro(process).waitForFinished(reapLimit);
        co_return std::nullopt;
    }
    // Takes whatever was still buffered when the helper exited.
    output += process->readAllStandardOutput();
    // A helper killed for writing too much ends with a crash exit and is refused here, as is any
    // nonzero exit code.
    if (process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0 ||
        output.size() > outputLimit)
        co_return std::nullopt;
    const std::optional<FilePreviewAnswer> answer = FilePreviewAnswer::decode(output, size);
    if (!answer || answer->pageCount < 1)
        co_return std::nullopt;
    co_return PdfFirstPage{answer->pageCount, answer->thumbnail};
}

QImage fileIcon(const QString& path, int size) {
    const QIcon icon = QFileIconProvider().icon(QFileInfo(path));
    return icon.pixmap(size, size).toImage();
}

QString fileDetail(int pageCount, const QString& path) {
    QStringList pieces;
    if (pageCount >= 1)
        pieces.append(pageCount == 1 ? QStringLiteral("1 page")
                                     : QString::number(pageCount) + QStringLiteral(" pages"));
    const QFileInfo info(path);
    if (info.exists())
        pieces.append(fileSizeText(info.size()));
    return pieces.join(QStringLiteral(" · "));
}

QCoro::Task<std::optional<QImage>> thumbnail(QUrl fileURL, int size, QString program,
                                             std::chrono::milliseconds limit) {
    const QString path = fileURL.toLocalFile();
    const std::optional<PdfFirstPage> pdf = co_await readPdf(path, size, program, limit);
    // A PDF with pages but a null thumbnail (a page with no size) falls back to the icon, as a
    // file that is not a PDF does.
    if (pdf && !pdf->thumbnail.isNull())
        co_return pdf->thumbnail;
    const QImage icon = fileIcon(path, size);
    if (icon.isNull())
        co_return std::nullopt;
    co_return icon;
}

QCoro::Task<FilePreview> read(QUrl fileURL, QString program, std::chrono::milliseconds limit) {
    const QString path = fileURL.toLocalFile();
    const std::optional<PdfFirstPage> pdf =
        co_await readPdf(path, headerThumbnailSize, program, limit);
    FilePreview preview;
    if (pdf && !pdf->thumbnail.isNull()) {
        preview.thumbnail = pdf->thumbnail;
    } else if (const QImage icon = fileIcon(path, headerThumbnailSize); !icon.isNull()) {
        preview.thumbnail = icon;
    }
    // The page count is kept even when the thumbnail is the icon.
    preview.detail = fileDetail(pdf ? pdf->pageCount : 0, path);
    co_return preview;
}

} // namespace FilePreviewReader

QCoro::Task<std::optional<QImage>> fileThumbnail(QUrl fileURL, int size) {
    return FilePreviewReader::thumbnail(std::move(fileURL), size,
                                        FilePreviewReader::helperProgram(),
                                        FilePreviewReader::defaultTimeLimit);
}

QCoro::Task<FilePreview> readFilePreview(QUrl fileURL) {
    return FilePreviewReader::read(std::move(fileURL), FilePreviewReader::helperProgram(),
                                   FilePreviewReader::defaultTimeLimit);
}
