#include "protection/FilePreviewReader.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QIcon>
#include <QLocale>
#include <QPainter>
#include <QPdfDocument>
#include <QStringList>

namespace {

// The byte count as the desktop writes file sizes: decimal units, more digits for larger
// units ("512 ko", "4,2 Mo", "1,25 Go").
QString fileSizeText(qint64 size)
{
    int precision = 0;
    if (size >= 1'000'000'000)
        precision = 2;
    else if (size >= 1'000'000)
        precision = 1;
    return QLocale().formattedDataSize(size, precision, QLocale::DataSizeSIFormat);
}

} // namespace

std::optional<QImage> fileThumbnail(const QUrl& fileURL, int size)
{
    const QString path = fileURL.toLocalFile();
    QPdfDocument document;
    if (document.load(path) == QPdfDocument::Error::None && document.pageCount() > 0) {
        const QSize target =
            document.pagePointSize(0).scaled(size, size, Qt::KeepAspectRatio).toSize();
        if (!target.isEmpty()) {
            // Pages come back transparent where they have no background of their own.
            const QImage page = document.render(0, target);
            QImage image(target, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            QPainter painter(&image);
            painter.drawImage(0, 0, page);
            painter.end();
            return image;
        }
    }
    const QIcon icon = QFileIconProvider().icon(QFileInfo(path));
    const QImage image = icon.pixmap(size, size).toImage();
    if (image.isNull())
        return std::nullopt;
    return image;
}

QString fileDetail(const QUrl& fileURL)
{
    const QString path = fileURL.toLocalFile();
    QStringList pieces;
    QPdfDocument document;
    if (document.load(path) == QPdfDocument::Error::None && document.pageCount() > 0) {
        const int pages = document.pageCount();
        pieces.append(pages == 1 ? QStringLiteral("1 page")
                                 : QString::number(pages) + QStringLiteral(" pages"));
    }
    const QFileInfo info(path);
    if (info.exists())
        pieces.append(fileSizeText(info.size()));
    return pieces.join(QStringLiteral(" · "));
}

FilePreview readFilePreview(const QUrl& fileURL)
{
    FilePreview preview;
    if (const std::optional<QImage> thumbnail = fileThumbnail(fileURL, 88))
        preview.thumbnail = *thumbnail;
    preview.detail = fileDetail(fileURL);
    return preview;
}
