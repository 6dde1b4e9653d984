#pragma once

#include "model/AppModel.h"

#include "AwaitTask.h"
#include "FakeContinuousClock.h"
#include "ServiceFixture.h"

#include <QByteArrayList>
#include <QLocale>
#include <QNetworkReply>
#include <QStringList>

#include <memory>

// What the library's tests share: a signed-in model over the fake server, and JSON for
// documents and links.
namespace LibraryFixture {

inline Session alice(const QString& name = QStringLiteral("Alice"))
{
    return sampleSession(QStringLiteral("tok-alice"), QStringLiteral("alice@exemple.fr"), name);
}

// One link object; expiresAt null for none.
inline QByteArray link(const QString& token, const QString& recipient, bool revoked = false,
                       const QString& expiresAt = {}, qint64 views = 0)
{
    return QStringLiteral(R"({"token":"%1","watermarkText":"%2","viewCount":%3,"isRevoked":%4,%5)"
                          R"("createdAt":"2024-05-01T10:05:00Z"})")
        .arg(token, recipient)
        .arg(views)
        .arg(revoked ? QStringLiteral("true") : QStringLiteral("false"),
             expiresAt.isEmpty() ? QString() : QStringLiteral(R"("expiresAt":"%1",)").arg(expiresAt))
        .toUtf8();
}

// One document object; links absent when shares is empty and withShares false.
inline QByteArray document(const QString& id, const QString& name,
                           const QString& status = QStringLiteral("active"),
                           const QByteArrayList& shares = {}, bool withShares = true,
                           const QString& createdAt = QStringLiteral("2025-03-01T10:20:30Z"),
                           qint64 pageCount = 3)
{
    QByteArray json = QStringLiteral(R"({"id":"%1","name":"%2","pageCount":%3,"status":"%4","createdAt":"%5")")
                          .arg(id, name)
                          .arg(pageCount)
                          .arg(status, createdAt)
                          .toUtf8();
    if (withShares)
        json += ",\"shares\":[" + shares.join(',') + "]";
    return json + "}";
}

inline QByteArray list(const QByteArrayList& documents)
{
    return "[" + documents.join(',') + "]";
}

inline DocumentItem item(const QByteArray& documentJson)
{
    return Json::decode<DocumentItem>(documentJson);
}

inline QStringList ids(const QList<DocumentItem>& documents)
{
    QStringList result;
    for (const DocumentItem& document : documents)
        result.append(document.id);
    return result;
}

// The signed-in services with the given session stored, the toast clock and the model on
// them.
struct Environment : ServiceFixture {
    FakeContinuousClock clock;
    std::unique_ptr<AppModel> model;

    explicit Environment(const Session& session = alice())
        : ServiceFixture(session)
    {
        model = std::make_unique<AppModel>(store, server.baseUrl(), clock);
    }

    // Transfers still under way are cut and the model goes before the services do.
    ~Environment()
    {
        for (QNetworkReply* reply : APIClient::urlSession().manager().findChildren<QNetworkReply*>()) {
            if (reply->isRunning())
                reply->abort();
        }
        model.reset();
    }

    // Puts these documents into the model through a forced load.
    void show(const QByteArrayList& documents)
    {
        server.enqueueJson(200, list(documents));
        awaitTask(model->loadDocuments(true));
    }
};

// French texts and dates in UTC, whatever the machine's settings; the test network
// state must not hold back requests to 127.0.0.1.
inline void prepareProcess()
{
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    APIClient::urlSession().setConnectivity(nullptr);
}

} // namespace LibraryFixture
