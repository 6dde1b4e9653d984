// Against a real Secret Service: a gnome-keyring of the test's own, unlocked, on a session
// bus of its own (both end with the test), with its keyring files in a temporary folder. So
// a user's own keyring and session are never touched, and the test needs nothing from the
// command that runs it; without dbus-daemon or gnome-keyring-daemon it is skipped.

#include "core/SessionStore.h"
#include "platform/LibsecretSecretStore.h"

#include "PrivateKeyring.h"
#include "SessionStoreTesting.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Every item the test creates uses one of these two access groups, so removeTestItems can clear
// all of them.
const QString testGroup = QStringLiteral("test.quorvelle.keyring");
const QString otherTestGroup = QStringLiteral("test.quorvelle.keyring.other");

// The service and account attributes are shared by both groups, and only accessGroup tells the
// items apart; removeAllButKeepsTheNamedItem relies on this.
SecretStore::Attributes attributes(const QString& group) {
    return {
        {QStringLiteral("service"), QStringLiteral("app.quorvelle.session")},
        {QStringLiteral("account"), QStringLiteral("default")},
        {QStringLiteral("accessGroup"), group},
    };
}

// The environment of a process that finds no session bus at all.
QProcessEnvironment withoutBus() {
    // A child process started with this environment inherits everything else, but its bus address
    // names a socket that doesn't exist and DISPLAY is empty, so it can reach neither the private
    // bus nor any other one.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=/nonexistent"));
    environment.insert(QStringLiteral("DISPLAY"), QString());
    return environment;
}

} // namespace

// Per-case state: home and keyring live for the whole test case, while root is replaced before
// every test so that each one starts with an empty folder for the fallback files.
class TestLibsecretSecretStore : public QObject {
    Q_OBJECT

    LibsecretSecretStore secrets;
    // Held through a pointer so that init can swap in a fresh temporary folder; assigning a new
    // one deletes the old folder.
    std::unique_ptr<QTemporaryDir> root;
    QTemporaryDir home;
    std::unique_ptr<PrivateKeyring> keyring;

    // A new SessionStore for each step, over the same secret store, fixed group and folder, so
    // every check reads through the keyring and files rather than through one long-lived object.
    SessionStore store() {
        return SessionStore(
            secrets, [] { return testGroup; }, root->path());
    }

    // Where SessionStore writes the session when it can't reach the keyring:
    // root/group/session.json.
    QString filePath() const {
        return root->path() + u'/' + testGroup + QStringLiteral("/session.json");
    }

