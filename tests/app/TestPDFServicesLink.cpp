/*
 * Tests the link that puts the application in the print dialog's PDF menu. It works inside a
 * private home folder whose settings are kept apart, entered before each test and left after it.
 * The checks are that install() makes a symbolic link to the running executable and clears the
 * opt-out setting, and that remove() deletes a symbolic link whatever it points to and records the
 * opt-out. They also check that install() throws std::system_error and keeps the opt-out when a
 * file or folder already holds the link's name, or when the folder cannot be made or written.
 */
#include "app/ui/PDFServicesLink.h"

#include "PrivateHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

// The print dialog's PDF entry in a home folder of the test's own, with the application's
// settings in a folder of their own.
class TestPDFServicesLink : public QObject {
    Q_OBJECT

private:
    // The private home folder; the expected paths are built from it rather than from
    // QDir::homePath(), so comparing the two catches a home that was not switched.
    PrivateHome m_home;

    // Where the link is expected to live, relative to the private home.
    QString folder() const { return m_home.filePath(QStringLiteral("Library/PDF Services")); }
    QString link() const { return folder() + QStringLiteral("/Partager via Quorvelle"); }

    // An invalid QVariant means the setting was never written, which a compare against
    // QVariant(false) or QVariant(true) tells apart from a written value.
    static QVariant optOut() { return QSettings().value(QStringLiteral("pdfServicesOptOut")); }

    // Empty when the path is not a symbolic link, so comparing it with the executable's path also
    // checks the kind of entry.
    static QString destination(const QString& path) { return QFileInfo(path).symLinkTarget(); }

private Q_SLOTS:
    // Done once for the whole case so every QSettings() in the tests reads and writes the separate
    // store, not the application's real settings.
    void initTestCase() { m_home.keepSettingsApart(); }

    void init()
    {
        m_home.enter();
        // Guards every test: if the home switch failed, the file operations below would reach the
        // real home folder.
        QCOMPARE(QDir::homePath(), m_home.path());
    }

    // Runs after each test, a failed one too, so the next starts from a fresh home.
    void cleanup() { m_home.leave(); }

    void testPaths()
    {
        QCOMPARE(PDFServicesLink::folderURL(), folder());
        QCOMPARE(PDFServicesLink::linkPath(), link());
        QCOMPARE(PDFServicesLink::applicationPath(), QCoreApplication::applicationFilePath());
    }

    void testFirstInstallation()
    {
        // Precondition: the fresh home has no Library folder, so install() must make the whole
        // folder chain itself.
        QVERIFY(!QFileInfo::exists(m_home.filePath(QStringLiteral("Library"))));
        QVERIFY(!PDFServicesLink::isInstalled());
        // Set to true first so that the QVariant(false) check below proves install() cleared it,
        // rather than finding it unset.
        QSettings().setValue(QStringLiteral("pdfServicesOptOut"), true);
        PDFServicesLink::install();
        QVERIFY(QFileInfo(link()).isSymLink());
        QCOMPARE(destination(link()), QCoreApplication::applicationFilePath());
        QCOMPARE(optOut(), QVariant(false));
        QVERIFY(PDFServicesLink::isInstalled());
        // Installing again keeps one link.
        PDFServicesLink::install();
        QVERIFY(PDFServicesLink::isInstalled());
        // System is included so a dangling or second link would also be listed; exactly one entry
        // means the second install added nothing beside the first.
        QCOMPARE(QDir(folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                 QStringList{QStringLiteral("Partager via Quorvelle")});
    }

    void testALinkIsReplaced_data()
    {
        // False points the old link at a real file elsewhere in the home; true leaves its target
        // missing.
        QTest::addColumn<bool>("dangling");
        QTest::newRow("a link to another copy") << false;
        QTest::newRow("a dangling link") << true;
    }

    void testALinkIsReplaced()
    {
        QFETCH(bool, dangling);
        QVERIFY(QDir().mkpath(folder()));
        const QString other = m_home.filePath(QStringLiteral("Ancienne/Quorvelle"));
        if (!dangling) {
            QVERIFY(QDir().mkpath(QFileInfo(other).absolutePath()));
            QVERIFY(QFile(other).open(QIODevice::WriteOnly));
        }
        // A plain symlink() call makes the foreign link; in the dangling row "other" does not
        // exist, so the link points nowhere.
        QCOMPARE(::symlink(QFile::encodeName(other).constData(), QFile::encodeName(link()).constData()), 0);
        // A link to anything other than this executable does not count as installed.
        QVERIFY(!PDFServicesLink::isInstalled());

        PDFServicesLink::install();
        QVERIFY(PDFServicesLink::isInstalled());
        QCOMPARE(destination(link()), QCoreApplication::applicationFilePath());
        // What the old link pointed to is untouched.
        QCOMPARE(QFileInfo::exists(other), !dangling);

        // Removal takes a link away, whatever it points to.
        QVERIFY(QFile::remove(link()));
        // Made again after the deletion above so remove() faces a link to another target, not the
        // one install() made.
        QCOMPARE(::symlink(QFile::encodeName(other).constData(), QFile::encodeName(link()).constData()), 0);
        PDFServicesLink::remove();
        // isSymLink() rather than exists(), since exists() follows the link and would be false for
        // the dangling row even with the link still there.
        QVERIFY(!QFileInfo(link()).isSymLink());
        QCOMPARE(optOut(), QVariant(true));
    }

    void testWhatIsNotALinkIsLeftAlone_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a regular file") << QStringLiteral("file");
        QTest::newRow("an empty folder") << QStringLiteral("empty folder");
        QTest::newRow("a folder of the user's files") << QStringLiteral("folder");
    }

