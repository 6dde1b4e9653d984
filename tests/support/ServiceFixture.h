#pragma once

#include "core/APIClient.h"
#include "core/SessionStore.h"
#include "core/UrlSession.h"

#include "FakeClipboard.h"
#include "FakeHttpServer.h"
#include "FakeSecretStore.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <optional>

// Header-only on purpose: testsupport does not link core, and only tests that already
// link core include this file.

// A signed-in session with the given token and user; by default Marie's.
inline Session sampleSession(const QString& token = QStringLiteral("tok-123"),
                             const QString& email = QStringLiteral("marie@example.com"),
                             const QString& name = QStringLiteral("Marie"),
                             const QString& userId = QStringLiteral("u1"))
{
    return Session{.token = token,
                   .user = UserInfo{.id = userId, .email = email, .name = name, .plan = std::nullopt}};
}

// The services a signed-in test talks through: a temporary folder, the scripted loopback
// server, an in-memory keychain, a session store keeping its group container in the
// temporary folder, and an in-memory clipboard. The session given (sampleSession() unless
// told otherwise) is stored at once; std::nullopt leaves the store empty.
struct ServiceFixture {
    QTemporaryDir dir;
    FakeHttpServer server;
    FakeSecretStore secrets;
    SessionStore store{secrets, [] { return QStringLiteral("group.app.quorvelle.test"); },
                       dir.filePath(QStringLiteral("containers"))};
    FakeClipboard clipboard;

    explicit ServiceFixture(const std::optional<Session>& session = sampleSession())
    {
        if (session)
            store.save(*session);
    }

    ServiceFixture(const ServiceFixture&) = delete;
    ServiceFixture& operator=(const ServiceFixture&) = delete;

    // The process's URL session keeps connections to the server open; they are dropped
    // before the server goes so that no later test reaches a closed port through them.
    // TMPDIR and XDG_RUNTIME_DIR go back to what they were if useOwnTemporaryFolder()
    // changed them.
    ~ServiceFixture()
    {
        APIClient::urlSession().manager().clearConnectionCache();
        if (m_savedTmp)
            qputenv("TMPDIR", *m_savedTmp);
        if (m_savedRuntime && m_savedRuntime->isNull())
            qunsetenv("XDG_RUNTIME_DIR");
        else if (m_savedRuntime)
            qputenv("XDG_RUNTIME_DIR", *m_savedRuntime);
    }

    // The folder that useOwnTemporaryFolder() makes the process's temporary folder.
    QString temporaryFolder() const { return dir.filePath(QStringLiteral("tmp")); }

    // Makes temporaryFolder() (mode 0700) and points TMPDIR and XDG_RUNTIME_DIR at it until
    // the fixture goes, so that what the code under test stages in the user's temporary
    // directory can be looked at. False when the folder cannot be made.
    bool useOwnTemporaryFolder()
    {
        if (!QDir().mkpath(temporaryFolder())
            || !QFile::setPermissions(temporaryFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return false;
        if (!m_savedTmp)
            m_savedTmp = qgetenv("TMPDIR");
        if (!m_savedRuntime)
            m_savedRuntime = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR") ? qgetenv("XDG_RUNTIME_DIR") : QByteArray();
        qputenv("TMPDIR", QFile::encodeName(temporaryFolder()));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(temporaryFolder()));
        return true;
    }

private:
    std::optional<QByteArray> m_savedTmp;
    // A null array: XDG_RUNTIME_DIR was not set.
    std::optional<QByteArray> m_savedRuntime;
};
