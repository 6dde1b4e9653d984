/*
 * Writes and reads the helper's answer as bytes: a four-byte marker, three qint32 fields through
 * QDataStream (big-endian, its default), then the thumbnail's rows copied as they are at four
 * bytes a pixel. decode checks every field against the caller's size before it allocates anything,
 * and accepts only a buffer whose length matches the header exactly.
 */
#include "protection/FilePreviewAnswer.h"

#include <QDataStream>
#include <QIODevice>

#include <cstring>

namespace {

constexpr char magic[] = "QPV1";
constexpr qsizetype magicLength = sizeof magic - 1;
// The 4 marker bytes plus 12 for the three integers: 16.
constexpr qsizetype headerLength = magicLength + 3 * sizeof(qint32);

} // namespace

QByteArray FilePreviewAnswer::encode() const {
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.writeRawData(magic, int(magicLength));
    const QImage image = thumbnail.isNull()
                             ? QImage()
                             : thumbnail.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    stream << qint32(pageCount) << qint32(image.width()) << qint32(image.height());
    for (int y = 0; y < image.height(); ++y)
        stream.writeRawData(reinterpret_cast<const char*>(image.constScanLine(y)),
                            image.width() * 4);
    return bytes;
}

std::optional<FilePreviewAnswer> FilePreviewAnswer::decode(const QByteArray& bytes, int size) {
    if (bytes.size() < headerLength || !bytes.startsWith(magic))
        return std::nullopt;
    QDataStream stream(bytes);
    stream.skipRawData(int(magicLength));
    qint32 pageCount = 0;
    qint32 width = 0;
    qint32 height = 0;
    stream >> pageCount >> width >> height;
    if (stream.status() != QDataStream::Ok || pageCount < 0 || width < 0 || height < 0 ||
        width > size || height > size || (width == 0) != (height == 0))
        return std::nullopt;
    const qsizetype pixels = qsizetype(width) * height * 4;
    // Example: an 88 × 60 thumbnail needs exactly 16 + 88 × 60 × 4 = 21 136 bytes; anything
    // shorter or longer is refused.
    if (bytes.size() != headerLength + pixels)
        return std::nullopt;

    FilePreviewAnswer answer;
    answer.pageCount = pageCount;
    if (width > 0) {
        QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
        if (image.isNull())
            return std::nullopt;
        const char* row = bytes.constData() + headerLength;
        for (int y = 0; y < height; ++y, row += width * 4)
            std::memcpy(image.scanLine(y), row, size_t(width) * 4);
        answer.thumbnail = image;
    }
    return answer;
}

qsizetype FilePreviewAnswer::largestEncoding(int size) {
    return headerLength + qsizetype(size) * size * 4;
}
