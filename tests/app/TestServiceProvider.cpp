/*
 * Tests a ServiceProvider registered on a private session bus by calling its protectFiles and
 * openFiles methods from a second connection, as a file manager would. Each test then checks the
 * D-Bus reply and what the panel controller fixture shows or queues. init builds a fresh bus,
 * fixture and provider for every test. The provider is registered on one connection from the bus
 * and the client uses another, so every call crosses the bus. cleanup tears these down in reverse:
 * the provider, built on the fixture's controller, goes before the fixture, and the bus goes last.
 */
#include "app/ui/ServiceProvider.h"

#include "PanelControllerFixture.h"
#include "PrivateSessionBus.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QSignalSpy>
#include <QTest>

// The application's D-Bus entry on a bus of the test's own, called from another
// connection as a file manager would.
class TestServiceProvider : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<PrivateSessionBus> m_bus;
    std::unique_ptr<PanelControllerFixture> m_fixture;
    std::unique_ptr<ServiceProvider> m_provider;
    // An unconnected connection until init replaces it with the client connection; cleanup puts it
    // back before the bus is destroyed.
    QDBusConnection m_client{QString()};

    // Sends the call asynchronously and keeps processing events for up to 10 s, so the provider in
    // this same process can answer. On timeout it returns a default QDBusMessage, whose type then
    // fails the reply-type comparisons in the tests.
    QDBusMessage callAndWait(const QString& method, const QStringList& urls) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            ServiceProvider::serviceName(), ServiceProvider::objectPath(),
            ServiceProvider::interfaceName(), method);
        // The braces make a one-element argument list holding the whole QStringList, so the method
        // receives a single array of strings, not one argument per URL.
        call.setArguments({urls});
        QDBusPendingCall pending = m_client.asyncCall(call);
        if (!QTest::qWaitFor([&] { return pending.isFinished(); }, 10000))
            return {};
        return pending.reply();
    }

    QString url(const QString& name) {
        return QUrl::fromLocalFile(m_fixture->file(name)).toString();
    }

private Q_SLOTS:
    void init() {
        m_bus = std::make_unique<PrivateSessionBus>();
        QVERIFY(!m_bus->address().isEmpty());
        m_fixture = std::make_unique<PanelControllerFixture>();
        m_provider = std::make_unique<ServiceProvider>(*m_fixture->controller);
        QVERIFY(m_provider->registerOn(m_bus->connect()));
        m_client = m_bus->connect();
        QVERIFY(m_client.isConnected());
    }

    void cleanup() {
        m_provider.reset();
        m_fixture.reset();
        m_client = QDBusConnection(QString());
        m_bus.reset();
    }

    // names become file URLs of fixture files. others are passed as written and placed before
    // those URLs. error is the expected error text, empty when a plain reply is expected. shown is
    // the file the panel ends up showing, empty when no panel opens.
    void testProtectFiles_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("others");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("shown");

        QTest::newRow("a PDF and an image")
            << QStringList{QStringLiteral("a.pdf"), QStringLiteral("photo.png")} << QStringList()
            << QString() << QStringLiteral("a.pdf");
        // The call succeeds with an empty answer, yet no panel opens: a lone image brings nothing
        // to show.
        QTest::newRow("only an image")
            << QStringList{QStringLiteral("photo.png")} << QStringList() << QString() << QString();
        QTest::newRow("empty selection") << QStringList() << QStringList()
                                         << QStringLiteral("Aucun PDF sélectionné.") << QString();
        // A web address, a bare name and an empty string are none of them a local file URL, so the
        // call fails just as an empty selection does.
        QTest::newRow("no file URL") << QStringList()
                                     << QStringList{QStringLiteral("https://exemple.fr/a.pdf"),
                                                    QStringLiteral("a.pdf"), QString()}
                                     << QStringLiteral("Aucun PDF sélectionné.") << QString();
        QTest::newRow("a web address beside a file")
            << QStringList{QStringLiteral("b.pdf")}
            << QStringList{QStringLiteral("https://exemple.fr/a.pdf")} << QString()
            << QStringLiteral("b.pdf");
    }

    void testProtectFiles() {
        QFETCH(QStringList, names);
        QFETCH(QStringList, others);
        QFETCH(QString, error);
        QFETCH(QString, shown);

        QStringList urls = others;
        for (const QString& name : names)
            urls.append(url(name));
        const QDBusMessage reply = callAndWait(QStringLiteral("protectFiles"), urls);
        if (error.isEmpty()) {
            QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
            // A successful reply carries an empty string as its first argument.
            QCOMPARE(reply.arguments().value(0).toString(), QString());
        } else {
            QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
            QCOMPARE(reply.errorName(), ServiceProvider::noFilesError());
            QCOMPARE(reply.errorMessage(), error);
        }
        // The panel appears on a later event-loop turn, not during the call (see
        // testFilesArriveOnALaterTurn), so the check retries for up to 20 s.
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture->panelFileName(), shown, 20000);
        QVERIFY(m_fixture->queuedNames().isEmpty());
    }

    void testFilesArriveOnALaterTurn() {
        // A direct call returns at once, before any panel exists.
        QCOMPARE(m_provider->protectFiles({url(QStringLiteral("a.pdf"))}), QString());
        QCOMPARE(m_fixture->controller->panel(), nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture->panelFileName(), QStringLiteral("a.pdf"), 20000);
        // Called directly, the provider returns the error text as its result instead of raising a
        // D-Bus error.
        QCOMPARE(m_provider->protectFiles({}), QStringLiteral("Aucun PDF sélectionné."));
    }

    void testOpenFilesKeepsTheirOrder() {
        const QDBusMessage reply =
            callAndWait(QStringLiteral("openFiles"),
                        {url(QStringLiteral("un.pdf")), url(QStringLiteral("deux.pdf")),
                         url(QStringLiteral("trois.pdf"))});
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        // The first file opens the panel and the others wait in the queue in the order they were
        // sent.
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture->panelFileName(), QStringLiteral("un.pdf"), 20000);
        QCOMPARE(m_fixture->queuedNames(),
                 (QStringList{QStringLiteral("deux.pdf"), QStringLiteral("trois.pdf")}));
    }

    // A launch without files asks for the main window; one with files does not.
    void testOpenFilesWithoutFilesAsksForTheMainWindow() {
        QSignalSpy shown(m_provider.get(), &ServiceProvider::mainWindowRequested);
        QCOMPARE(callAndWait(QStringLiteral("openFiles"), {url(QStringLiteral("un.pdf"))}).type(),
                 QDBusMessage::ReplyMessage);
        // A call that carries files does not emit mainWindowRequested; only the call with an empty
        // list does.
        QCOMPARE(shown.size(), 0);
        QCOMPARE(callAndWait(QStringLiteral("openFiles"), {}).type(), QDBusMessage::ReplyMessage);
        QCOMPARE(shown.size(), 1);
    }

    void testTheNameHasOneOwner() {
        QCOMPARE(m_client.interface()->isServiceRegistered(ServiceProvider::serviceName()).value(),
                 true);
        ServiceProvider second(*m_fixture->controller);
        // The service name is already owned on this bus, so a second provider cannot register
        // there.
        QVERIFY(!second.registerOn(m_bus->connect()));
        // Registering on an unconnected connection fails as well.
        QVERIFY(!second.registerOn(QDBusConnection(QString())));
    }
};

QTEST_MAIN(TestServiceProvider)
#include "TestServiceProvider.moc"
