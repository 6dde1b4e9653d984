/*
 * Qt Test cases that pin down how SessionStore keeps a session: in the secret store when it
 * accepts adds, and otherwise in a fallback file under a group folder, with sign-out markers and
 * replaced-item records on disk. Before each test, init gives it a fresh temporary directory as
 * the container root and a fresh FakeSecretStore. store() builds a new SessionStore on every call,
 * and that store reads groupIdentifier through a lambda. A store kept in a local variable
 * therefore stands for one running process, while a second store() call stands for another process
 * with none of the first one's in-memory state. Tests steer the outcome by setting the fake's
 * addStatus, removeStatus, timesOut and per-item locked flags, and by writing files by hand.
 */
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

// Default group identifier; it also becomes the folder name under the temporary root, so every
// expected path below is root/group/...
const QString group = QStringLiteral("test.quorvelle.group");

// Returns an empty array when the file cannot be opened, so a missing file and an empty file
// compare the same here.
QByteArray contentsOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Creates the parent folders first, so tests can write into the group folder before any store has
// made it. If QVERIFY or QCOMPARE fails inside this helper, only the helper returns; the failure
// is still recorded against the running test.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Restores the umask when the test ends, whatever it ends with.
class UmaskGuard {
public:
    // umask returns the mask it replaces, and the destructor puts that value back.
    explicit UmaskGuard(mode_t mask)
        : m_previous(::umask(mask)) {}
    ~UmaskGuard() { ::umask(m_previous); }

private:
    mode_t m_previous;
};

} // namespace

class TestSessionStore : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> root;
    // Fake secret store: tests read its items and its addCalls and removeCalls counters, and set
    // the failure it reports next.
    std::unique_ptr<FakeSecretStore> secrets;
    // Read by each store's lambda on every call, so changing it also changes stores that already
    // exist.
    QString groupIdentifier;

    // The lambda captures this rather than a copy of the identifier, so a later change to
    // groupIdentifier reaches this store too (see groupIsAskedOnEveryCall).
    SessionStore store() const {
        return SessionStore(
            *secrets, [this] { return groupIdentifier; }, root->path());
    }

    // Where the fallback session file is expected for the default group.
    QString filePath() const {
        return root->path() + u'/' + group + QStringLiteral("/session.json");
    }
    // Where a sign-out that could not delete the secret-store item is expected to leave its
    // marker.
    QString markerPath() const {
        return root->path() + u'/' + group + QStringLiteral("/session.signed-out");
    }
    // Where a save that could not delete the item it replaced is expected to leave its record.
    QString replacedRecordPath() const {
        return root->path() + u'/' + group + QStringLiteral("/session.replaced");
    }

