/*
 * Tests StagingFolder inside a fresh temporary root for each test: init makes run and tmp folders
 * there and points XDG_RUNTIME_DIR and TMPDIR at them, and cleanup restores both variables before
 * the root is deleted. The temporaryDirectory rows expect the runtime folder only when the
 * variable names an existing absolute directory, and TMPDIR's folder otherwise. create is checked
 * for the folder's place, its modes, the lock file beside it and its removal on destruction.
 * removeAbandoned is checked to delete unheld folders with a plain lock file, and lone lock files,
 * while keeping foreign names, links and pipes.
 */
#include "platform/StagingFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An upper-case UUID without braces, 36 characters, the form the staging folder names take in
// these tests.
QString uuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Permission bits of the path itself, not of a link's target, or 0 when lstat fails; the 07777
// mask keeps the setuid, setgid, sticky and rwx bits and drops the file type.
mode_t modeOf(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

bool write(const QString& path, const QByteArray& content)
{
    // Creates missing parent folders first, so callers may write into folders that do not exist
    // yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // True only if the file opened and every byte was written.
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

// Staging folders in a temporary directory of the test's own: where they go, how they are
// made and removed, and which leftovers a start removes.
class TestStagingFolder : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_root;
    // An empty optional records that XDG_RUNTIME_DIR was unset, so cleanup unsets it again instead
    // of setting it to an empty value.
    std::optional<QByteArray> m_savedRuntime;
    QByteArray m_savedTmp;

    QString runtime() const { return m_root->filePath(QStringLiteral("run")); }
    QString tmp() const { return m_root->filePath(QStringLiteral("tmp")); }

    QStringList entries() const
    {
        // Hidden and system entries are included so lock files and pipes are listed; sorting makes
        // the comparison independent of directory order.
        QStringList names =
            QDir(runtime()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        names.sort();
        return names;
    }

    // What a process that was killed leaves: the folder with its copy, and its lock file
    // that nobody holds any more.
    QString leaveAbandoned(const QString& name)
    {
        const QString folder = QDir(runtime()).filePath(name);
        QDir().mkpath(folder);
        write(folder + QStringLiteral("/Contrat.pdf"), "%PDF-1.4 secret");
        // The lock file sits beside the folder, named after it with .lock added, and no process
        // holds it.
        write(folder + QStringLiteral(".lock"), QByteArray());
        return folder;
    }

private Q_SLOTS:
    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir().mkpath(runtime()));
        QVERIFY(QDir().mkpath(tmp()));
        // Owner-only access, mode 0700.
        QVERIFY(QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        m_savedRuntime = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR") ? std::optional(qgetenv("XDG_RUNTIME_DIR"))
                                                                       : std::nullopt;
        m_savedTmp = qgetenv("TMPDIR");
        // encodeName gives the path in the local 8-bit encoding the environment uses.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime()));
        qputenv("TMPDIR", QFile::encodeName(tmp()));
    }

    void cleanup()
    {
        if (m_savedRuntime)
            qputenv("XDG_RUNTIME_DIR", *m_savedRuntime);
        else
            qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", m_savedTmp);
        // Deleting the QTemporaryDir removes the root and whatever a test left in it.
        m_root.reset();
    }

    void testTemporaryDirectory_data()
    {
        QTest::addColumn<QString>("runtimeDir");
        QTest::addColumn<bool>("usesRuntime");

        QTest::newRow("the user's runtime folder") << QStringLiteral("run") << true;
        QTest::newRow("not set") << QString() << false;
        QTest::newRow("empty") << QStringLiteral("") << false;
        QTest::newRow("a relative path") << QStringLiteral("relative") << false;
        QTest::newRow("a missing folder") << QStringLiteral("missing") << false;
        // The file row names the regular file written at the start of the test, not a directory.
        QTest::newRow("a file") << QStringLiteral("file") << false;
    }

    void testTemporaryDirectory()
    {
        QFETCH(QString, runtimeDir);
        QFETCH(bool, usesRuntime);
        QVERIFY(write(m_root->filePath(QStringLiteral("file")), "x"));
        // A null QString stands for the unset case and an empty non-null one for an empty value,
        // so isNull must be tested before isEmpty.
        if (runtimeDir.isNull())
            qunsetenv("XDG_RUNTIME_DIR");
        else if (runtimeDir.isEmpty())
            qputenv("XDG_RUNTIME_DIR", QByteArray());
        else if (runtimeDir == QLatin1String("relative"))
            qputenv("XDG_RUNTIME_DIR", "run");
        else
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_root->filePath(runtimeDir)));
        // In the relative row the variable holds the bare word run, which is no absolute path, so
        // tmp() is expected even though a run folder exists in the root.
        QCOMPARE(StagingFolder::temporaryDirectory(), usesRuntime ? runtime() : tmp());
    }

    void testMadeAndRemoved()
    {
        const QString name = QStringLiteral("Quorvelle-") + uuid();
        std::unique_ptr<StagingFolder> folder = StagingFolder::create(name);
        QVERIFY(folder);
        QCOMPARE(folder->path(), QDir(runtime()).filePath(name));
        QVERIFY(QFileInfo(folder->path()).isDir());
        // Folder 0700 and lock file 0600, read with lstat so a link in their place would not pass.
        QCOMPARE(modeOf(folder->path()), mode_t(0700));
        QCOMPARE(modeOf(folder->path() + QStringLiteral(".lock")), mode_t(0600));
        // Only the folder and its lock file are in the runtime folder.
        QCOMPARE(entries(), (QStringList{name, name + QStringLiteral(".lock")}));

        // The same name twice is refused: a name is never shared.
        QVERIFY(!StagingFolder::create(name));

        QVERIFY(write(folder->path() + QStringLiteral("/Contrat été.pdf"), "%PDF-1.4 secret"));
        QVERIFY(QDir().mkpath(folder->path() + QStringLiteral("/sous/dossier")));
        // Destroying the object deletes the folder with its nested contents and its lock file.
        folder.reset();
        QCOMPARE(entries(), QStringList());
    }

    void testALiveFolderStays()
    {
        std::unique_ptr<StagingFolder> live = StagingFolder::create(uuid());
        QVERIFY(live);
        QVERIFY(write(live->path() + QStringLiteral("/a.pdf"), "%PDF-1.4"));
        // Another start, here through another open file: the lock is held, the folder stays.
        QCOMPARE(StagingFolder::removeAbandoned(), 0);
        QVERIFY(QFileInfo::exists(live->path() + QStringLiteral("/a.pdf")));
    }

    void testLeftoversOfGoneProcessesAreRemoved()
    {
        const QString appFolder = leaveAbandoned(QStringLiteral("Quorvelle-") + uuid());
        const QString extensionFolder = leaveAbandoned(uuid());
        // A lock file whose process was killed before it made its folder.
        const QString lonelyLock = QDir(runtime()).filePath(uuid() + QStringLiteral(".lock"));
        QVERIFY(write(lonelyLock, QByteArray()));
        // A link in an abandoned folder is removed, not what it points to.
        const QString outside = m_root->filePath(QStringLiteral("outside"));
        QVERIFY(write(outside + QStringLiteral("/keep.pdf"), "keep"));
        // The link inside the abandoned folder points at a folder outside the runtime folder.
        QCOMPARE(::symlink(QFile::encodeName(outside).constData(),
                           QFile::encodeName(appFolder + QStringLiteral("/lien")).constData()),
                 0);
        std::unique_ptr<StagingFolder> live = StagingFolder::create(uuid());
        QVERIFY(live);

        // Two folders are counted, the prefixed one and the bare one; the lone lock file goes too,
        // since only the live folder and its lock remain, but it adds nothing to the count.
        QCOMPARE(StagingFolder::removeAbandoned(), 2);
        QCOMPARE(entries(), (QStringList{QFileInfo(live->path()).fileName(),
                                         QFileInfo(live->path()).fileName() + QStringLiteral(".lock")}));
        // The link's target survives, so removal did not follow the link.
        QVERIFY(QFileInfo::exists(outside + QStringLiteral("/keep.pdf")));
        // The folder is made for its effect on disk alone; its path is not checked by name.
        Q_UNUSED(extensionFolder);
    }

    void testWhatIsNotOursStays()
    {
        QStringList kept;
        // A folder named like ours but without a lock file: another program's.
        const QString foreign = uuid();
        QVERIFY(QDir().mkpath(QDir(runtime()).filePath(foreign)));
        kept << foreign;
        // Other names with a lock file beside them.
        for (const QString& name : {QStringLiteral("notes"), QStringLiteral("quorvelle-") + uuid().toLower()}) {
            QVERIFY(QDir().mkpath(QDir(runtime()).filePath(name)));
            QVERIFY(write(QDir(runtime()).filePath(name + QStringLiteral(".lock")), QByteArray()));
            kept << name << name + QStringLiteral(".lock");
        }
        // A "lock file" that is a link, and one that is a pipe: neither is followed or waited on.
        const QString linked = uuid();
        QVERIFY(QDir().mkpath(QDir(runtime()).filePath(linked)));
        QVERIFY(write(m_root->filePath(QStringLiteral("target")), QByteArray()));
        QCOMPARE(::symlink(QFile::encodeName(m_root->filePath(QStringLiteral("target"))).constData(),
                           QFile::encodeName(QDir(runtime()).filePath(linked + QStringLiteral(".lock"))).constData()),
                 0);
        kept << linked << linked + QStringLiteral(".lock");
        const QString piped = uuid();
        QVERIFY(QDir().mkpath(QDir(runtime()).filePath(piped)));
        const QByteArray pipe = QFile::encodeName(QDir(runtime()).filePath(piped + QStringLiteral(".lock")));
        // Opening a FIFO for reading blocks until a writer appears, so this row checks that
        // removeAbandoned returns without waiting on it.
        QCOMPARE(::mkfifo(pipe.constData(), 0600), 0);
        kept << piped << piped + QStringLiteral(".lock");

        // Nothing is removed, and every entry set up above is still there.
        QCOMPARE(StagingFolder::removeAbandoned(), 0);
        kept.sort();
        QCOMPARE(entries(), kept);
    }
};

QTEST_GUILESS_MAIN(TestStagingFolder)
#include "TestStagingFolder.moc"
