// A real gnome-keyring whose login collection is locked, as on a desktop that signs its
// user in automatically: nothing unlocks it until something asks the user. The store must
// never open the keyring's prompt (gnome-keyring 42 ends itself when such a prompt is
// dismissed) and never wait on one: a locked item is out of reach, like no keychain at all,
// and the session lives in the fallback file until the collection is unlocked. The test
// runs its own bus and daemon, with a display where a prompt would show. Needs a display
// (label "gui").

#include "core/SessionStore.h"
#include "platform/LibsecretSecretStore.h"

#include "KeyringControl.h"
#include "PrivateKeyring.h"
#include "SessionStoreTesting.h"
#include "TimeOutWatch.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString testGroup = QStringLiteral("test.quorvelle.lockedlogin");
// The password that the daemon's login collection is made with.
const QByteArray loginPassword("\n");

SecretStore::Attributes attributes() {
    return {
        {QStringLiteral("service"), QStringLiteral("app.quorvelle.session")},
        {QStringLiteral("account"), QStringLiteral("default")},
        {QStringLiteral("accessGroup"), testGroup},
    };
}

} // namespace

class TestLibsecretSecretStoreLockedLogin : public QObject {
    Q_OBJECT

    QTemporaryDir home;
    std::unique_ptr<PrivateKeyring> keyringDaemon;
    std::unique_ptr<keyring::PrompterWatch> prompter;
    QString daemon;
    // A second keyring of the user's, made by the test that needs it.
    QString otherCollection;
    LibsecretSecretStore secrets;
    // Sees every call of the stores below: none may run out of time, as a call left waiting
    // on the keyring's prompt would.
    TimeOutWatch watch{secrets};
    std::unique_ptr<QTemporaryDir> root;

    // The store of a deliverable, on the test's group folders.
    SessionStore store() {
        return SessionStore(
            watch, [] { return testGroup; }, root->path());
    }

    QString filePath() const {
        return root->path() + u'/' + testGroup + QStringLiteral("/session.json");
    }

    // The keychain holds exactly one item, with this session; no fallback file, signed-out
    // marker or record of replaced items is left.
    void checkMovedIntoTheKeychain(const Session& session) {
        const auto [unlocked, locked] = keyring::searchItems(attributes());
        QCOMPARE(unlocked.size(), 1);
        QVERIFY(locked.isEmpty());
        QVERIFY(secrets.read(attributes()) == session.toJsonBytes());
        QVERIFY(!QFile::exists(filePath()));
        QVERIFY(!QFile::exists(root->path() + u'/' + testGroup +
                               QStringLiteral("/session.signed-out")));
        QVERIFY(
            !QFile::exists(root->path() + u'/' + testGroup + QStringLiteral("/session.replaced")));
    }

