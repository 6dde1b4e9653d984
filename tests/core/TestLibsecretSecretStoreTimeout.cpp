// A Secret Service that never answers (a hung or stopped keyring daemon): every call is
// cut short by the watchdog. The test runs its own bus, on
// which a stopped helper owns org.freedesktop.secrets.

#include "core/SessionStore.h"
#include "platform/LibsecretSecretStore.h"

#include "PrivateBus.h"
#include "SessionStoreTesting.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

const QString testGroup = QStringLiteral("test.quorvelle.timeout");
constexpr auto shortLimit = 300ms;

const SecretStore::Attributes attributes{
    {QStringLiteral("service"), QStringLiteral("app.quorvelle.session")},
    {QStringLiteral("account"), QStringLiteral("default")},
    {QStringLiteral("accessGroup"), testGroup},
};

} // namespace

class TestLibsecretSecretStoreTimeout : public QObject {
    Q_OBJECT

    std::unique_ptr<PrivateBus> bus;
    QProcess service;

private Q_SLOTS:
    void initTestCase()
    {
        bus = std::make_unique<PrivateBus>();
        QVERIFY2(!bus->address().isEmpty(), "dbus-daemon is needed");
        // Before any use of the bus in this process: this bus is the session bus here.
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus->address());

        service.start(QStringLiteral(SESSION_STORE_HELPER), {QStringLiteral("hold-secret-service")});
        QVERIFY(service.waitForReadyRead(10000));
        QCOMPARE(service.readLine().trimmed(), QByteArray("ready"));
    }

    void cleanupTestCase()
    {
        service.kill();
        service.waitForFinished();
        bus.reset();
    }

    void callsEndAtTheTimeLimit()
    {
        LibsecretSecretStore secrets(shortLimit);
        QElapsedTimer timer;

        timer.start();
        QCOMPARE(secrets.add(attributes, QByteArray("x")), SecretStore::missingEntitlement);
        QVERIFY(timer.elapsed() >= shortLimit.count());
        QVERIFY(secrets.lastCallTimedOut());

        timer.restart();
        QVERIFY(!secrets.read(attributes));
        QVERIFY(timer.elapsed() >= shortLimit.count());
        QVERIFY(secrets.lastCallTimedOut());

        timer.restart();
        QCOMPARE(secrets.remove(attributes), SecretStore::missingEntitlement);
        QVERIFY(timer.elapsed() >= shortLimit.count());
        QVERIFY(secrets.lastCallTimedOut());

        // A call refused before it reaches the service did not run out of time.
        QCOMPARE(secrets.remove({{QStringLiteral("unknown"), QStringLiteral("x")}}),
                 LibsecretSecretStore::parameterError);
        QVERIFY(!secrets.lastCallTimedOut());
    }

    void defaultLimitEndsTheCall()
    {
        LibsecretSecretStore secrets;
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(secrets.add(attributes, QByteArray("x")), SecretStore::missingEntitlement);
        QVERIFY(timer.elapsed() >= LibsecretSecretStore::defaultTimeLimit.count());
    }

    // A save that the keychain never answers ends in the fallback file.
    void saveFallsBackToTheFile()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        LibsecretSecretStore secrets(shortLimit);
        const SessionStore store(secrets, [] { return testGroup; }, root.path());

        store.save(sampleSession(QStringLiteral("a")));
        const QString file = root.path() + u'/' + testGroup + QStringLiteral("/session.json");
        QCOMPARE(modeOf(file), 0600);

        const std::optional<Session> loaded = store.load();
        QVERIFY(loaded && *loaded == sampleSession(QStringLiteral("a")));
        QVERIFY(QFile::exists(file));
    }
};

QTEST_GUILESS_MAIN(TestLibsecretSecretStoreTimeout)
#include "TestLibsecretSecretStoreTimeout.moc"
