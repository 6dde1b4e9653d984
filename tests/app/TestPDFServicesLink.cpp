#include "app/ui/PDFServicesLink.h"

#include "PrivateHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

// The print dialog's PDF entry in a home folder of the test's own, with the application's
// settings in a folder of their own.
class TestPDFServicesLink : public QObject {
    Q_OBJECT

private:
    PrivateHome m_home;

    QString folder() const { return m_home.filePath(QStringLiteral("Library/PDF Services")); }
    QString link() const { return folder() + QStringLiteral("/Partager via Quorvelle"); }

    static QVariant optOut() { return QSettings().value(QStringLiteral("pdfServicesOptOut")); }

    static QString destination(const QString& path) { return QFileInfo(path).symLinkTarget(); }

private Q_SLOTS:
    void initTestCase() { m_home.keepSettingsApart(); }

    void init()
    {
        m_home.enter();
        QCOMPARE(QDir::homePath(), m_home.path());
    }

    void cleanup() { m_home.leave(); }

    void testPaths()
    {
        QCOMPARE(PDFServicesLink::folderURL(), folder());
        QCOMPARE(PDFServicesLink::linkPath(), link());
        QCOMPARE(PDFServicesLink::applicationPath(), QCoreApplication::applicationFilePath());
    }

    void testFirstInstallation()
    {
        QVERIFY(!QFileInfo::exists(m_home.filePath(QStringLiteral("Library"))));
        QVERIFY(!PDFServicesLink::isInstalled());
        QSettings().setValue(QStringLiteral("pdfServicesOptOut"), true);
        PDFServicesLink::install();
        QVERIFY(QFileInfo(link()).isSymLink());
        QCOMPARE(destination(link()), QCoreApplication::applicationFilePath());
        QCOMPARE(optOut(), QVariant(false));
        QVERIFY(PDFServicesLink::isInstalled());
        // Installing again keeps one link.
        PDFServicesLink::install();
        QVERIFY(PDFServicesLink::isInstalled());
        QCOMPARE(QDir(folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                 QStringList{QStringLiteral("Partager via Quorvelle")});
    }

    void testWhatHoldsTheName_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("leftByRemoval");

        QTest::newRow("a regular file") << QStringLiteral("file") << true;
        QTest::newRow("a folder") << QStringLiteral("folder") << true;
        QTest::newRow("a link to another copy") << QStringLiteral("other") << false;
        QTest::newRow("a dangling link") << QStringLiteral("dangling") << false;
    }

    void testWhatHoldsTheName()
    {
        QFETCH(QString, kind);
        QFETCH(bool, leftByRemoval);

        auto makeEntry = [&] {
            QDir().mkpath(folder());
            const QByteArray path = QFile::encodeName(link());
            if (kind == QLatin1String("file")) {
                QFile file(link());
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write("pas un lien");
            } else if (kind == QLatin1String("folder")) {
                QVERIFY(QDir().mkpath(link() + QStringLiteral("/dedans")));
            } else if (kind == QLatin1String("other")) {
                const QString other = m_home.filePath(QStringLiteral("Ancienne/Quorvelle"));
                QDir().mkpath(QFileInfo(other).absolutePath());
                QFile(other).open(QIODevice::WriteOnly);
                QCOMPARE(::symlink(QFile::encodeName(other).constData(), path.constData()), 0);
            } else {
                QCOMPARE(::symlink("/nulle/part/Quorvelle", path.constData()), 0);
            }
        };

        makeEntry();
        QVERIFY(!PDFServicesLink::isInstalled());
        PDFServicesLink::install();
        QVERIFY(PDFServicesLink::isInstalled());
        QVERIFY(QFileInfo(link()).isSymLink());

        // Removal takes a link away, whatever it points to, and leaves anything else.
        QVERIFY(QFile::remove(link()));
        makeEntry();
        PDFServicesLink::remove();
        QCOMPARE(QFileInfo(link()).exists() || QFileInfo(link()).isSymLink(), leftByRemoval);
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
        QVERIFY_THROWS_EXCEPTION(std::system_error, PDFServicesLink::install());
        QCOMPARE(optOut(), QVariant(true));
        QVERIFY(!PDFServicesLink::isInstalled());

        // A folder the user cannot write to.
        QVERIFY(QFile::remove(blocker.fileName()));
        QVERIFY(QDir().mkpath(folder()));
        if (::geteuid() == 0)
            QSKIP("root writes to any folder");
        QVERIFY(QFile::setPermissions(folder(), QFile::ReadOwner | QFile::ExeOwner));
        QVERIFY_THROWS_EXCEPTION(std::system_error, PDFServicesLink::install());
        QFile::setPermissions(folder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(optOut(), QVariant(true));
    }
};

QTEST_GUILESS_MAIN(TestPDFServicesLink)
#include "TestPDFServicesLink.moc"
