#include "app/ui/AppDelegate.h"

#include "app/ui/PDFServicesLink.h"
#include "app/ui/ServiceProvider.h"

#include "PanelControllerFixture.h"
#include "PrivateHome.h"
#include "PrivateSessionBus.h"

#include <QDBusConnectionInterface>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTimer>
#include <QWidget>
#include <QTest>

// The application delegate on a bus and in a home folder of the test's own.
class TestAppDelegate : public QObject {
    Q_OBJECT

private:
    PrivateHome m_home;

private Q_SLOTS:
    void initTestCase() { m_home.keepSettingsApart(); }

    void init() { m_home.enter(); }

    void cleanup() { m_home.leave(); }

    void testLaunch_data()
    {
        QTest::addColumn<QVariant>("optOut");
        QTest::addColumn<bool>("installed");

        QTest::newRow("first launch") << QVariant() << true;
        QTest::newRow("entry kept") << QVariant(false) << true;
        QTest::newRow("entry switched off") << QVariant(true) << false;
    }

    void testLaunch()
    {
        QFETCH(QVariant, optOut);
        QFETCH(bool, installed);
        if (optOut.isValid())
            QSettings().setValue(PDFServicesLink::optOutKey(), optOut);

        PrivateSessionBus bus;
        QVERIFY(!bus.address().isEmpty());
        PanelControllerFixture fixture;
        QDBusConnection client = bus.connect();
        {
            AppDelegate delegate(*fixture.controller, bus.connect());
            delegate.applicationDidFinishLaunching();
            QCOMPARE(PDFServicesLink::isInstalled(), installed);
            QCOMPARE(QSettings().value(PDFServicesLink::optOutKey()), optOut.isValid() ? optOut : QVariant(false));
            QVERIFY(client.interface()->isServiceRegistered(ServiceProvider::serviceName()).value());
        }
        // The name goes with the delegate.
        QTRY_VERIFY_WITH_TIMEOUT(!client.interface()->isServiceRegistered(ServiceProvider::serviceName()).value(),
                                 20000);
    }

    void testLaunchWithoutBusOrHome()
    {
        // No bus, and a home where the entry cannot be made: the launch goes on silently.
        QFile blocker(m_home.filePath(QStringLiteral("Library")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        PanelControllerFixture fixture;
        AppDelegate delegate(*fixture.controller, QDBusConnection(QString()));
        delegate.applicationDidFinishLaunching();
        QVERIFY(!PDFServicesLink::isInstalled());
        QVERIFY(!QSettings().contains(PDFServicesLink::optOutKey()));
    }

    void testOpenedFilesAreQueuedInOrder()
    {
        PanelControllerFixture fixture;
        AppDelegate delegate(*fixture.controller, QDBusConnection(QString()));
        delegate.openFiles({fixture.file(QStringLiteral("un.pdf")), fixture.file(QStringLiteral("deux.pdf")),
                            fixture.file(QStringLiteral("trois.pdf"))});
        // Handed over on a later turn of the event loop.
        QCOMPARE(fixture.controller->panel(), nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(fixture.panelFileName(), QStringLiteral("un.pdf"), 20000);
        QCOMPARE(fixture.queuedNames(), (QStringList{QStringLiteral("deux.pdf"), QStringLiteral("trois.pdf")}));

        delegate.openURLs({QUrl::fromLocalFile(fixture.file(QStringLiteral("quatre.pdf")))});
        QTRY_COMPARE_WITH_TIMEOUT(fixture.queuedNames().size(), 3, 20000);
        QCOMPARE(fixture.panelFileName(), QStringLiteral("un.pdf"));
    }

    void testTheApplicationOutlivesItsWindows()
    {
        QVERIFY(!AppDelegate::applicationShouldTerminateAfterLastWindowClosed());
        QGuiApplication::setQuitOnLastWindowClosed(true);
        PanelControllerFixture fixture;
        AppDelegate delegate(*fixture.controller, QDBusConnection(QString()));
        delegate.applicationDidFinishLaunching();

        // The only window opens and closes while the application runs: it goes on running
        // until it is told to quit (7), instead of quitting with its window (0).
        QWidget window;
        QTimer::singleShot(0, &window, [&window] { window.show(); });
        QTimer::singleShot(200, &window, [&window] { window.close(); });
        QTimer::singleShot(1000, [] { QCoreApplication::exit(7); });
        QCOMPARE(QApplication::exec(), 7);
        QVERIFY(!window.isVisible());
    }

    // A run that was killed left its copy: the next launch removes it, and leaves the
    // folders of runs still alive.
    void testLaunchRemovesAbandonedCopies()
    {
        PanelControllerFixture fixture;
        const QString tmp = fixture.root.filePath(QStringLiteral("tmp"));
        const QString abandoned = tmp + QStringLiteral("/Quorvelle-0F2D3C4B-5A69-4788-9A1B-2C3D4E5F6A7B");
        QVERIFY(QDir().mkpath(abandoned));
        QFile(abandoned + QStringLiteral("/a.pdf")).open(QIODevice::WriteOnly);
        QFile(abandoned + QStringLiteral(".lock")).open(QIODevice::WriteOnly);
        fixture.controller->enqueue({QUrl::fromLocalFile(fixture.file(QStringLiteral("b.pdf")))});
        const std::optional<QString> live = fixture.controller->stagedFolder();
        QVERIFY(live);

        AppDelegate delegate(*fixture.controller, QDBusConnection(QString()));
        delegate.applicationDidFinishLaunching();
        QVERIFY(!QFileInfo::exists(abandoned));
        QVERIFY(!QFileInfo::exists(abandoned + QStringLiteral(".lock")));
        QVERIFY(QFileInfo::exists(*live + QStringLiteral("/b.pdf")));
    }

    // A folder of the user's under the entry's name: the launch leaves it as it is.
    void testLaunchLeavesAFolderOfTheUsers()
    {
        const QString link = PDFServicesLink::linkPath();
        QVERIFY(QDir().mkpath(link + QStringLiteral("/Factures")));
        PanelControllerFixture fixture;
        AppDelegate delegate(*fixture.controller, QDBusConnection(QString()));
        delegate.applicationDidFinishLaunching();
        QVERIFY(QFileInfo(link + QStringLiteral("/Factures")).isDir());
        QVERIFY(!PDFServicesLink::isInstalled());
        QVERIFY(!QSettings().contains(PDFServicesLink::optOutKey()));
    }
};

QTEST_MAIN(TestAppDelegate)
#include "TestAppDelegate.moc"
