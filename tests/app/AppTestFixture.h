/*
 * Builds, for widget tests, a fake HTTP server, a session store on a fake keychain and a temporary
 * folder, a fake clock, and AppModels on them. Members are built in the order declared, so the
 * store is made after the secrets and folder it refers to. The destructor stops replies still
 * running on APIClient's shared URL session before the fake server goes.
 */
#pragma once

#include "model/AppModel.h"
#include "core/APIClient.h"
#include "core/SessionStore.h"
#include "core/UrlSession.h"

#include "FakeContinuousClock.h"
#include "FakeHttpServer.h"
#include "FakeSecretStore.h"
#include "ServiceFixture.h"

#include <QAbstractButton>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>

// What the widget tests of the application share: a fake server, a session store on an
// in-memory keychain and a temporary group folder, and models built on them.
struct AppTestFixture {
    std::unique_ptr<FakeHttpServer> server = std::make_unique<FakeHttpServer>();
    std::unique_ptr<QTemporaryDir> containers = std::make_unique<QTemporaryDir>();
    std::unique_ptr<FakeSecretStore> secrets = std::make_unique<FakeSecretStore>();
    std::unique_ptr<SessionStore> store = std::make_unique<SessionStore>(
        *secrets, [] { return QStringLiteral("group.test"); }, containers->path());
    std::unique_ptr<FakeContinuousClock> clock = std::make_unique<FakeContinuousClock>();

    static Session alice()
    {
        return sampleSession(QStringLiteral("tok-alice"), QStringLiteral("alice@exemple.fr"),
                             QStringLiteral("Alice Martin"));
    }

    // For example, authJson("tok-a") gives {"token":"tok-a","user":{...}}, with the same user as
    // alice().
    static QByteArray authJson(const QString& token = QStringLiteral("tok-new"))
    {
        return QStringLiteral(R"({"token":"%1","user":{"id":"u1","email":"alice@exemple.fr",)"
                              R"("name":"Alice Martin"}})")
            .arg(token)
            .toUtf8();
    }

    static QByteArray errorJson(const QString& text)
    {
        return QJsonDocument(QJsonObject{{QStringLiteral("error"), text}}).toJson(QJsonDocument::Compact);
    }

    static QJsonObject bodyOf(const RecordedRequest& request)
    {
        return QJsonDocument::fromJson(request.body).object();
    }

    std::unique_ptr<AppModel> makeModel() const
    {
        return std::make_unique<AppModel>(*store, server->baseUrl(), *clock);
    }

    std::unique_ptr<AppModel> signedInModel() const
    {
        // Saved before the model is built, so the model finds alice's session in the store when it
        // is constructed.
        store->save(alice());
        return makeModel();
    }

    ~AppTestFixture()
    {
        // The manager is shared by every test, so a reply left running here would stay its child
        // into the next test.
        for (QNetworkReply* reply : APIClient::urlSession().manager().findChildren<QNetworkReply*>()) {
            if (reply->isRunning())
                reply->abort();
        }
        // Drops kept connections, so a later test does not reuse one opened to this fixture's
        // server.
        APIClient::urlSession().manager().clearConnectionCache();
    }
};

template <typename T = QWidget>
T* child(QObject* parent, const QString& name)
{
    // Searches recursively; null when no descendant of type T has that object name.
    return parent->findChild<T*>(name);
}