private Q_SLOTS:
    // QTest runs init before every test function, so no test sees another test's files, items or
    // counters.
    void init() {
        root = std::make_unique<QTemporaryDir>();
        QVERIFY(root->isValid());
        secrets = std::make_unique<FakeSecretStore>();
        groupIdentifier = group;
    }

    // A null QByteArray row means the variable is unset. The relative row expects the same home
    // fallback as unset, so a relative value is ignored.
    void groupContainersRoot_data() {
        QTest::addColumn<QByteArray>("dataHome");
        QTest::addColumn<QString>("root");

        const QString home = QDir::homePath();
        QTest::newRow("set") << QByteArray("/srv/data") << QStringLiteral("/srv/data");
        QTest::newRow("unset") << QByteArray() << home + QStringLiteral("/.local/share");
        QTest::newRow("relative") << QByteArray("data") << home + QStringLiteral("/.local/share");
    }

    void groupContainersRoot() {
        QFETCH(QByteArray, dataHome);
        QFETCH(QString, root);
        // Both the old value and whether the variable was set at all are kept, so it can be put
        // back before QCOMPARE, which returns early on a mismatch.
        const QByteArray previous = qgetenv("XDG_DATA_HOME");
        const bool wasSet = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        if (dataHome.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", dataHome);
        // Read between setting and restoring the variable, so only this one call sees the row's
        // value.
        const QString found = GroupContainer::defaultRoot();
        if (wasSet)
            qputenv("XDG_DATA_HOME", previous);
        else
            qunsetenv("XDG_DATA_HOME");
        QCOMPARE(found, root);
    }

    // The running deliverable's store: its group from the Info values (this test carries
    // its own), its folder under $XDG_DATA_HOME. Nothing here reaches the keychain.
    void sharedStore() {
        // shared() is first reached while XDG_DATA_HOME points at the temporary root. The variable
        // is unset right after, so the later checks show the singleton keeps the folder it found
        // first and returns the same object each time.
        qputenv("XDG_DATA_HOME", QFile::encodeName(root->path()));
        SessionStore& shared = SessionStore::shared();
        qunsetenv("XDG_DATA_HOME");
        QCOMPARE(&SessionStore::shared(), &shared);
        // This accessGroup differs from the group constant, so the shared store does not use the
        // lambda that store() passes.
        QCOMPARE(shared.keychainQuery().value(QStringLiteral("accessGroup")),
                 QStringLiteral("test.quorvelle.shared"));
        QCOMPARE(shared.fallbackFileURL(),
                 std::optional<QString>(root->path() +
                                        QStringLiteral("/test.quorvelle.shared/session.json")));
    }

    void keychainQueryWithGroup() {
        const SecretStore::Attributes expected{
            {QStringLiteral("service"), QStringLiteral("app.quorvelle.session")},
            {QStringLiteral("account"), QStringLiteral("default")},
            {QStringLiteral("accessGroup"), group},
        };
        // With a group, the query holds exactly three attributes; the group goes under
        // accessGroup.
        QCOMPARE(store().keychainQuery(), expected);
    }

    void keychainQueryWithoutGroup() {
        // An empty group leaves the accessGroup key out entirely, rather than sending it with an
        // empty value.
        groupIdentifier.clear();
        const SecretStore::Attributes expected{
            {QStringLiteral("service"), QStringLiteral("app.quorvelle.session")},
            {QStringLiteral("account"), QStringLiteral("default")},
        };
        QCOMPARE(store().keychainQuery(), expected);
    }

    void groupIsAskedOnEveryCall() {
        // One store is kept across the change, so the new group must be asked for on each call and
        // not cached at construction.
        const SessionStore s = store();
        QCOMPARE(s.fallbackFileURL(), std::optional<QString>(filePath()));
        groupIdentifier = QStringLiteral("other.group");
        QCOMPARE(s.keychainQuery().value(QStringLiteral("accessGroup")), groupIdentifier);
        QCOMPARE(
            s.fallbackFileURL(),
            std::optional<QString>(root->path() + QStringLiteral("/other.group/session.json")));
    }

    void fallbackFileURL_data() {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<bool>("hasFile");

        // Only a single plain path component gets a file. Empty, ".", "..", anything with a slash,
        // or an embedded NUL all get no fallback file.
        QTest::newRow("group") << group << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("dot") << QStringLiteral(".") << false;
        QTest::newRow("dot dot") << QStringLiteral("..") << false;
        QTest::newRow("climbs out") << QStringLiteral("../elsewhere") << false;
        QTest::newRow("nested") << QStringLiteral("a/b") << false;
        QTest::newRow("NUL") << QStringLiteral("a") + QChar(0) + QStringLiteral("b") << false;
    }

    void fallbackFileURL() {
        QFETCH(QString, identifier);
        QFETCH(bool, hasFile);
        groupIdentifier = identifier;
        const std::optional<QString> file = store().fallbackFileURL();
        QCOMPARE(file.has_value(), hasFile);
        if (file)
            QCOMPARE(*file, root->path() + u'/' + identifier + QStringLiteral("/session.json"));
    }

    void noContainerRootMeansNoFile() {
        // An empty container root means no fallback file, even when the group is valid.
        const SessionStore s(
            *secrets, [] { return group; }, QString());
        QVERIFY(!s.fallbackFileURL());
    }

    void saveThenLoad() {
        const Session saved = sampleSession(QStringLiteral("a"), QStringLiteral("pro"));
        // The secret store accepts the add here, so exactly one item is expected, carrying the
        // query's attributes and the session's JSON bytes, and no file is written.
        store().save(saved);
        QCOMPARE(secrets->items.size(), 1);
        QCOMPARE(secrets->items.first().attributes, store().keychainQuery());
        QVERIFY(secrets->items.first().data == saved.toJsonBytes());
        QVERIFY(!QFile::exists(filePath()));

        const std::optional<Session> loaded = store().load();
        QVERIFY(loaded);
        QVERIFY(*loaded == saved);
    }

    void saveWithoutPlanLoadsEqual() {
        const Session saved = sampleSession(QStringLiteral("a"));
        store().save(saved);
        // A session made without a plan serialises with no "plan" text at all, and still loads
        // back equal.
        QVERIFY(!secrets->items.first().data.contains("plan"));
        const std::optional<Session> loaded = store().load();
        QVERIFY(loaded && *loaded == saved);
    }

    void secondSaveReplacesTheFirst() {
        store().save(sampleSession(QStringLiteral("a")));
        store().save(sampleSession(QStringLiteral("b")));
        // Clear came first: the second add met no duplicate.
        QCOMPARE(secrets->items.size(), 1);
        QCOMPARE(secrets->addCalls, 2);
        const std::optional<Session> loaded = store().load();
        QVERIFY(loaded && *loaded == sampleSession(QStringLiteral("b")));
    }

    void loadWithNothingStored() {
        QVERIFY(!store().load());
        // A load that finds nothing stored must not try to add anything.
        QCOMPARE(secrets->addCalls, 0);
    }

    void loadWithoutGroupAndNoItem() {
        // Without a group there is neither an accessGroup nor a fallback path, and load still just
        // returns nothing.
        groupIdentifier.clear();
        QVERIFY(!store().load());
        QCOMPARE(secrets->addCalls, 0);
    }

    void unreadableItemStaysAndHidesTheFile() {
        // An item that cannot be parsed sits beside a file that holds a valid session. Load
        // returns nothing, leaves the item, and neither reads nor moves the file.
        secrets->items.append({store().keychainQuery(), QByteArray("not a session")});
        writeFile(filePath(), sampleSession(QStringLiteral("file")).toJsonBytes());

        QVERIFY(!store().load());
        QCOMPARE(secrets->items.size(), 1);
        QVERIFY(secrets->items.first().data == "not a session");
        QVERIFY(QFile::exists(filePath()));
        QCOMPARE(secrets->addCalls, 0);
    }

    void itemMissingAUserIsUnreadable() {
        // JSON that has a token but no user counts as unreadable.
        secrets->items.append({store().keychainQuery(), QByteArray(R"({"token":"t"})")});
        QVERIFY(!store().load());
    }

    void saveFallsBackToTheFile() {
        // The fake refuses every add with this status, which sends the save to the fallback file:
        // mode 0600 inside a 0700 folder.
        secrets->addStatus = SecretStore::missingEntitlement;
        const Session saved = sampleSession(QStringLiteral("a"));
        store().save(saved);

        QVERIFY(secrets->items.isEmpty());
        QVERIFY(contentsOf(filePath()) == saved.toJsonBytes());
        QCOMPARE(modeOf(filePath()), 0600);
        QCOMPARE(modeOf(root->path() + u'/' + group), 0700);
        // Nothing but the file is left in the folder (no temporary file).
        QCOMPARE(QDir(root->path() + u'/' + group)
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("session.json")});

        // The keychain still refuses: the file's session is read and the file stays.
        const std::optional<Session> loaded = store().load();
        // The load found the file, tried once to move it, and was refused again; that is the
        // second add call, after the one made by save.
        QVERIFY(loaded && *loaded == saved);
        QVERIFY(QFile::exists(filePath()));
        QCOMPARE(secrets->addCalls, 2);
    }

    void fileIsOwnerOnlyWhateverTheUmask() {
        // With a zero umask, the expected 0600 and 0700 cannot come from the mask, so the store
        // must set these modes itself.
        const UmaskGuard umask(0);
        secrets->addStatus = SecretStore::missingEntitlement;
        store().save(sampleSession(QStringLiteral("a")));
        QCOMPARE(modeOf(filePath()), 0600);
        QCOMPARE(modeOf(root->path() + u'/' + group), 0700);
    }

    void fallbackCreatesAMissingRoot() {
        // Neither this root nor its parent exists yet; the fallback save has to create the whole
        // chain.
        const QString nested = root->path() + QStringLiteral("/data/home");
        secrets->addStatus = SecretStore::missingEntitlement;
        const SessionStore s(
            *secrets, [] { return group; }, nested);
        s.save(sampleSession(QStringLiteral("a")));
        QCOMPARE(modeOf(nested + u'/' + group + QStringLiteral("/session.json")), 0600);
        QCOMPARE(modeOf(nested + u'/' + group), 0700);
    }

    void saveReplacesAWiderOldFile() {
        writeFile(filePath(), sampleSession(QStringLiteral("old")).toJsonBytes());
        // Gives the old file other-read (0604), so the test shows that a replacing save narrows it
        // to 0600 and overwrites the contents.
        QVERIFY(QFile::setPermissions(filePath(),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        secrets->addStatus = SecretStore::missingEntitlement;
        store().save(sampleSession(QStringLiteral("new")));
        QCOMPARE(modeOf(filePath()), 0600);
        QVERIFY(contentsOf(filePath()) == sampleSession(QStringLiteral("new")).toJsonBytes());
    }

    void loadMovesTheFileIntoTheKeychain() {
        const Session saved = sampleSession(QStringLiteral("a"));
        // Here the secret store accepts adds, so the load is expected to move the file into it.
        writeFile(filePath(), saved.toJsonBytes());

        const std::optional<Session> loaded = store().load();
        QVERIFY(loaded && *loaded == saved);
        QCOMPARE(secrets->items.size(), 1);
        QVERIFY(secrets->items.first().data == saved.toJsonBytes());
        QVERIFY(!QFile::exists(filePath()));

        // The next load reads the item.
        const std::optional<Session> again = store().load();
        QVERIFY(again && *again == saved);
        // Still one add: the second load read the item and had no file left to move.
        QCOMPARE(secrets->addCalls, 1);
    }

    void fileBytesMoveAsTheyAre() {
        // Not re-encoded: the item holds the file's own bytes, spacing included.
        const QByteArray bytes = R"({ "user": {"name": "N", "email": "e", "id": "i"},
                                      "token": "t" })";
        writeFile(filePath(), bytes);
        const std::optional<Session> loaded = store().load();
        QVERIFY(loaded);
        QCOMPARE(loaded->user.id, QStringLiteral("i"));
        QVERIFY(secrets->items.first().data == bytes);
    }

    void unreadableFileIsMovedToo() {
        // The explicit length of 20 keeps the bytes after the embedded NUL, which a plain C-string
        // constructor would drop.
        const QByteArray garbage("\xff\xfe not json \x00 at all", 20);
        writeFile(filePath(), garbage);

        QVERIFY(!store().load());
        QCOMPARE(secrets->items.size(), 1);
        QVERIFY(secrets->items.first().data == garbage);
        QVERIFY(!QFile::exists(filePath()));

        // Every later load finds the unreadable item, until the next save or clear.
        QVERIFY(!store().load());
        QVERIFY(!store().load());
        // One add only: the later loads find an unreadable item and neither read a file nor add
        // again.
        QCOMPARE(secrets->addCalls, 1);

        store().save(sampleSession(QStringLiteral("b")));
        const std::optional<Session> loaded = store().load();
        QVERIFY(loaded && *loaded == sampleSession(QStringLiteral("b")));
    }

    void emptyFileIsMovedToo() {
        // A zero-length file is still moved, as an empty item, and then deleted.
        writeFile(filePath(), QByteArray());
        QVERIFY(!store().load());
        QCOMPARE(secrets->items.size(), 1);
        QVERIFY(secrets->items.first().data.isEmpty());
        QVERIFY(!QFile::exists(filePath()));
    }

    // A keychain that refuses at once (keyring locked, no service, another failure) is
    // asked again at the next load of the same store: unlocked meanwhile, it takes the file.
    void refusedMoveIsTriedAgain_data() {
        // Rows give either the fake's named constant or a raw status number; all of them must be
        // treated as an immediate refusal that may be retried.
        QTest::addColumn<int>("status");
        QTest::newRow("missing entitlement") << SecretStore::missingEntitlement;
        QTest::newRow("interaction not allowed") << -25308;
        QTest::newRow("internal component") << -2070;
    }

    void refusedMoveIsTriedAgain() {
        QFETCH(int, status);
        const Session saved = sampleSession(QStringLiteral("a"));
        writeFile(filePath(), saved.toJsonBytes());
        secrets->addStatus = status;

        // One store is kept, so the test shows that an immediate refusal does not pause that
        // store: both loads try the add, giving two calls.
        const SessionStore s = store();
        std::optional<Session> loaded = s.load();
        QVERIFY(loaded && *loaded == saved);
        QVERIFY(QFile::exists(filePath()));
        loaded = s.load();
        QVERIFY(loaded && *loaded == saved);
        QCOMPARE(secrets->addCalls, 2);

        // Once adds are accepted, the third load on the same store moves the file and deletes it.
        secrets->addStatus.reset();
        loaded = s.load();
        QVERIFY(loaded && *loaded == saved);
        QCOMPARE(secrets->addCalls, 3);
        QCOMPARE(secrets->items.size(), 1);
        QVERIFY(secrets->items.first().data == saved.toJsonBytes());
        QVERIFY(!QFile::exists(filePath()));
    }

    void timedOutMoveKeepsTheFile() {
        const Session saved = sampleSession(QStringLiteral("a"));
        writeFile(filePath(), saved.toJsonBytes());
        // Makes the fake's next calls time out rather than refuse.
        secrets->timesOut = true;

        const SessionStore first = store();
        std::optional<Session> loaded = first.load();
        QVERIFY(loaded && *loaded == saved);
        QVERIFY(QFile::exists(filePath()));
        QCOMPARE(secrets->addCalls, 1);

        // The same store (the same process) does not ask the keychain again: each load
        // would wait on the service that does not answer. It still reads the file.
        secrets->timesOut = false;
        loaded = first.load();
        QVERIFY(loaded && *loaded == saved);
        QVERIFY(QFile::exists(filePath()));
        QCOMPARE(secrets->addCalls, 1);

        // Another process's store tries again.
        QVERIFY(store().load());
        QVERIFY(!QFile::exists(filePath()));
        QCOMPARE(secrets->addCalls, 2);

        // A save that reaches the keychain lifts the pause of the first store.
        first.save(sampleSession(QStringLiteral("b")));
        // Removes the item the save made and writes the file again, so the first store's next load
        // must try the move anew; the file being gone shows it did.
        secrets->items.clear();
        writeFile(filePath(), saved.toJsonBytes());
        QVERIFY(first.load());
        QVERIFY(!QFile::exists(filePath()));
    }

    // Anything but a small regular file at the fallback path is no stored session, and
    // nothing of it is moved; a small one is read.
    void fallbackFileIsReadOnlyWhenSane_data() {
        // kind selects what is placed at the fallback path; read says whether load should return
        // the session.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("read");
        QTest::newRow("regular file") << QStringLiteral("regular") << true;
        QTest::newRow("64 KiB exactly") << QStringLiteral("limit") << true;
        QTest::newRow("symbolic link to /dev/zero") << QStringLiteral("zero") << false;
        QTest::newRow("symbolic link to a session") << QStringLiteral("link") << false;
        QTest::newRow("FIFO") << QStringLiteral("fifo") << false;
        QTest::newRow("directory") << QStringLiteral("directory") << false;
        QTest::newRow("one byte over 64 KiB") << QStringLiteral("over") << false;
        QTest::newRow("sparse 4 GiB") << QStringLiteral("huge") << false;
    }

    void fallbackFileIsReadOnlyWhenSane() {
        QFETCH(QString, kind);
        QFETCH(bool, read);
        const Session saved = sampleSession(QStringLiteral("a"));
        QVERIFY(QDir().mkpath(QFileInfo(filePath()).path()));
        // Encoded for the POSIX calls below, which take the local 8-bit path.
        const QByteArray path = QFile::encodeName(filePath());
        // A session padded with spaces to the given length: still a session when read.
        const auto padded = [&saved](qsizetype length) {
            const QByteArray bytes = saved.toJsonBytes();
            return bytes + QByteArray(length - bytes.size(), ' ');
        };
        if (kind == u"regular") {
            writeFile(filePath(), saved.toJsonBytes());
        } else if (kind == u"limit") {
            writeFile(filePath(), padded(64 * 1024));
        } else if (kind == u"over") {
            writeFile(filePath(), padded(64 * 1024 + 1));
        } else if (kind == u"zero") {
            QCOMPARE(::symlink("/dev/zero", path.constData()), 0);
        } else if (kind == u"link") {
            const QString target = root->filePath(QStringLiteral("elsewhere.json"));
            writeFile(target, saved.toJsonBytes());
            QCOMPARE(::symlink(QFile::encodeName(target).constData(), path.constData()), 0);
        } else if (kind == u"fifo") {
            QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        } else if (kind == u"directory") {
            QVERIFY(QDir().mkpath(filePath()));
        } else if (kind == u"huge") {
            writeFile(filePath(), saved.toJsonBytes());
            // Grows the file to 4 << 30 = 4294967296 bytes; the added part is a hole, so little
            // disk is used, but the size is far past the limit.
            QVERIFY(QFile::resize(filePath(), qint64(4) << 30));
        }
        // Adds are refused so a file that is read stays in place, and addCalls counts move
        // attempts: 1 when read, 0 when it was rejected.
        secrets->addStatus = SecretStore::missingEntitlement;

        const std::optional<Session> loaded = store().load();
        QCOMPARE(loaded.has_value(), read);
        if (loaded)
            QVERIFY(*loaded == saved);
        QCOMPARE(secrets->addCalls, read ? 1 : 0);
        // What was there is left as it was.
        struct stat status {};
        // lstat rather than stat, so a symbolic link counts by itself, whatever its target; the
        // path must still exist after the load.
        QCOMPARE(::lstat(path.constData(), &status), 0);
    }

    void widerFileIsMadeOwnerOnly_data() {
        // after is the mode left once load has looked at the file: group and other bits and the
        // owner's execute bit go, but no bit is added, so 0400 stays 0400.
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("after");
        QTest::newRow("readable by all") << 0644 << 0600;
        QTest::newRow("writable by all") << 0666 << 0600;
        QTest::newRow("readable by the group") << 0640 << 0600;
        QTest::newRow("executable by its owner") << 0700 << 0600;
        QTest::newRow("owner only") << 0600 << 0600;
        QTest::newRow("read-only, owner only") << 0400 << 0400;
    }

    void widerFileIsMadeOwnerOnly() {
        QFETCH(int, mode);
        QFETCH(int, after);
        const Session saved = sampleSession(QStringLiteral("a"));
        writeFile(filePath(), saved.toJsonBytes());
        QCOMPARE(::chmod(QFile::encodeName(filePath()).constData(), mode_t(mode)), 0);
        // The keychain refuses the move: the file stays, and is looked at.
        secrets->addStatus = SecretStore::missingEntitlement;

        const std::optional<Session> loaded = store().load();
        QVERIFY(loaded && *loaded == saved);
        QCOMPARE(modeOf(filePath()), after);
    }

    // Signed in as A with the keychain; signed out and in as B while the keychain could not
    // be reached (B went to the file). Once the keychain is back, B is loaded, never A.
    void signedOutSessionDoesNotComeBack() {
        const Session a = sampleSession(QStringLiteral("a"));
        const Session b = sampleSession(QStringLiteral("b"));
        store().save(a);

        // Both adds and deletes are refused, so the clear cannot delete A's item and leaves a 0600
        // marker; B's save then goes to the file.
        secrets->removeStatus = SecretStore::missingEntitlement;
        secrets->addStatus = SecretStore::missingEntitlement;
        store().clear();
        QCOMPARE(modeOf(markerPath()), 0600);
        store().save(b);
        QVERIFY(contentsOf(filePath()) == b.toJsonBytes());
        // Still out of reach: A's item is not read.
        std::optional<Session> loaded = store().load();
        QVERIFY(loaded && *loaded == b);

        secrets->removeStatus.reset();
        secrets->addStatus.reset();
        // With the secret store reachable again, this load deletes A's item, moves B from the
        // file, and removes the marker, leaving only B.
        loaded = store().load();
        QVERIFY(loaded && *loaded == b);
        QCOMPARE(secrets->items.size(), 1);
        QVERIFY(secrets->items.first().data == b.toJsonBytes());
        QVERIFY(!QFile::exists(markerPath()));
        QVERIFY(!QFile::exists(filePath()));
    }

    // A save that cannot delete the old item (locked, in another keyring) still adds the
    // new one; the old one goes as soon as it can be reached, whether the next step is a
    // load, a save or a sign-out, and no replaced session is ever read in the meantime.
    void replacedItemGoesOnceReachable_data() {
        // next names what happens once the old item can be reached again.
        QTest::addColumn<QString>("next");
        QTest::newRow("load") << QStringLiteral("load");
        QTest::newRow("save") << QStringLiteral("save");
        QTest::newRow("sign-out while locked") << QStringLiteral("clear");
    }

    void replacedItemGoesOnceReachable() {
        QFETCH(QString, next);
        const Session a = sampleSession(QStringLiteral("a"));
        const Session b = sampleSession(QStringLiteral("b"));
        const Session c = sampleSession(QStringLiteral("c"));
        store().save(a);
        // Locking A's item makes the delete in the next save fail, while its add still succeeds.
        secrets->items.first().locked = true;

        // Both items exist after this save, and a replaced record is written rather than a
        // sign-out marker.
        store().save(b);
        QCOMPARE(secrets->items.size(), 2);
        QCOMPARE(modeOf(replacedRecordPath()), 0600);
        QVERIFY(!QFile::exists(markerPath()));
        // Two loads while A's item stays locked both return B; that item is still there
        // afterwards.
        for (int count = 0; count < 2; ++count) {
            const std::optional<Session> loaded = store().load();
            QVERIFY(loaded && *loaded == b);
        }
        QCOMPARE(secrets->items.size(), 2);

        std::optional<Session> expected = b;
        // In the clear case, the sign-out happens while A is still locked, so nothing should load
        // afterwards.
        if (next == QStringLiteral("clear")) {
            store().clear();
            expected.reset();
        }
        // A's item becomes deletable again before the step that should remove it.
        secrets->items.first().locked = false;
        if (next == QStringLiteral("save")) {
            store().save(c);
            expected = c;
        }
        const std::optional<Session> loaded = store().load();
        QCOMPARE(loaded.has_value(), expected.has_value());
        if (expected) {
            QVERIFY(*loaded == *expected);
            QCOMPARE(secrets->items.size(), 1);
            QVERIFY(secrets->items.first().data == expected->toJsonBytes());
        } else {
            QVERIFY(secrets->items.isEmpty());
        }
        // Whichever step ran, the replaced record and the marker are both gone at the end.
        QVERIFY(!QFile::exists(replacedRecordPath()));
        QVERIFY(!QFile::exists(markerPath()));
    }

    // While the signed-out item cannot be deleted, the file is not moved into the keychain
    // either: the keychain would then hold the signed-out session beside the new one (it
    // may sit in another collection than the one an add goes to). Once the delete works,
    // the file moves.
    void fileWaitsForTheSignedOutItemToGo() {
        const Session a = sampleSession(QStringLiteral("a"));
        const Session b = sampleSession(QStringLiteral("b"));
        store().save(a);
        secrets->removeStatus = SecretStore::missingEntitlement;
        store().clear();
        writeFile(filePath(), b.toJsonBytes());

        // Snapshot after the setup saves, so only the load's own adds are counted.
        const int addCalls = secrets->addCalls;
        std::optional<Session> loaded = store().load();
        QVERIFY(loaded && *loaded == b);
        QCOMPARE(secrets->addCalls, addCalls);
        QVERIFY(QFile::exists(filePath()));
        QVERIFY(QFile::exists(markerPath()));

        secrets->removeStatus.reset();
        loaded = store().load();
        QVERIFY(loaded && *loaded == b);
        QCOMPARE(secrets->items.size(), 1);
        QVERIFY(secrets->items.first().data == b.toJsonBytes());
        QVERIFY(!QFile::exists(filePath()));
        QVERIFY(!QFile::exists(markerPath()));
    }

    // The same store, once the refused delete of a signed-out item works: that item goes
    // first, then the file moves into the keychain.
    void refusedDeleteIsTriedAgain_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("missing entitlement") << SecretStore::missingEntitlement;
        QTest::newRow("unlock prompt dismissed") << -128;
    }

    void refusedDeleteIsTriedAgain() {
        QFETCH(int, status);
        const Session b = sampleSession(QStringLiteral("b"));
        store().save(sampleSession(QStringLiteral("a")));
        secrets->removeStatus = status;
        store().clear();
        writeFile(filePath(), b.toJsonBytes());

        const SessionStore s = store();
        const int removeCalls = secrets->removeCalls;
        const int addCalls = secrets->addCalls;
        std::optional<Session> loaded = s.load();
        QVERIFY(loaded && *loaded == b);
        loaded = s.load();
        QVERIFY(loaded && *loaded == b);
        // Each load on the same store tries the delete again (two more remove calls), and as long
        // as that fails it makes no add, so the file stays.
        QCOMPARE(secrets->removeCalls, removeCalls + 2);
        QCOMPARE(secrets->addCalls, addCalls);
        QVERIFY(QFile::exists(filePath()));

        secrets->removeStatus.reset();
        // After the delete succeeds, this same store's load moves the file and removes the marker.
        loaded = s.load();
        QVERIFY(loaded && *loaded == b);
        QCOMPARE(secrets->items.size(), 1);
        QVERIFY(secrets->items.first().data == b.toJsonBytes());
        QVERIFY(!QFile::exists(filePath()));
        QVERIFY(!QFile::exists(markerPath()));
    }

    void signedOutStaysOutWithoutANewSession() {
        store().save(sampleSession(QStringLiteral("a")));
        secrets->timesOut = true;
        store().clear();
        // The timed-out delete leaves A's item, yet no load below returns it.
        QCOMPARE(secrets->items.size(), 1); // the delete did not happen

        // A new store, so its in-memory timeout pause starts empty.
        const SessionStore later = store();
        const int removeCalls = secrets->removeCalls;
        QVERIFY(!later.load());
        QVERIFY(!later.load());
        // A delete that ran out of time during a load is not tried again by the same store.
        QCOMPARE(secrets->removeCalls, removeCalls + 1);

        // Even with timeouts over, the same store does not retry and the item stays; a fresh store
        // deletes it and removes the marker.
        secrets->timesOut = false;
        QVERIFY(!later.load());
        QCOMPARE(secrets->items.size(), 1);
        QVERIFY(!store().load());
        QVERIFY(secrets->items.isEmpty());
        QVERIFY(!QFile::exists(markerPath()));
        QVERIFY(!store().load());
    }

    // A clear that reaches the keychain leaves no marker.
    void clearThatReachesTheKeychainLeavesNoMarker() {
        store().save(sampleSession(QStringLiteral("a")));
        store().clear();
        QVERIFY(!QFile::exists(markerPath()));
        // The root stays entirely empty: not even the group folder is created.
        QVERIFY(QDir(root->path()).isEmpty());
    }

    void emptyGroupAndMissingEntitlementDescription() {
        groupIdentifier.clear();
        // With an empty group there is no fallback file, so a refused add cannot go anywhere else
        // and save must throw.
        secrets->items.append(
            {store().keychainQuery(), sampleSession(QStringLiteral("old")).toJsonBytes()});
        secrets->addStatus = SecretStore::missingEntitlement;
        try {
            store().save(sampleSession(QStringLiteral("a")));
            QFAIL("save succeeded");
        } catch (const KeychainError& error) {
            // The error carries the fake's status; its description wraps the store's text for that
            // status.
            QCOMPARE(error.status, SecretStore::missingEntitlement);
            QCOMPARE(error.description(),
                     QStringLiteral(
                         "Impossible d'enregistrer la session (Aucun trousseau disponible.)."));
        }
        // Nothing is stored: the old item went with the clear.
        QVERIFY(secrets->items.isEmpty());
        QVERIFY(!store().load());
        QVERIFY(QDir(root->path()).isEmpty());
    }

    void otherStatusFailsAndTheOldSessionIsGone() {
        store().save(sampleSession(QStringLiteral("old")));
        // A status other than the fallback one is not sent to the file even though a group exists;
        // save throws instead.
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
        // The old session is gone as well, because its item was cleared before the add that
        // failed.
        QVERIFY(secrets->items.isEmpty());
        QVERIFY(!QFile::exists(filePath()));
        QVERIFY(!store().load());
    }

    void keychainErrorDescription_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("description");

        // Description rule: "Impossible d'enregistrer la session (...)", wrapping the error's text
        // when there is one and otherwise "code " followed by the status number.
        QTest::newRow("text")
            << -34018 << QStringLiteral("le trousseau est verrouillé")
            << QStringLiteral("Impossible d'enregistrer la session (le trousseau est verrouillé).");
        QTest::newRow("no text, negative")
            << -25299 << QString()
            << QStringLiteral("Impossible d'enregistrer la session (code -25299).");
        QTest::newRow("no text, large")
            << 123456 << QString()
            << QStringLiteral("Impossible d'enregistrer la session (code 123456).");
    }

    void keychainErrorDescription() {
        QFETCH(int, status);
        QFETCH(QString, text);
        QFETCH(QString, description);
        const KeychainError error(status, text);
        QCOMPARE(error.status, status);
        QCOMPARE(error.description(), description);
        // describeError must give the same string as description.
        QCOMPARE(describeError(error), description);
    }

    void fileWriteFailureIsAFileSystemError() {
        // A file where the group folder should be: the folder cannot be made.
        writeFile(root->path() + u'/' + group, QByteArray("in the way"));
        secrets->addStatus = SecretStore::missingEntitlement;
        try {
            store().save(sampleSession(QStringLiteral("a")));
            QFAIL("save succeeded");
        } catch (const FileSystemError& error) {
            // The folder cannot be created because a regular file is in the way, so a
            // FileSystemError is expected, described by the system text for ENOTDIR.
            QCOMPARE(error.description(), qt_error_string(ENOTDIR));
        }
        QVERIFY(!QFile::exists(filePath()));
    }

    void clearRemovesBoth() {
        // Both places hold a session (a move whose delete failed).
        store().save(sampleSession(QStringLiteral("a")));
        // A readable item and a file both exist; load prefers the item, returning A and not B.
        writeFile(filePath(), sampleSession(QStringLiteral("b")).toJsonBytes());
        const std::optional<Session> loaded = store().load();
        QVERIFY(loaded && *loaded == sampleSession(QStringLiteral("a")));

        store().clear();
        // A single clear empties both places.
        QVERIFY(secrets->items.isEmpty());
        QVERIFY(!QFile::exists(filePath()));
        QVERIFY(!store().load());
    }

    void saveRemovesAnOldFile() {
        writeFile(filePath(), sampleSession(QStringLiteral("old")).toJsonBytes());
        // A save the secret store accepts also deletes a leftover fallback file.
        store().save(sampleSession(QStringLiteral("a")));
        QVERIFY(!QFile::exists(filePath()));
        QCOMPARE(secrets->items.size(), 1);
    }

    void clearWithNothingStored() {
        // Two clears with nothing stored, the second one without a group: neither fails, and
        // neither creates anything on disk.
        store().clear();
        groupIdentifier.clear();
        store().clear();
        QVERIFY(secrets->items.isEmpty());
        QVERIFY(QDir(root->path()).isEmpty());
    }
};

// Runs the suite without a GUI application; the .moc include is needed because this Q_OBJECT class
// is declared inside the .cpp file.
QTEST_GUILESS_MAIN(TestSessionStore)
#include "TestSessionStore.moc"
