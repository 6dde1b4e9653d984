#pragma once

#include "LibraryFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkReply>

#include <algorithm>
#include <atomic>
#include <memory>

// What the tests of the document screens share: a signed-in model over the fake server,
// a fake clipboard and clock, JSON for documents, links and events, and small readers of
// what the widgets show.
namespace DocumentScreenFixture {

inline Session owner()
{
    return sampleSession(QStringLiteral("tok-owner"), QStringLiteral("owner@exemple.fr"), QStringLiteral("Owner"));
}

// A server date text for now plus seconds (negative in the past).
inline QString serverDate(qint64 secondsFromNow)
{
    return QDateTime::currentDateTimeUtc().addSecs(secondsFromNow).toString(Qt::ISODate);
}

inline QJsonObject link(const QString& token, const QString& recipient)
{
    return QJsonObject{{QStringLiteral("token"), token},
                       {QStringLiteral("watermarkText"), recipient},
                       {QStringLiteral("viewCount"), 0},
                       {QStringLiteral("isRevoked"), false},
                       {QStringLiteral("createdAt"), serverDate(-2 * 3600)}};
}

inline QByteArray toJson(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

inline QByteArray toJson(const QJsonArray& array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

inline QJsonObject document(const QString& id, const QString& name,
                            const QString& status = QStringLiteral("active"))
{
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("pageCount"), 3},
                       {QStringLiteral("status"), status},
                       {QStringLiteral("createdAt"), QStringLiteral("2024-05-01T10:00:00Z")}};
}

template <typename Record>
Record decode(const QJsonObject& object)
{
    return Json::decode<Record>(toJson(object));
}

// A PNG of the given size.
inline QByteArray png(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

inline FakeResponse heldReply(const std::shared_ptr<std::atomic_bool>& gate, int status, QByteArray body)
{
    FakeResponse response = FakeResponse::json(status, std::move(body));
    response.heldUntil = gate;
    return response;
}

// Transfers of the process's URL session still under way.
inline qsizetype transfersRunning()
{
    const auto replies = APIClient::urlSession().manager().findChildren<QNetworkReply*>();
    return std::count_if(replies.begin(), replies.end(),
                         [](const QNetworkReply* reply) { return reply->isRunning(); });
}

inline QByteArrayList requestLines(const QList<RecordedRequest>& requests)
{
    QByteArrayList result;
    for (const RecordedRequest& request : requests)
        result.append(request.method + ' ' + request.target);
    return result;
}

// The colour that a symbol label's pixmap is tinted with: its most opaque pixel.
inline QColor tintOf(const QLabel* label)
{
    const QImage image = label->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    QColor result;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (!result.isValid() || pixel.alpha() > result.alpha())
                result = pixel;
        }
    }
    return result;
}

// Equal colours up to the rounding of drawing (each channel and alpha within 2).
inline bool sameColor(const QColor& a, const QColor& b)
{
    const QColor x = a.toRgb();
    const QColor y = b.toRgb();
    return std::abs(x.red() - y.red()) <= 2 && std::abs(x.green() - y.green()) <= 2
        && std::abs(x.blue() - y.blue()) <= 2 && std::abs(x.alpha() - y.alpha()) <= 2;
}

inline QColor textColor(const QWidget* widget)
{
    return widget->palette().color(QPalette::WindowText);
}

// The library's environment (server, session store, clipboard, clock and model), signed in
// as the owner.
struct Environment : LibraryFixture::Environment {
    Environment()
        : LibraryFixture::Environment(owner())
    {
    }
};

using LibraryFixture::prepareProcess;

} // namespace DocumentScreenFixture
