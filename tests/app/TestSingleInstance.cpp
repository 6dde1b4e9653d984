#include "app/ui/SingleInstance.h"

#include "app/ui/ServiceProvider.h"

#include "PanelControllerFixture.h"
#include "PrivateSessionBus.h"

#include <QApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <cstdio>

namespace {

// One launch of the application as main() makes it, in a process of its own: "running"
// when it took the name (then it waits until `expected` other launches asked it for its
// main window, printing "shown" for each), "handed-off" when another instance took its
// command line.
int launch(int argc, char* argv[]) {
    QApplication application(argc, argv);
    const int expected = QString::fromLocal8Bit(argv[2]).toInt();
    PanelControllerFixture fixture;
    ServiceProvider entry(*fixture.controller);
    if (SingleInstance(QDBusConnection::sessionBus()).handOffUnlessFirst({}, entry)) {
        std::puts("handed-off");
        return 0;
    }
    std::puts("running");
    std::fflush(stdout);
    int shown = 0;
    QObject::connect(&entry, &ServiceProvider::mainWindowRequested, &application, [&] {
        std::puts("shown");
        std::fflush(stdout);
        if (++shown == expected)
            QTimer::singleShot(200, &application, &QCoreApplication::quit);
    });
    QTimer::singleShot(30000, &application, &QCoreApplication::quit);
    return QApplication::exec();
}

} // namespace

// A second launch handing its command line to the running instance, both on a bus of the
// test's own.
class TestSingleInstance : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void testFileURLs_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("urls");

        const QString here = QDir::currentPath();
        QTest::newRow("absolute path")
            << QStringList{QStringLiteral("/srv/Contrat été.pdf")}
            << QStringList{QStringLiteral("file:///srv/Contrat%20%C3%A9t%C3%A9.pdf")};
        QTest::newRow("relative path")
            << QStringList{QStringLiteral("dossier/a.pdf")}
            << QStringList{QUrl::fromLocalFile(here + QStringLiteral("/dossier/a.pdf"))
                               .toString(QUrl::FullyEncoded)};
        QTest::newRow("file URL") << QStringList{QStringLiteral("file:///tmp/a%20b.pdf")}
                                  << QStringList{QStringLiteral("file:///tmp/a%20b.pdf")};
        QTest::newRow("options and web addresses left out")
            << QStringList{QStringLiteral("--reverse"), QStringLiteral("https://exemple.fr/a.pdf"),
                           QString(), QStringLiteral("/b.pdf")}
            << QStringList{QStringLiteral("file:///b.pdf")};
    }

    void testFileURLs() {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, urls);
        QStringList texts;
        for (const QUrl& url : SingleInstance::fileURLs(arguments))
            texts.append(url.toString(QUrl::FullyEncoded));
        QCOMPARE(texts, urls);
    }

    void testNoRunningInstance() {
        PrivateSessionBus bus;
        QVERIFY(!bus.address().isEmpty());
        QVERIFY(!SingleInstance(bus.connect()).handOff({QStringLiteral("/tmp/a.pdf")}));
        QVERIFY(!SingleInstance(QDBusConnection(QString())).handOff({}));
    }

    void testHandOffToTheRunningInstance() {
        PrivateSessionBus bus;
        PanelControllerFixture fixture;
        ServiceProvider running(*fixture.controller);
        QVERIFY(running.registerOn(bus.connect()));

        const QString first = fixture.file(QStringLiteral("un.pdf"));
        const QString second = fixture.file(QStringLiteral("deux.pdf"));
        QVERIFY(
            SingleInstance(bus.connect()).handOff({first, QStringLiteral("notes.txt"), second}));
        QTRY_COMPARE_WITH_TIMEOUT(fixture.panelFileName(), QStringLiteral("un.pdf"), 20000);
        QCOMPARE(fixture.queuedNames(), QStringList{QStringLiteral("deux.pdf")});

        // A launch with files shows their panels, not the main window.
        QSignalSpy shown(&running, &ServiceProvider::mainWindowRequested);
        QVERIFY(shown.isEmpty());
        // A launch without files asks the running instance for its main window.
        QVERIFY(SingleInstance(bus.connect()).handOff({}));
        QCOMPARE(shown.size(), 1);
        QVERIFY(SingleInstance(bus.connect()).handOff({QStringLiteral("--reverse")}));
        QCOMPARE(shown.size(), 2);
    }

    // The first launch takes the name; the next one hands over to it and is not needed.
    void testSecondLaunchHandsOver() {
        PrivateSessionBus bus;
        PanelControllerFixture fixture;
        ServiceProvider first(*fixture.controller);
        ServiceProvider second(*fixture.controller);
        QVERIFY(!SingleInstance(bus.connect()).handOffUnlessFirst({}, first));
        QSignalSpy shown(&first, &ServiceProvider::mainWindowRequested);
        QVERIFY(SingleInstance(bus.connect()).handOffUnlessFirst({}, second));
        QCOMPARE(shown.size(), 1);
        // Without a bus there is nobody to hand over to.
        QVERIFY(!SingleInstance(QDBusConnection(QString())).handOffUnlessFirst({}, second));
    }

    // Launches started at the same moment: one application runs, the others hand over to it.
    void testLaunchesAtTheSameMoment() {
        PrivateSessionBus bus;
        QVERIFY(!bus.address().isEmpty());
        constexpr int launches = 3;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        std::vector<std::unique_ptr<QProcess>> processes;
        for (int each = 0; each < launches; ++each) {
            auto process = std::make_unique<QProcess>();
            process->setProcessEnvironment(environment);
            process->setProgram(QCoreApplication::applicationFilePath());
            process->setArguments({QStringLiteral("--launch"), QString::number(launches - 1)});
            processes.push_back(std::move(process));
        }
        for (auto& process : processes)
            process->start();
        QStringList outputs;
        for (auto& process : processes) {
            QVERIFY(process->waitForFinished(60000));
            QCOMPARE(process->exitCode(), 0);
            outputs.append(QString::fromUtf8(process->readAllStandardOutput()).trimmed());
        }
        outputs.sort();
        const QString runner = QStringLiteral("running\nshown\nshown");
        QCOMPARE(outputs,
                 (QStringList{QStringLiteral("handed-off"), QStringLiteral("handed-off"), runner}));
    }
};

int main(int argc, char* argv[]) {
    if (argc == 3 && qstrcmp(argv[1], "--launch") == 0)
        return launch(argc, argv);
    QApplication application(argc, argv);
    TestSingleInstance test;
    return QTest::qExec(&test, argc, argv);
}
#include "TestSingleInstance.moc"