    // A file or folder of the user's that holds the name is never removed: installing fails
    // with the file system's error and changes nothing, removing leaves it too.
    void testWhatIsNotALinkIsLeftAlone()
    {
        QFETCH(QString, kind);
        QVERIFY(QDir().mkpath(folder()));
        QStringList tree;
        // Makes the parent folders first; true only when the file opened and every byte was
        // written.
        const auto write = [](const QString& path, const QByteArray& content) {
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
        };
        if (kind == QLatin1String("file")) {
            QVERIFY(write(link(), "pas un lien"));
        } else {
            // Both folder rows start with an empty directory under the link's name; only the
            // "folder" row then fills it.
            QVERIFY(QDir().mkpath(link()));
            if (kind == QLatin1String("folder")) {
                QVERIFY(write(link() + QStringLiteral("/Facture.pdf"), "%PDF-1.4 facture"));
                QVERIFY(write(link() + QStringLiteral("/Archives/2023/Relevé.pdf"), "%PDF-1.4 relevé"));
                QVERIFY(QDir().mkpath(link() + QStringLiteral("/Vide")));
            }
        }
        // Lists every entry under the link's name, recursively and hidden ones included, each with
        // its contents (empty for folders, which do not open for reading), sorted so the
        // iterator's order does not matter.
        const auto snapshot = [this] {
            QStringList entries;
            QDirIterator it(link(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                QFile file(path);
                entries.append(path + QLatin1Char('=')
                               + QString::fromUtf8(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray()));
            }
            entries.sort();
            return entries;
        };
        const QStringList before = snapshot();
        // Recorded before install() so the checks below can tell whether the kind of entry
        // changed.
        const bool wasFolder = QFileInfo(link()).isDir();
        // Set so the later checks show that a failed install leaves the opt-out as it was.
        QSettings().setValue(QStringLiteral("pdfServicesOptOut"), true);

        try {
            PDFServicesLink::install();
            QFAIL("the installation replaced what holds the name");
        } catch (const std::system_error& error) {
            // EEXIST is the error for a name already taken; the message must also not be empty.
            QCOMPARE(error.code().value(), EEXIST);
            QVERIFY(!QString::fromLocal8Bit(error.what()).isEmpty());
        }
        QVERIFY(!QFileInfo(link()).isSymLink());
        QCOMPARE(QFileInfo(link()).isDir(), wasFolder);
        QCOMPARE(snapshot(), before);
        if (!wasFolder) {
            QFile file(link());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("pas un lien"));
        }
        QCOMPARE(optOut(), QVariant(true));
        QVERIFY(!PDFServicesLink::isInstalled());

        // remove() on something that is not a symbolic link must leave it as it is, and the
        // opt-out stays recorded.
        PDFServicesLink::remove();
        QCOMPARE(QFileInfo(link()).isDir(), wasFolder);
        QVERIFY(QFileInfo::exists(link()));
        QCOMPARE(snapshot(), before);
        QCOMPARE(optOut(), QVariant(true));
    }

    void testRemoval()
    {
        PDFServicesLink::install();
        PDFServicesLink::remove();
        QVERIFY(!QFileInfo(link()).isSymLink());
        QVERIFY(!PDFServicesLink::isInstalled());
        QCOMPARE(optOut(), QVariant(true));
        // Without any link the opt-out is still recorded.
        QSettings().clear();
        PDFServicesLink::remove();
        QCOMPARE(optOut(), QVariant(true));
    }

    void testInstallationFailureKeepsTheOptOut()
    {
        QSettings().setValue(QStringLiteral("pdfServicesOptOut"), true);
        // "Library" is a file: the folder cannot be made.
        QFile blocker(m_home.filePath(QStringLiteral("Library")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // With Library a regular file, the folder chain cannot be made and install() throws.
        QVERIFY_THROWS_EXCEPTION(std::system_error, PDFServicesLink::install());
        QCOMPARE(optOut(), QVariant(true));
        QVERIFY(!PDFServicesLink::isInstalled());

        // A folder the user cannot write to.
        QVERIFY(QFile::remove(blocker.fileName()));
        QVERIFY(QDir().mkpath(folder()));
        // Root ignores the permission bits, so the read-only folder would not make install() fail.
        if (::geteuid() == 0)
            QSKIP("root writes to any folder");
        // Owner read and search only: the folder can be listed, but no link can be created in it.
        QVERIFY(QFile::setPermissions(folder(), QFile::ReadOwner | QFile::ExeOwner));
        QVERIFY_THROWS_EXCEPTION(std::system_error, PDFServicesLink::install());
        // Write permission is given back so the private home can be removed after the test.
        QFile::setPermissions(folder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(optOut(), QVariant(true));
    }
};

// Runs without a GUI application object, as nothing here shows a window.
QTEST_GUILESS_MAIN(TestPDFServicesLink)
#include "TestPDFServicesLink.moc"
