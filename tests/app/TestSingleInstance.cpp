#include "app/ui/SingleInstance.h"

#include "app/ui/ServiceProvider.h"

#include "PanelControllerFixture.h"
#include "PrivateSessionBus.h"

#include <QTest>

// A second launch handing its command line to the running instance, both on a bus of the
// test's own.
class TestSingleInstance : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void testFileURLs_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("urls");

        const QString here = QDir::currentPath();
        QTest::newRow("absolute path") << QStringList{QStringLiteral("/srv/Contrat été.pdf")}
                                       << QStringList{QStringLiteral("file:///srv/Contrat%20%C3%A9t%C3%A9.pdf")};
        QTest::newRow("relative path") << QStringList{QStringLiteral("dossier/a.pdf")}
                                       << QStringList{QUrl::fromLocalFile(here + QStringLiteral("/dossier/a.pdf"))
                                                          .toString(QUrl::FullyEncoded)};
        QTest::newRow("file URL") << QStringList{QStringLiteral("file:///tmp/a%20b.pdf")}
                                  << QStringList{QStringLiteral("file:///tmp/a%20b.pdf")};
        QTest::newRow("options and web addresses left out")
            << QStringList{QStringLiteral("--reverse"), QStringLiteral("https://exemple.fr/a.pdf"), QString(),
                           QStringLiteral("/b.pdf")}
            << QStringList{QStringLiteral("file:///b.pdf")};
    }

    void testFileURLs()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, urls);
        QStringList texts;
        for (const QUrl& url : SingleInstance::fileURLs(arguments))
            texts.append(url.toString(QUrl::FullyEncoded));
        QCOMPARE(texts, urls);
    }

    void testNoRunningInstance()
    {
        PrivateSessionBus bus;
        QVERIFY(!bus.address().isEmpty());
        QVERIFY(!SingleInstance(bus.connect()).handOff({QStringLiteral("/tmp/a.pdf")}));
        QVERIFY(!SingleInstance(QDBusConnection(QString())).handOff({}));
    }

    void testHandOffToTheRunningInstance()
    {
        PrivateSessionBus bus;
        PanelControllerFixture fixture;
        ServiceProvider running(*fixture.controller);
        QVERIFY(running.registerOn(bus.connect()));

        const QString first = fixture.file(QStringLiteral("un.pdf"));
        const QString second = fixture.file(QStringLiteral("deux.pdf"));
        QVERIFY(SingleInstance(bus.connect()).handOff({first, QStringLiteral("notes.txt"), second}));
        QTRY_COMPARE_WITH_TIMEOUT(fixture.panelFileName(), QStringLiteral("un.pdf"), 5000);
        QCOMPARE(fixture.queuedNames(), QStringList{QStringLiteral("deux.pdf")});

        // A launch without files is not needed either.
        QVERIFY(SingleInstance(bus.connect()).handOff({}));
    }
};

QTEST_MAIN(TestSingleInstance)
#include "TestSingleInstance.moc"