    // Return values are ignored, because itemNotFound is the normal answer when a test left
    // nothing behind.
    void removeTestItems() {
        secrets.remove(attributes(testGroup));
        secrets.remove(attributes(otherTestGroup));
    }

private Q_SLOTS:
    // Skips the whole case when either daemon is missing, as the file's header comment says.
    void initTestCase() {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty())
            QSKIP("Needs dbus-daemon and gnome-keyring-daemon (packages dbus, gnome-keyring)");
        QVERIFY(home.isValid());
        // An empty password line makes the daemon create the login keyring and unlock it.
        // Before any use of a bus in this process: the helper processes inherit it too.
        keyring = std::make_unique<PrivateKeyring>(home.path(), QByteArray("\n"));
        QVERIFY2(keyring->started(), "dbus-daemon or gnome-keyring-daemon could not be started");
        // Clears anything left in the fresh keyring under the test groups before the first probe.
        removeTestItems();
        // Retries for up to ten seconds until the daemon accepts a write. The probe item it leaves
        // is removed by init before the first test.
        QTRY_COMPARE_WITH_TIMEOUT(secrets.add(attributes(testGroup), QByteArray("probe")),
                                  SecretStore::success, 10000);
    }

    // Resetting the keyring ends the private daemons before the process exits.
    void cleanupTestCase() { keyring.reset(); }

    // Removes items first, then replaces the folder, so each test sees an empty keyring and no
    // fallback files.
    void init() {
        removeTestItems();
        root = std::make_unique<QTemporaryDir>();
        QVERIFY(root->isValid());
    }

    void cleanup() { removeTestItems(); }

    void addReadRemove() {
        const QByteArray data("{\"token\":\"t\"}");
        QCOMPARE(secrets.add(attributes(testGroup), data), SecretStore::success);
        QVERIFY(secrets.read(attributes(testGroup)) == data);
        QCOMPARE(secrets.remove(attributes(testGroup)), SecretStore::success);
        QVERIFY(!secrets.read(attributes(testGroup)));
        // A second removal reports itemNotFound, not success, so callers can tell that nothing was
        // there.
        QCOMPARE(secrets.remove(attributes(testGroup)), SecretStore::itemNotFound);
    }

    // An add names its item; a removal can keep that one and take every other match.
    void removeAllButKeepsTheNamedItem() {
        QCOMPARE(secrets.add(attributes(testGroup), QByteArray("one")), SecretStore::success);
        // lastAddedItem names the item the last successful add created; the two ids must be
        // present and different.
        const QString first = secrets.lastAddedItem();
        QCOMPARE(secrets.add(attributes(otherTestGroup), QByteArray("two")), SecretStore::success);
        const QString kept = secrets.lastAddedItem();
        QVERIFY(!first.isEmpty());
        QVERIFY(!kept.isEmpty());
        QVERIFY(first != kept);
        // Both groups' items carry these.
        const SecretStore::Attributes both{
            {QStringLiteral("service"), QStringLiteral("app.quorvelle.session")},
            {QStringLiteral("account"), QStringLiteral("default")},
        };

        // Removes every item matching the shared attributes except the one named kept, so the
        // first group's item goes and the second's stays.
        QCOMPARE(secrets.removeAllBut(both, kept), SecretStore::success);
        QVERIFY(!secrets.read(attributes(testGroup)));
        QVERIFY(secrets.read(attributes(otherTestGroup)) == QByteArray("two"));
        // With only the kept item left, nothing else matches and the call reports itemNotFound
        // while leaving the kept item in place.
        QCOMPARE(secrets.removeAllBut(both, kept), SecretStore::itemNotFound);
        QVERIFY(secrets.read(attributes(otherTestGroup)) == QByteArray("two"));

        SecretStore::Attributes unknown = both;
        unknown.insert(QStringLiteral("unknown"), QStringLiteral("x"));
        // An add that fails also clears lastAddedItem, so an earlier id can't be passed to
        // removeAllBut by mistake.
        QCOMPARE(secrets.add(unknown, QByteArray("three")), LibsecretSecretStore::parameterError);
        QVERIFY(secrets.lastAddedItem().isEmpty());
    }

    void bytesAreKeptExactly_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("empty") << QByteArray();
        // The explicit length is needed, because the const char* constructor stops at the first
        // NUL and would keep only "a".
        QTest::newRow("NUL inside") << QByteArray("a\0b", 3);
        QTest::newRow("not UTF-8") << QByteArray("\xff\xfe\x80");
        QTest::newRow("UTF-8") << QByteArray("\xc3\xa9l\xc3\xa9ment");
        QTest::newRow("large") << QByteArray(100000, 'x');
    }

    void bytesAreKeptExactly() {
        QFETCH(QByteArray, data);
        QCOMPARE(secrets.add(attributes(testGroup), data), SecretStore::success);
        const std::optional<QByteArray> read = secrets.read(attributes(testGroup));
        QVERIFY(read);
        // Sizes are compared first, so truncation at a NUL or a lost empty value shows as a size
        // mismatch.
        QCOMPARE(read->size(), data.size());
        QVERIFY(*read == data);
    }

    void groupsAreApart() {
        QCOMPARE(secrets.add(attributes(testGroup), QByteArray("one")), SecretStore::success);
        QVERIFY(!secrets.read(attributes(otherTestGroup)));
        QCOMPARE(secrets.add(attributes(otherTestGroup), QByteArray("two")), SecretStore::success);
        // Removing the other group's item must leave this group's item unchanged.
        QCOMPARE(secrets.remove(attributes(otherTestGroup)), SecretStore::success);
        QVERIFY(secrets.read(attributes(testGroup)) == QByteArray("one"));
    }

    void addWithSameAttributesReplaces() {
        QCOMPARE(secrets.add(attributes(testGroup), QByteArray("one")), SecretStore::success);
        // A second add with identical attributes replaces the first item. After one removal
        // nothing is left, so only one item existed.
        QCOMPARE(secrets.add(attributes(testGroup), QByteArray("two")), SecretStore::success);
        QVERIFY(secrets.read(attributes(testGroup)) == QByteArray("two"));
        QCOMPARE(secrets.remove(attributes(testGroup)), SecretStore::success);
        QVERIFY(!secrets.read(attributes(testGroup)));
    }

    void attributeOutsideTheSchemaIsRefused() {
        SecretStore::Attributes unknown = attributes(testGroup);
        unknown.insert(QStringLiteral("colour"), QStringLiteral("blue"));
        // An attribute outside the schema is refused on add and on remove, and a read with it
        // finds nothing.
        QCOMPARE(secrets.add(unknown, QByteArray("x")), LibsecretSecretStore::parameterError);
        QVERIFY(!secrets.read(unknown));
        QCOMPARE(secrets.remove(unknown), LibsecretSecretStore::parameterError);
        QVERIFY(!secrets.read(attributes(testGroup)));
    }

    // Each status code maps to a French message, and a code with no mapping gives an empty string.
    void messageForStatus_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("success") << 0 << QStringLiteral("aucune erreur");
        QTest::newRow("no Secret Service")
            << -34018 << QStringLiteral("aucun trousseau (Secret Service) n'a répondu");
        QTest::newRow("not found")
            << -25300 << QStringLiteral("élément introuvable dans le trousseau");
        QTest::newRow("locked") << -25308 << QStringLiteral("le trousseau est verrouillé");
        QTest::newRow("cancelled") << -128 << QStringLiteral("déverrouillage du trousseau annulé");
        QTest::newRow("parameter") << -50 << QStringLiteral("attribut de trousseau inconnu");
        QTest::newRow("internal") << -2070 << QStringLiteral("le trousseau a signalé une erreur");
        QTest::newRow("unknown") << -12345 << QString();
    }

    void messageForStatus() {
        QFETCH(int, status);
        QFETCH(QString, message);
        QCOMPARE(secrets.messageForStatus(status), message);
    }

    void sessionStoreSaveLoadClear() {
        const Session saved = sampleSession(QStringLiteral("a"), QStringLiteral("pro"));
        store().save(saved);
        // With the keyring reachable, save writes the session bytes into the keyring and no
        // fallback file.
        QVERIFY(store().readKeychain() == saved.toJsonBytes());
        QVERIFY(!QFile::exists(filePath()));
        std::optional<Session> loaded = store().load();
        QVERIFY(loaded && *loaded == saved);

        store().save(sampleSession(QStringLiteral("b")));
        loaded = store().load();
        QVERIFY(loaded && *loaded == sampleSession(QStringLiteral("b")));

        store().clear();
        QVERIFY(!store().readKeychain());
        QVERIFY(!store().load());
        // A second clear when nothing is stored must not fail the test.
        store().clear();
    }

    // A process without a bus writes the file; a later load that reaches the keyring moves it.
    void fileFromAProcessWithoutBusMovesIntoTheKeyring() {
        QProcess child;
        child.setProcessEnvironment(withoutBus());
        // The helper saves a session named "child" while unable to reach any bus, so it must fall
        // back to the file.
        child.start(QStringLiteral(SESSION_STORE_HELPER),
                    {QStringLiteral("save"), root->path(), testGroup, QStringLiteral("child")});
        QVERIFY(child.waitForFinished(30000));
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 child.readAllStandardError().constData());

        // The fallback file is readable and writable only by its owner.
        QCOMPARE(modeOf(filePath()), 0600);
        QVERIFY(!store().readKeychain());

        // This load reads the file, copies its bytes into the keyring and deletes the file; the
        // second load finds the session in the keyring alone.
        const std::optional<Session> loaded = store().load();
        QVERIFY(loaded && *loaded == sampleSession(QStringLiteral("child")));
        QVERIFY(!QFile::exists(filePath()));
        QVERIFY(store().readKeychain() == sampleSession(QStringLiteral("child")).toJsonBytes());
        const std::optional<Session> again = store().load();
        QVERIFY(again && *again == sampleSession(QStringLiteral("child")));
    }

    // Signed in as A with the keyring; signed out and in as B by a process that could not
    // reach it (B went to the file, A's item stayed). With the keyring back, B is loaded.
    void signedOutSessionDoesNotComeBack() {
        store().save(sampleSession(QStringLiteral("a")));
        // The children run in order: first a sign-out, then a save of B, both without the keyring.
        for (const QStringList& arguments :
             {QStringList{QStringLiteral("clear"), root->path(), testGroup},
              QStringList{QStringLiteral("save"), root->path(), testGroup, QStringLiteral("b")}}) {
            QProcess child;
            child.setProcessEnvironment(withoutBus());
            child.start(QStringLiteral(SESSION_STORE_HELPER), arguments);
            QVERIFY(child.waitForFinished(30000));
            QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                     child.readAllStandardError().constData());
        }
        const QString marker =
            root->path() + u'/' + testGroup + QStringLiteral("/session.signed-out");
        // The sign-out left an owner-only marker file, while A's item is still in the keyring.
        QCOMPARE(modeOf(marker), 0600);
        QVERIFY(store().readKeychain() == sampleSession(QStringLiteral("a")).toJsonBytes());

        // Because of the marker, load takes B from the file over A's older keyring item, writes B
        // into the keyring and removes both files.
        const std::optional<Session> loaded = store().load();
        QVERIFY(loaded && *loaded == sampleSession(QStringLiteral("b")));
        QVERIFY(store().readKeychain() == sampleSession(QStringLiteral("b")).toJsonBytes());
        QVERIFY(!QFile::exists(marker));
        QVERIFY(!QFile::exists(filePath()));
    }

    void unreadableFileMovesIntoTheKeyring() {
        // The explicit length keeps the bytes after the embedded NUL.
        const QByteArray garbage("\xff garbage \x00 bytes", 18);
        QVERIFY(QDir().mkpath(QFileInfo(filePath()).path()));
        QFile file(filePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(garbage);
        file.close();

        // Bytes that aren't a session yield no session, but they are still moved into the keyring
        // unchanged and the file is deleted. A second load still yields none.
        QVERIFY(!store().load());
        QVERIFY(!QFile::exists(filePath()));
        QVERIFY(store().readKeychain() == garbage);
        QVERIFY(!store().load());
    }

    void threeProcessesAtOnce() {
        const QStringList suffixes{QStringLiteral("p1"), QStringLiteral("p2"),
                                   QStringLiteral("p3")};
        // Three helper processes run at the same time against the same folder and group, each with
        // its own session suffix.
        const auto children = startHammers(QStringLiteral(SESSION_STORE_HELPER), root->path(),
                                           testGroup, suffixes, 20);
        for (const auto& child : children) {
            QVERIFY(child->waitForFinished(60000));
            QVERIFY2(child->exitStatus() == QProcess::NormalExit && child->exitCode() == 0,
                     child->readAllStandardError().constData());
        }
        const std::optional<Session> loaded = store().load();
        QVERIFY(loaded);
        // After all of them finish, the stored session must be exactly one of the three whole
        // sessions, not a mix or a lost write, and no fallback file may remain.
        QVERIFY(loaded == sampleSession(suffixes[0]) || loaded == sampleSession(suffixes[1]) ||
                loaded == sampleSession(suffixes[2]));
        QVERIFY(!QFile::exists(filePath()));
    }
};

// Runs without a GUI application; the helpers get their own environments through QProcess.
QTEST_GUILESS_MAIN(TestLibsecretSecretStore)
#include "TestLibsecretSecretStore.moc"
