#include "app/ui/ServiceProvider.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

// This build tree installed with `cmake --install` under a prefix chosen at install time,
// as a packager or a user does, and what the installed files then name.
class TestInstall : public QObject {
    Q_OBJECT

    // Runs `cmake --install` of this build with that prefix and DESTDIR (none when empty).
    static bool install(const QString& prefix, const QString& destdir)
    {
        QProcess cmake;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (destdir.isEmpty())
            environment.remove(QStringLiteral("DESTDIR"));
        else
            environment.insert(QStringLiteral("DESTDIR"), destdir);
        cmake.setProcessEnvironment(environment);
        cmake.setProcessChannelMode(QProcess::MergedChannels);
        cmake.start(QStringLiteral(QUORVELLE_CMAKE_COMMAND),
                    {QStringLiteral("--install"), QStringLiteral(QUORVELLE_BUILD_DIR),
                     QStringLiteral("--prefix"), prefix});
        if (!cmake.waitForFinished(240000) || cmake.exitStatus() != QProcess::NormalExit ||
            cmake.exitCode() != 0) {
            qWarning().noquote() << cmake.readAll();
            return false;
        }
        return true;
    }

private Q_SLOTS:
    // The D-Bus activation file names the application's entry and starts the executable
    // where this install put it, so that a call finds it even when it is not running.
    void testActivationFileNamesTheInstalledExecutable_data()
    {
        QTest::addColumn<bool>("staged");
        QTest::newRow("prefix given to the install") << false;
        QTest::newRow("staged under DESTDIR") << true;
    }

    void testActivationFileNamesTheInstalledExecutable()
    {
        QFETCH(bool, staged);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // Staged, the files land under DESTDIR but name the prefix they will run from.
        const QString destdir = staged ? root.filePath(QStringLiteral("stage")) : QString();
        const QString prefix = staged ? QStringLiteral("/opt/quorvelle-test")
                                      : root.filePath(QStringLiteral("usr"));
        QVERIFY(install(prefix, destdir));

        const QString serviceFile = destdir + prefix + QStringLiteral("/" QUORVELLE_INSTALL_DATADIR
                                                                      "/dbus-1/services/") +
                                    ServiceProvider::serviceName() + QStringLiteral(".service");
        QVERIFY2(QFileInfo::exists(serviceFile), qPrintable(serviceFile));
        QSettings service(serviceFile, QSettings::IniFormat);
        QCOMPARE(service.childGroups(), QStringList{QStringLiteral("D-BUS Service")});
        QCOMPARE(service.value(QStringLiteral("D-BUS Service/Name")).toString(),
                 ServiceProvider::serviceName());
        const QString executable = service.value(QStringLiteral("D-BUS Service/Exec")).toString();
        QCOMPARE(executable, prefix + QStringLiteral("/" QUORVELLE_INSTALL_BINDIR "/Quorvelle"));
        const QFileInfo installed(destdir + executable);
        QVERIFY2(installed.isFile() && installed.isExecutable(), qPrintable(installed.filePath()));
    }
};

QTEST_GUILESS_MAIN(TestInstall)
#include "TestInstall.moc"
