#include "core/SessionStore.h"
#include "platform/GroupContainer.h"

#include "FakeSecretStore.h"
#include "SessionStoreTesting.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

const QString group = QStringLiteral("test.quorvelle.group");

QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Restores the umask when the test ends, whatever it ends with.
class UmaskGuard {
public:
    explicit UmaskGuard(mode_t mask)
        : m_previous(::umask(mask))
    {
    }
    ~UmaskGuard() { ::umask(m_previous); }

private:
    mode_t m_previous;
};

} // namespace

class TestSessionStore : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> root;
    std::unique_ptr<FakeSecretStore> secrets;
    QString groupIdentifier;

    SessionStore store() const
    {
        return SessionStore(*secrets, [this] { return groupIdentifier; }, root->path());
    }

    QString filePath() const { return root->path() + u'/' + group + QStringLiteral("/session.json"); }

private Q_SLOTS:
    void init()
    {
        root = std::make_unique<QTemporaryDir>();
        QVERIFY(root->isValid());
        secrets = std::make_unique<FakeSecretStore>();
        groupIdentifier = group;
    }

    void groupContainersRoot_data()
    {
        QTest::addColumn<QByteArray>("dataHome");
        QTest::addColumn<QString>("root");

        const QString home = QDir::homePath();
        QTest::newRow("set") << QByteArray("/srv/data") << QStringLiteral("/srv/data");
        QTest::newRow("unset") << QByteArray() << home + QStringLiteral("/.local/share");
        QTest::newRow("relative") << QByteArray("data") << home + QStringLiteral("/.local/share");
    }

    void groupContainersRoot()
    {
        QFETCH(QByteArray, dataHome);
        QFETCH(QString, root);
        const QByteArray previous = qgetenv("XDG_DATA_HOME");
        const bool wasSet = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        if (dataHome.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", dataHome);
        const QString found = GroupContainer::defaultRoot();
        if (wasSet)
            qputenv("XDG_DATA_HOME", previous);
        else
            qunsetenv("XDG_DATA_HOME");
        QCOMPARE(found, root);
    }

    // The running deliverable's store: its group from the Info values (this test carries
    // its own), its folder under $XDG_DATA_HOME. Nothing here reaches the keychain.
    void sharedStore()
    {
        qputenv("XDG_DATA_HOME", QFile::encodeName(root->path()));
        SessionStore& shared = SessionStore::shared();
        qunsetenv("XDG_DATA_HOME");
        QCOMPARE(&SessionStore::shared(), &shared);
        QCOMPARE(shared.keychainQuery().value(QStringLiteral("accessGroup")),
                 QStringLiteral("test.quorvelle.shared"));
        QCOMPARE(shared.fallbackFileURL(),
                 std::optional<QString>(root->path()
                                        + QStringLiteral("/test.quorvelle.shared/session.json")));
    }

    void keychainQueryWithGroup()
    {
        const SecretStore::Attributes expected{
            {QStringLiteral("service"), QStringLiteral("app.quorvelle.session")},
            {QStringLiteral("account"), QStringLiteral("default")},
            {QStringLiteral("accessGroup"), group},
        };
        QCOMPARE(store().keychainQuery(), expected);
    }

    void keychainQueryWithoutGroup()
    {
        groupIdentifier.clear();
        const SecretStore::Attributes expected{
            {QStringLiteral("service"), QStringLiteral("app.quorvelle.session")},
            {QStringLiteral("account"), QStringLiteral("default")},
        };
        QCOMPARE(store().keychainQuery(), expected);
    }

    void groupIsAskedOnEveryCall()
    {
        const SessionStore s = store();
        QCOMPARE(s.fallbackFileURL(), std::optional<QString>(filePath()));
        groupIdentifier = QStringLiteral("other.group");
        QCOMPARE(s.keychainQuery().value(QStringLiteral("accessGroup")), groupIdentifier);
        QCOMPARE(s.fallbackFileURL(),
                 std::optional<QString>(root->path() + QStringLiteral("/other.group/session.json")));
    }

    void fallbackFileURL_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<bool>("hasFile");

        QTest::newRow("group") << group << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("dot") << QStringLiteral(".") << false;
        QTest::newRow("dot dot") << QStringLiteral("..") << false;
        QTest::newRow("climbs out") << QStringLiteral("../elsewhere") << false;
        QTest::newRow("nested") << QStringLiteral("a/b") << false;
        QTest::newRow("NUL") << QStringLiteral("a") + QChar(0) + QStringLiteral("b") << false;
    }

    void fallbackFileURL()
    {
        QFETCH(QString, identifier);
        QFETCH(bool, hasFile);
        groupIdentifier = identifier;
        const std::optional<QString> file = store().fallbackFileURL();
        QCOMPARE(file.has_value(), hasFile);
        if (file)
            QCOMPARE(*file, root->path() + u'/' + identifier + QStringLiteral("/session.json"));
    }

    void noContainerRootMeansNoFile()
    {
        const SessionStore s(*secrets, [] { return group; }, QString());
        QVERIFY(!s.fallbackFileURL());
    }

    void saveThenLoad()
    {
        const Session saved = sampleSession(QStringLiteral("a"), QStringLiteral("pro"));
        store().save(saved);
        QCOMPARE(secrets->items.size(), 1);
        QCOMPARE(secrets->items.first().attributes, store().keychainQuery());
        QVERIFY(secrets->items.first().data == saved.toJsonBytes());
        QVERIFY(!QFile::exists(filePath()));

        const std::optional<Session> loaded = store().load();
        QVERIFY(loaded);
        QVERIFY(*loaded == saved);
    }

    void saveWithoutPlanLoadsEqual()
    {
        const Session saved = sampleSession(QStringLiteral("a"));
        store().save(saved);
        QVERIFY(!secrets->items.first().data.contains("plan"));
        const std::optional<Session> loaded = store().load();
        QVERIFY(loaded && *loaded == saved);
    }

    void secondSaveReplacesTheFirst()
    {
        store().save(sampleSession(QStringLiteral("a")));
        store().save(sampleSession(QStringLiteral("b")));
        // Clear came first: the second add met no duplicate.
        QCOMPARE(secrets->items.size(), 1);
        QCOMPARE(secrets->addCalls, 2);
        const std::optional<Session> loaded = store().load();
        QVERIFY(loaded && *loaded == sampleSession(QStringLiteral("b")));
    }

    void loadWithNothingStored()
    {
        QVERIFY(!store().load());
        QCOMPARE(secrets->addCalls, 0);
    }

    void loadWithoutGroupAndNoItem()
    {
        groupIdentifier.clear();
        QVERIFY(!store().load());
        QCOMPARE(secrets->addCalls, 0);
    }

    void unreadableItemStaysAndHidesTheFile()
    {
        secrets->items.append({store().keychainQuery(), QByteArray("not a session")});
        writeFile(filePath(), sampleSession(QStringLiteral("file")).toJsonBytes());

        QVERIFY(!store().load());
        QCOMPARE(secrets->items.size(), 1);
        QVERIFY(secrets->items.first().data == "not a session");
        QVERIFY(QFile::exists(filePath()));
        QCOMPARE(secrets->addCalls, 0);
    }

    void itemMissingAUserIsUnreadable()
    {
        secrets->items.append({store().keychainQuery(), QByteArray(R"({"token":"t"})")});
        QVERIFY(!store().load());
    }

    void saveFallsBackToTheFile()
    {
        secrets->addStatus = SecretStore::missingEntitlement;
        const Session saved = sampleSession(QStringLiteral("a"));
        store().save(saved);

        QVERIFY(secrets->items.isEmpty());
        QVERIFY(contentsOf(filePath()) == saved.toJsonBytes());
        QCOMPARE(modeOf(filePath()), 0600);
        QCOMPARE(modeOf(root->path() + u'/' + group), 0700);
        // Nothing but the file is left in the folder (no temporary file).
        QCOMPARE(QDir(root->path() + u'/' + group).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("session.json")});

        // The keychain still refuses: the file's session is read and the file stays.
        const std::optional<Session> loaded = store().load();
        QVERIFY(loaded && *loaded == saved);
        QVERIFY(QFile::exists(filePath()));
        QCOMPARE(secrets->addCalls, 2);
    }

    void fileIsOwnerOnlyWhateverTheUmask()
    {
        const UmaskGuard umask(0);
        secrets->addStatus = SecretStore::missingEntitlement;
        store().save(sampleSession(QStringLiteral("a")));
        QCOMPARE(modeOf(filePath()), 0600);
        QCOMPARE(modeOf(root->path() + u'/' + group), 0700);
    }

    void fallbackCreatesAMissingRoot()
    {
        const QString nested = root->path() + QStringLiteral("/data/home");
        secrets->addStatus = SecretStore::missingEntitlement;
        const SessionStore s(*secrets, [] { return group; }, nested);
        s.save(sampleSession(QStringLiteral("a")));
        QCOMPARE(modeOf(nested + u'/' + group + QStringLiteral("/session.json")), 0600);
        QCOMPARE(modeOf(nested + u'/' + group), 0700);
    }

    void saveReplacesAWiderOldFile()
    {
        writeFile(filePath(), sampleSession(QStringLiteral("old")).toJsonBytes());
        QVERIFY(QFile::setPermissions(filePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        secrets->addStatus = SecretStore::missingEntitlement;
        store().save(sampleSession(QStringLiteral("new")));
        QCOMPARE(modeOf(filePath()), 0600);
        QVERIFY(contentsOf(filePath()) == sampleSession(QStringLiteral("new")).toJsonBytes());
    }

    void loadMovesTheFileIntoTheKeychain()
    {
        const Session saved = sampleSession(QStringLiteral("a"));
        writeFile(filePath(), saved.toJsonBytes());

        const std::optional<Session> loaded = store().load();
        QVERIFY(loaded && *loaded == saved);
        QCOMPARE(secrets->items.size(), 1);
        QVERIFY(secrets->items.first().data == saved.toJsonBytes());
        QVERIFY(!QFile::exists(filePath()));

        // The next load reads the item.
        const std::optional<Session> again = store().load();
        QVERIFY(again && *again == saved);
        QCOMPARE(secrets->addCalls, 1);
    }

    void fileBytesMoveAsTheyAre()
    {
        // Not re-encoded: the item holds the file's own bytes, spacing included.
        const QByteArray bytes = R"({ "user": {"name": "N", "email": "e", "id": "i"},
                                      "token": "t" })";
        writeFile(filePath(), bytes);
        const std::optional<Session> loaded = store().load();
        QVERIFY(loaded);
        QCOMPARE(loaded->user.id, QStringLiteral("i"));
        QVERIFY(secrets->items.first().data == bytes);
    }

    void unreadableFileIsMovedToo()
    {
        const QByteArray garbage("\xff\xfe not json \x00 at all", 20);
        writeFile(filePath(), garbage);

        QVERIFY(!store().load());
        QCOMPARE(secrets->items.size(), 1);
        QVERIFY(secrets->items.first().data == garbage);
        QVERIFY(!QFile::exists(filePath()));

        // Every later load finds the unreadable item, until the next save or clear.
        QVERIFY(!store().load());
        QVERIFY(!store().load());
        QCOMPARE(secrets->addCalls, 1);

        store().save(sampleSession(QStringLiteral("b")));
        const std::optional<Session> loaded = store().load();
        QVERIFY(loaded && *loaded == sampleSession(QStringLiteral("b")));
    }

    void emptyFileIsMovedToo()
    {
        writeFile(filePath(), QByteArray());
        QVERIFY(!store().load());
        QCOMPARE(secrets->items.size(), 1);
        QVERIFY(secrets->items.first().data.isEmpty());
        QVERIFY(!QFile::exists(filePath()));
    }

    void failedMoveKeepsTheFile()
    {
        const Session saved = sampleSession(QStringLiteral("a"));
        writeFile(filePath(), saved.toJsonBytes());
        secrets->addStatus = -25308;

        const std::optional<Session> loaded = store().load();
        QVERIFY(loaded && *loaded == saved);
        QVERIFY(QFile::exists(filePath()));

        // Tried again at the next load.
        secrets->addStatus.reset();
        QVERIFY(store().load());
        QVERIFY(!QFile::exists(filePath()));
        QCOMPARE(secrets->addCalls, 2);
    }

    void unreadableFolderInPlaceOfTheFile()
    {
        // A folder named session.json cannot be read: nothing is loaded or moved.
        QVERIFY(QDir().mkpath(filePath()));
        QVERIFY(!store().load());
        QCOMPARE(secrets->addCalls, 0);
    }

    void emptyGroupAndMissingEntitlementDescription()
    {
        groupIdentifier.clear();
        secrets->items.append({store().keychainQuery(), sampleSession(QStringLiteral("old")).toJsonBytes()});
        secrets->addStatus = SecretStore::missingEntitlement;
        try {
            store().save(sampleSession(QStringLiteral("a")));
            QFAIL("save succeeded");
        } catch (const KeychainError& error) {
            QCOMPARE(error.status, SecretStore::missingEntitlement);
            QCOMPARE(error.description(),
                     QStringLiteral("Impossible d'enregistrer la session (Aucun trousseau disponible.)."));
        }
        // Nothing is stored: the old item went with the clear.
        QVERIFY(secrets->items.isEmpty());
        QVERIFY(!store().load());
        QVERIFY(QDir(root->path()).isEmpty());
    }

    void otherStatusFailsAndTheOldSessionIsGone()
    {
        store().save(sampleSession(QStringLiteral("old")));
        secrets->addStatus = -25308;
        try {
            store().save(sampleSession(QStringLiteral("a")));
            QFAIL("save succeeded");
        } catch (const KeychainError& error) {
            QCOMPARE(error.status, -25308);
            // The fake has no text for it.
            QCOMPARE(error.description(),
                     QStringLiteral("Impossible d'enregistrer la session (code -25308)."));
        }
        QVERIFY(secrets->items.isEmpty());
        QVERIFY(!QFile::exists(filePath()));
        QVERIFY(!store().load());
    }

    void keychainErrorDescription_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("description");

        QTest::newRow("text") << -34018 << QStringLiteral("le trousseau est verrouillé")
                              << QStringLiteral("Impossible d'enregistrer la session (le trousseau est verrouillé).");
        QTest::newRow("no text, negative") << -25299 << QString()
                                           << QStringLiteral("Impossible d'enregistrer la session (code -25299).");
        QTest::newRow("no text, large") << 123456 << QString()
                                        << QStringLiteral("Impossible d'enregistrer la session (code 123456).");
    }

    void keychainErrorDescription()
    {
        QFETCH(int, status);
        QFETCH(QString, text);
        QFETCH(QString, description);
        const KeychainError error(status, text);
        QCOMPARE(error.status, status);
        QCOMPARE(error.description(), description);
        QCOMPARE(describeError(error), description);
    }

    void fileWriteFailureIsAFileSystemError()
    {
        // A file where the group folder should be: the folder cannot be made.
        writeFile(root->path() + u'/' + group, QByteArray("in the way"));
        secrets->addStatus = SecretStore::missingEntitlement;
        try {
            store().save(sampleSession(QStringLiteral("a")));
            QFAIL("save succeeded");
        } catch (const FileSystemError& error) {
            QCOMPARE(error.description(), qt_error_string(ENOTDIR));
        }
        QVERIFY(!QFile::exists(filePath()));
    }

    void clearRemovesBoth()
    {
        // Both places hold a session (a move whose delete failed).
        store().save(sampleSession(QStringLiteral("a")));
        writeFile(filePath(), sampleSession(QStringLiteral("b")).toJsonBytes());
        const std::optional<Session> loaded = store().load();
        QVERIFY(loaded && *loaded == sampleSession(QStringLiteral("a")));

        store().clear();
        QVERIFY(secrets->items.isEmpty());
        QVERIFY(!QFile::exists(filePath()));
        QVERIFY(!store().load());
    }

    void saveRemovesAnOldFile()
    {
        writeFile(filePath(), sampleSession(QStringLiteral("old")).toJsonBytes());
        store().save(sampleSession(QStringLiteral("a")));
        QVERIFY(!QFile::exists(filePath()));
        QCOMPARE(secrets->items.size(), 1);
    }

    void clearWithNothingStored()
    {
        store().clear();
        groupIdentifier.clear();
        store().clear();
        QVERIFY(secrets->items.isEmpty());
        QVERIFY(QDir(root->path()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSessionStore)
#include "TestSessionStore.moc"
