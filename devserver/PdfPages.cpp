#include "PdfPages.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QPdfDocument>

#include <mutex>

namespace devserver::pdf {

namespace {

std::mutex engineMutex;

// Opens the PDF from memory: the QBuffer and the document live on the caller's stack,
// so no file with the plaintext is ever written for this.
template <typename Use>
auto withDocument(const std::string& pdf, Use use) -> decltype(use(std::declval<QPdfDocument&>()))
{
    std::lock_guard lock(engineMutex);
    QByteArray bytes = QByteArray::fromRawData(pdf.data(), static_cast<qsizetype>(pdf.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument document;
    document.load(&buffer);
    if (document.status() != QPdfDocument::Status::Ready || document.pageCount() < 1)
        return {};
    auto result = use(document);
    document.close();
    return result;
}

} // namespace

std::optional<int> pageCount(const std::string& pdf)
{
    return withDocument(pdf, [](QPdfDocument& document) -> std::optional<int> {
        return document.pageCount();
    });
}

std::optional<std::string> renderPng(const std::string& pdf, int page)
{
    return withDocument(pdf, [page](QPdfDocument& document) -> std::optional<std::string> {
        if (page < 1 || page > document.pageCount())
            return std::nullopt;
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
        return png.toStdString();
    });
}

} // namespace devserver::pdf
