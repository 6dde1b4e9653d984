// A real keyring daemon that cannot take an item without its user: gnome-keyring with no
// login keyring (no default collection), on a bus of the test's own, with a display where
// its prompt would show. Creating the collection would prompt; the store never opens that
// prompt nor waits on one: an add is refused at once as by a keychain that cannot be used,
// and the session goes to the fallback file. Needs a display (label "gui").

#include "core/SessionStore.h"
#include "platform/LibsecretSecretStore.h"

#include "KeyringControl.h"
#include "PrivateKeyring.h"
#include "SessionStoreTesting.h"
#include "TimeOutWatch.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString testGroup = QStringLiteral("test.quorvelle.locked");

} // namespace

class TestLibsecretSecretStoreLockedKeyring : public QObject {
    Q_OBJECT

    QTemporaryDir home;
    std::unique_ptr<PrivateBus> bus;
    std::unique_ptr<keyring::PrompterWatch> prompter;

private Q_SLOTS:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("Needs a display, where the keyring's prompt would show");
        QVERIFY(home.isValid());
        // The keyring daemon that the bus starts keeps its files in the test's folder.
        bus = std::make_unique<PrivateBus>(privateServiceEnvironment(home.path()));
        QVERIFY2(!bus->address().isEmpty(), "dbus-daemon is needed");
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus->address());
        prompter = std::make_unique<keyring::PrompterWatch>();
        // The daemon's start is not the store's time.
        QVERIFY(
            QDBusConnection::sessionBus().interface()->startService(keyring::service).isValid());
    }

    void cleanupTestCase() {
        prompter.reset();
        bus.reset();
    }

    void cleanup() { QCOMPARE(prompter->starts(), 0); }

    void saveEndsInTheFallbackFile() {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        LibsecretSecretStore secrets;
        TimeOutWatch watch(secrets);
        const SessionStore store(
            watch, [] { return testGroup; }, root.path());

        // Refused, not left waiting on a prompt until the time limit.
        store.save(sampleSession(QStringLiteral("a")));
        QCOMPARE(watch.timedOutCalls(), 0);

        const QString file = root.path() + u'/' + testGroup + QStringLiteral("/session.json");
        QCOMPARE(modeOf(file), 0600);

        const std::optional<Session> loaded = store.load();
        QVERIFY(loaded && *loaded == sampleSession(QStringLiteral("a")));
    }

    // The application reads the store at each activation: every load gives the file's
    // session at once, and the file stays while there is no collection to move it into.
    void fallbackSessionLoadsAtOnce() {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString file = root.path() + u'/' + testGroup + QStringLiteral("/session.json");
        QVERIFY(QDir().mkpath(QFileInfo(file).path()));
        QFile written(file);
        QVERIFY(written.open(QIODevice::WriteOnly));
        written.write(sampleSession(QStringLiteral("a")).toJsonBytes());
        written.close();

        LibsecretSecretStore secrets;
        TimeOutWatch watch(secrets);
        const SessionStore store(
            watch, [] { return testGroup; }, root.path());
        for (int activation = 0; activation < 4; ++activation) {
            const std::optional<Session> loaded = store.load();
            QVERIFY(loaded && *loaded == sampleSession(QStringLiteral("a")));
            QCOMPARE(watch.timedOutCalls(), 0);
        }
        QVERIFY(QFile::exists(file));
    }
};

QTEST_GUILESS_MAIN(TestLibsecretSecretStoreLockedKeyring)
#include "TestLibsecretSecretStoreLockedKeyring.moc"
