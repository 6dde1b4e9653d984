// A real keyring daemon that cannot answer without its user: gnome-keyring with no login
// keyring, on a bus of the test's own, with a display where its prompt waits for ever. A
// plain cancellation does not end libsecret's store then; the call must still end at its
// time limit and the session go to the fallback file. Needs a display (label "gui").

#include "core/SessionStore.h"
#include "platform/LibsecretSecretStore.h"

#include "PrivateBus.h"
#include "SessionStoreTesting.h"

#include <QDir>
#include <QElapsedTimer>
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

private Q_SLOTS:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("Needs a display, where the keyring's prompt waits");
        QVERIFY(home.isValid());
        // The keyring daemon that the bus starts keeps its files in the test's folder.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                           home.path() + QStringLiteral("/config"));
        // A keyring daemon already running elsewhere must not be reused.
        environment.remove(QStringLiteral("GNOME_KEYRING_CONTROL"));
        bus = std::make_unique<PrivateBus>(environment);
        QVERIFY2(!bus->address().isEmpty(), "dbus-daemon is needed");
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus->address());
    }

    void cleanupTestCase() { bus.reset(); }

    void saveEndsInTheFallbackFile() {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        LibsecretSecretStore secrets;
        const SessionStore store(
            secrets, [] { return testGroup; }, root.path());

        QElapsedTimer timer;
        timer.start();
        store.save(sampleSession(QStringLiteral("a")));
        // It waited on the prompt until the time limit, and not much longer.
        QVERIFY(timer.elapsed() >= LibsecretSecretStore::defaultTimeLimit.count());
        QVERIFY(timer.elapsed() < 4 * LibsecretSecretStore::defaultTimeLimit.count());

        const QString file = root.path() + u'/' + testGroup + QStringLiteral("/session.json");
        QCOMPARE(modeOf(file), 0600);

        // The store goes on working after an operation was given up.
        const std::optional<Session> loaded = store.load();
        QVERIFY(loaded && *loaded == sampleSession(QStringLiteral("a")));
    }

    // The application reads the store at each activation: a move into the keychain that
    // waited on the prompt until the time limit is not tried again by the same store, and
    // the file's session is still loaded, at once.
    void promptedMoveIsTriedOnce() {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString file = root.path() + u'/' + testGroup + QStringLiteral("/session.json");
        QVERIFY(QDir().mkpath(QFileInfo(file).path()));
        QFile written(file);
        QVERIFY(written.open(QIODevice::WriteOnly));
        written.write(sampleSession(QStringLiteral("a")).toJsonBytes());
        written.close();

        LibsecretSecretStore secrets;
        const SessionStore store(
            secrets, [] { return testGroup; }, root.path());
        QElapsedTimer timer;
        timer.start();
        std::optional<Session> loaded = store.load();
        QVERIFY(loaded && *loaded == sampleSession(QStringLiteral("a")));
        QVERIFY(timer.elapsed() >= LibsecretSecretStore::defaultTimeLimit.count());

        for (int activation = 0; activation < 3; ++activation) {
            timer.restart();
            loaded = store.load();
            QVERIFY(loaded && *loaded == sampleSession(QStringLiteral("a")));
            QVERIFY2(timer.elapsed() < LibsecretSecretStore::defaultTimeLimit.count() / 2,
                     qPrintable(QString::number(timer.elapsed())));
        }
        QVERIFY(QFile::exists(file));
    }
};

QTEST_GUILESS_MAIN(TestLibsecretSecretStoreLockedKeyring)
#include "TestLibsecretSecretStoreLockedKeyring.moc"