    // One launch of a deliverable: a new process that loads the stored session. False when
    // the process failed, loaded another session than expected (none without a suffix), had
    // a keyring call run out of time or met a critical warning of GLib.
    bool launch(const std::optional<QString>& suffix) const {
        QStringList arguments{QStringLiteral("load"), root->path(), testGroup};
        if (suffix)
            arguments << *suffix;
        QProcess child;
        child.start(QStringLiteral(SESSION_STORE_HELPER), arguments);
        const bool finished = child.waitForFinished(30000);
        const QByteArray errors = child.readAllStandardError();
        if (!finished || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0 ||
            errors.contains("CRITICAL")) {
            qWarning("%s", errors.constData());
            return false;
        }
        return true;
    }

private Q_SLOTS:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("Needs a display, where the keyring's prompt would show");
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty())
            QSKIP("Needs dbus-daemon and gnome-keyring-daemon (packages dbus, gnome-keyring)");
        QVERIFY(home.isValid());
        // The daemon and the prompt program that the bus starts keep their files in the
        // test's folder, and get the display. Before any use of a bus in this process: the
        // launched processes inherit it too.
        keyringDaemon = std::make_unique<PrivateKeyring>(home.path(), loginPassword);
        QVERIFY2(keyringDaemon->started(),
                 "dbus-daemon or gnome-keyring-daemon could not be started");
        QTRY_VERIFY_WITH_TIMEOUT(!keyring::serviceOwner().isEmpty(), 10000);
        daemon = keyring::serviceOwner();
        prompter = std::make_unique<keyring::PrompterWatch>();
    }

    void cleanupTestCase() {
        prompter.reset();
        keyringDaemon.reset();
    }

    void init() {
        root = std::make_unique<QTemporaryDir>();
        QVERIFY(root->isValid());
        QVERIFY(keyring::unlockLogin(loginPassword));
        secrets.remove(attributes());
        QVERIFY(keyring::searchItems(attributes()).first.isEmpty());
        watch.reset();
    }

    void cleanup() {
        // Whatever a test did, no prompt was started, no call of its stores ran out of time,
        // and the same daemon still serves.
        QCOMPARE(prompter->starts(), 0);
        QCOMPARE(watch.timedOutCalls(), 0);
        QCOMPARE(keyring::serviceOwner(), daemon);
        QVERIFY(keyring::unlockLogin(loginPassword));
        if (!otherCollection.isEmpty()) {
            QVERIFY(keyring::unlockCollection(otherCollection, loginPassword));
            QVERIFY(keyring::setDefaultCollection(keyring::loginCollection));
        }
        secrets.remove(attributes());
    }

    // A locked item is not readable, cannot be deleted, and nothing can be added next to
    // it, each at once; it is all there again once the collection is unlocked.
    void lockedItemIsOutOfReach() {
        QCOMPARE(secrets.add(attributes(), QByteArray("stored")), SecretStore::success);
        QVERIFY(keyring::lockLogin());

        QVERIFY(!secrets.read(attributes()));
        QVERIFY(!secrets.lastCallTimedOut());
        QCOMPARE(secrets.remove(attributes()), SecretStore::missingEntitlement);
        QVERIFY(!secrets.lastCallTimedOut());
        QCOMPARE(secrets.add(attributes(), QByteArray("other")), SecretStore::missingEntitlement);
        QVERIFY(!secrets.lastCallTimedOut());

        QVERIFY(keyring::unlockLogin(loginPassword));
        QVERIFY(secrets.read(attributes()) == QByteArray("stored"));
        QCOMPARE(keyring::searchItems(attributes()).first.size(), 1);
    }

    // Signed in as A, then the desktop restarts with the keyring locked: A is out of reach,
    // and the user signs in as B. B stays signed in through ten launches; once the keyring
    // is unlocked, the next launch puts B in it, and A is gone.
    void lockedKeyringKeepsTheUserSignedIn() {
        store().save(sampleSession(QStringLiteral("a")));
        QVERIFY(keyring::lockLogin());

        QVERIFY(launch(std::nullopt));

        store().save(sampleSession(QStringLiteral("b")));
        QCOMPARE(watch.timedOutCalls(), 0);
        QCOMPARE(modeOf(filePath()), 0600);

        for (int count = 0; count < 10; ++count)
            QVERIFY2(launch(QStringLiteral("b")),
                     qPrintable(QStringLiteral("launch %1").arg(count + 1)));
        QCOMPARE(prompter->starts(), 0);
        QCOMPARE(keyring::serviceOwner(), daemon);

        QVERIFY(keyring::unlockLogin(loginPassword));
        QVERIFY(launch(QStringLiteral("b")));
        checkMovedIntoTheKeychain(sampleSession(QStringLiteral("b")));
    }

    // A long-running application: while the keyring is locked its store loads the session
    // from the fallback file; once the keyring is unlocked, the next load of the same store
    // moves the session into it (after deleting a signed-out item left there).
    void unlockTakesTheFileAtTheNextLoad_data() {
        QTest::addColumn<bool>("signedInBefore");
        QTest::newRow("nothing stored before") << false;
        QTest::newRow("signed in before") << true;
    }

    void unlockTakesTheFileAtTheNextLoad() {
        QFETCH(bool, signedInBefore);
        const SessionStore s = store();
        if (signedInBefore)
            s.save(sampleSession(QStringLiteral("a")));
        QVERIFY(keyring::lockLogin());
        s.save(sampleSession(QStringLiteral("b")));
        QVERIFY(QFile::exists(filePath()));

        for (int count = 0; count < 2; ++count) {
            const std::optional<Session> loaded = s.load();
            QCOMPARE(watch.timedOutCalls(), 0);
            QVERIFY(loaded && *loaded == sampleSession(QStringLiteral("b")));
            QVERIFY(QFile::exists(filePath()));
        }

        QVERIFY(keyring::unlockLogin(loginPassword));
        const std::optional<Session> loaded = s.load();
        QVERIFY(loaded && *loaded == sampleSession(QStringLiteral("b")));
        checkMovedIntoTheKeychain(sampleSession(QStringLiteral("b")));
    }

    // The old session sits in a second keyring, locked, while new items go to the unlocked
    // login keyring: the save of a new session cannot delete the old one. Loads give the
    // new session meanwhile; once the second keyring is unlocked, the next load (of a new
    // launch or of the same store) or save leaves one item, with the newest session, and
    // the replaced token is gone.
    void replacedSessionInALockedKeyringGoesOnceUnlocked_data() {
        QTest::addColumn<QString>("next");
        QTest::newRow("next launch") << QStringLiteral("launch");
        QTest::newRow("same store loads") << QStringLiteral("load");
        QTest::newRow("same store saves") << QStringLiteral("save");
    }

    void replacedSessionInALockedKeyringGoesOnceUnlocked() {
        QFETCH(QString, next);
        if (otherCollection.isEmpty())
            otherCollection = keyring::createCollection(QStringLiteral("Autre"), loginPassword);
        QVERIFY(!otherCollection.isEmpty());
        const Session a = sampleSession(QStringLiteral("a"));
        const Session b = sampleSession(QStringLiteral("b"));
        const Session c = sampleSession(QStringLiteral("c"));
        const SessionStore s = store();

        QVERIFY(keyring::setDefaultCollection(otherCollection));
        s.save(a);
        QVERIFY(keyring::setDefaultCollection(keyring::loginCollection));
        QVERIFY(keyring::lockCollection(otherCollection));
        s.save(b);
        QCOMPARE(keyring::searchItems(attributes()).second.size(), 1);
        QVERIFY(launch(QStringLiteral("b")));
        const std::optional<Session> whileLocked = s.load();
        QVERIFY(whileLocked && *whileLocked == b);

        QVERIFY(keyring::unlockCollection(otherCollection, loginPassword));
        Session newest = b;
        if (next == QStringLiteral("launch")) {
            QVERIFY(launch(QStringLiteral("b")));
        } else if (next == QStringLiteral("load")) {
            const std::optional<Session> loaded = s.load();
            QVERIFY(loaded && *loaded == b);
        } else {
            s.save(c);
            newest = c;
        }
        checkMovedIntoTheKeychain(newest);
        const std::optional<Session> loaded = s.load();
        QVERIFY(loaded && *loaded == newest);
    }

    // Signed out while the keyring was locked: once it is unlocked, the session signed out
    // of does not come back.
    void signOutWhileLockedHolds() {
        store().save(sampleSession(QStringLiteral("a")));
        QVERIFY(keyring::lockLogin());
        store().clear();

        QVERIFY(keyring::unlockLogin(loginPassword));
        QVERIFY(launch(std::nullopt));
        const auto [unlocked, locked] = keyring::searchItems(attributes());
        QVERIFY(unlocked.isEmpty());
        QVERIFY(locked.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestLibsecretSecretStoreLockedLogin)
#include "TestLibsecretSecretStoreLockedLogin.moc"
