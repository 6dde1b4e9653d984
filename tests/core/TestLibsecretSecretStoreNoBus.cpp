// The store where no session bus can be reached (its test environment points
// DBUS_SESSION_BUS_ADDRESS at nothing and empties DISPLAY): every call fails at once with
// missingEntitlement and the session goes to the fallback file.

#include "core/SessionStore.h"
#include "platform/LibsecretSecretStore.h"

#include "SessionStoreTesting.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString testGroup = QStringLiteral("test.quorvelle.nobus");
const QByteArray deadBus = "unix:path=/nonexistent";

} // namespace

class TestLibsecretSecretStoreNoBus : public QObject {
    Q_OBJECT

    LibsecretSecretStore secrets;
    std::unique_ptr<QTemporaryDir> root;

    SessionStore store(QString group = testGroup) {
        return SessionStore(
            secrets, [group] { return group; }, root->path());
    }

    QString filePath() const {
        return root->path() + u'/' + testGroup + QStringLiteral("/session.json");
    }

private Q_SLOTS:
    void initTestCase() {
        // Run by hand, the test still must not reach the user's own bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", deadBus);
        qputenv("DISPLAY", "");
    }

    void init() {
        root = std::make_unique<QTemporaryDir>();
        QVERIFY(root->isValid());
    }

    void everyCallFailsAtOnce() {
        const SecretStore::Attributes attributes{
            {QStringLiteral("service"), QStringLiteral("app.quorvelle.session")},
            {QStringLiteral("account"), QStringLiteral("default")},
            {QStringLiteral("accessGroup"), testGroup},
        };
        // Refused on the spot, not cut short by the watchdog.
        QCOMPARE(secrets.add(attributes, QByteArray("x")), SecretStore::missingEntitlement);
        QVERIFY(!secrets.lastCallTimedOut());
        QVERIFY(!secrets.read(attributes));
        QVERIFY(!secrets.lastCallTimedOut());
        QCOMPARE(secrets.remove(attributes), SecretStore::missingEntitlement);
        QVERIFY(!secrets.lastCallTimedOut());
    }

    void saveFallsBackToThePrivateFile() {
        const Session saved = sampleSession(QStringLiteral("a"));
        store().save(saved);

        QCOMPARE(modeOf(filePath()), 0600);
        QCOMPARE(modeOf(QFileInfo(filePath()).path()), 0700);
        QFile file(filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == saved.toJsonBytes());

        // The keychain still cannot take it: read from the file, which stays.
        const std::optional<Session> loaded = store().load();
        QVERIFY(loaded && *loaded == saved);
        QVERIFY(QFile::exists(filePath()));

        store().clear();
        QVERIFY(!QFile::exists(filePath()));
        QVERIFY(!store().load());
    }

    void saveWithoutGroupFails() {
        try {
            store(QString()).save(sampleSession(QStringLiteral("a")));
            QFAIL("save succeeded");
        } catch (const KeychainError& error) {
            QCOMPARE(error.status, SecretStore::missingEntitlement);
            QCOMPARE(error.description(),
                     QStringLiteral("Impossible d'enregistrer la session (aucun trousseau "
                                    "(Secret Service) n'a répondu)."));
        }
        QVERIFY(QDir(root->path()).isEmpty());
    }

    // Three processes save and load the file at once; none ever finds it torn, foreign or
    // readable by others, and neither does this one, looking on meanwhile.
    void threeProcessesAtOnce() {
        const QStringList suffixes{QStringLiteral("p1"), QStringLiteral("p2"),
                                   QStringLiteral("p3")};
        const auto children = startHammers(QStringLiteral(SESSION_STORE_HELPER), root->path(),
                                           testGroup, suffixes, 300);

        int looks = 0;
        auto running = [&] {
            for (const auto& child : children) {
                if (child->state() != QProcess::NotRunning)
                    return true;
            }
            return false;
        };
        while (running()) {
            const int mode = modeOf(filePath());
            QVERIFY2(mode == -1 || mode == 0600, qPrintable(QString::number(mode, 8)));
            ++looks;
            for (const auto& child : children)
                child->waitForFinished(1);
        }
        QVERIFY(looks > 0);

        for (const auto& child : children) {
            QVERIFY2(child->exitStatus() == QProcess::NormalExit && child->exitCode() == 0,
                     child->readAllStandardError().constData());
        }
        // What is left is one whole session and the marker of the item that no clear could
        // delete (none can be reached here); no temporary file lies in the folder.
        const std::optional<Session> loaded = store().load();
        QVERIFY(loaded);
        QVERIFY(suffixes.contains(loaded->user.id.mid(2)));
        QCOMPARE(
            QDir(QFileInfo(filePath()).path())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
            (QStringList{QStringLiteral("session.json"), QStringLiteral("session.signed-out")}));
    }
};

QTEST_GUILESS_MAIN(TestLibsecretSecretStoreNoBus)
#include "TestLibsecretSecretStoreNoBus.moc"
