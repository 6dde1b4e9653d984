/*
 * Checks the desktop notifier against a fake notification service exported on a private session
 * bus. Each test starts a bus, registers NotificationService under the standard object path and
 * service name on one connection, and hands the notifier a second connection to the same bus, so
 * every call crosses the bus daemon. The service records each Notify call in received. Its
 * capabilities field decides what GetCapabilities answers, and that answer decides whether the
 * notifier escapes body markup. Authorization comes back through a callback, so askAndWait runs
 * the event loop until the callback has fired.
 */
#include "platform/FreedesktopNotifier.h"

#include "PrivateSessionBus.h"

#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QTest>
#include <QVariantMap>

#include <optional>

namespace {

// One Notify call as the service received it; the hints argument is not kept.
struct ShownNotification {
    QString appName;
    uint replacesId = 0;
    QString icon;
    QString summary;
    QString body;
    QStringList actions;
    int timeout = 0;
};

} // namespace

// A notification service of the test's own, recording what it is asked to show.
class NotificationService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // Appended in call order by Notify; its size after each append is the id that call returns.
    QList<ShownNotification> received;
    // What GetCapabilities answers; none: the call fails as with a service without it.
    std::optional<QStringList> capabilities = QStringList{QStringLiteral("body")};

public Q_SLOTS:
    QStringList GetCapabilities()
    {
        // With no answer set, sendErrorReply from QDBusContext makes the caller get a D-Bus error,
        // and the empty list returned here is not sent.
        if (!capabilities) {
            sendErrorReply(QDBusError::UnknownMethod, QStringLiteral("no capabilities"));
            return {};
        }
        return *capabilities;
    }

    // The non-const reference parameters become extra output arguments of the D-Bus method, after
    // the returned server name.
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion)
    {
        vendor = QStringLiteral("test");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("fake");
    }

    uint Notify(const QString& appName, uint replacesId, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout)
    {
        Q_UNUSED(hints);
        received.append({appName, replacesId, icon, summary, body, actions, timeout});
        // Ids count up from 1 with each call, so 0 is never returned; 0 is the replacesId meaning
        // no earlier notification is replaced.
        return uint(received.size());
    }
};

// The desktop notifier against a notification service on a bus of the test's own.
class TestFreedesktopNotifier : public QObject {
    Q_OBJECT

private:
    // Returns the flag passed to the callback, or nullopt if no answer came within 10 seconds;
    // qWaitFor processes events meanwhile so the bus reply can be delivered.
    static std::optional<bool> askAndWait(FreedesktopNotifier& notifier)
    {
        std::optional<bool> answer;
        notifier.requestAuthorization([&answer](bool granted) { answer = granted; });
        if (!QTest::qWaitFor([&] { return answer.has_value(); }, 10000))
            return std::nullopt;
        return answer;
    }

private Q_SLOTS:
    void testWithAService()
    {
        PrivateSessionBus bus;
        QVERIFY(!bus.address().isEmpty());
        NotificationService service;
        QDBusConnection serviceSide = bus.connect();
        QVERIFY(serviceSide.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                           QDBusConnection::ExportAllSlots));
        QVERIFY(serviceSide.registerService(QStringLiteral("org.freedesktop.Notifications")));

        // The notifier gets its own connection, not the service's, so its calls go through the bus
        // like a real client's.
        FreedesktopNotifier notifier(QStringLiteral("Quorvelle"), bus.connect());
        QCOMPARE(askAndWait(notifier), std::optional<bool>(true));

        notifier.add(QStringLiteral("id-1"), QStringLiteral("Lien protégé copié"),
                     QStringLiteral("« a.pdf » est prêt à être partagé."));
        // Notify arrives asynchronously, so the count is polled while events are processed.
        QTRY_COMPARE_WITH_TIMEOUT(service.received.size(), 1, 10000);
        const ShownNotification shown = service.received.first();
        QCOMPARE(shown.appName, QStringLiteral("Quorvelle"));
        // A first notification replaces nothing; no actions are sent, and a timeout of -1 leaves
        // the expiry to the server.
        QCOMPARE(shown.replacesId, 0u);
        QCOMPARE(shown.summary, QStringLiteral("Lien protégé copié"));
        QCOMPARE(shown.body, QStringLiteral("« a.pdf » est prêt à être partagé."));
        QCOMPARE(shown.actions, QStringList());
        QCOMPARE(shown.timeout, -1);
    }

    // Each row pairs what GetCapabilities answers with the body the service must receive: escaped
    // only when body-markup is listed, unchanged when it is absent or the call fails.
    void testBodyMarkupIsEscaped_data()
    {
        QTest::addColumn<std::optional<QStringList>>("capabilities");
        QTest::addColumn<QString>("shownBody");

        const QString plain = QStringLiteral("« R&D <brouillon> > v2.pdf » est prêt à être partagé.");
        // For example R&D becomes R&amp;D, <brouillon> becomes &lt;brouillon&gt; and the lone >
        // becomes &gt;; guillemets and accented letters are left as they are.
        QTest::newRow("body markup")
            << std::optional(QStringList{QStringLiteral("body"), QStringLiteral("body-markup")})
            << QStringLiteral("« R&amp;D &lt;brouillon&gt; &gt; v2.pdf » est prêt à être partagé.");
        QTest::newRow("plain bodies") << std::optional(QStringList{QStringLiteral("body"), QStringLiteral("actions")})
                                      << plain;
        // An empty optional makes GetCapabilities reply with an error.
        QTest::newRow("capabilities unknown") << std::optional<QStringList>() << plain;
    }

    void testBodyMarkupIsEscaped()
    {
        QFETCH(std::optional<QStringList>, capabilities);
        QFETCH(QString, shownBody);
        PrivateSessionBus bus;
        QVERIFY(!bus.address().isEmpty());
        NotificationService service;
        // Set before the service is registered, so the first GetCapabilities already sees this
        // row's answer.
        service.capabilities = capabilities;
        QDBusConnection serviceSide = bus.connect();
        QVERIFY(serviceSide.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                           QDBusConnection::ExportAllSlots));
        QVERIFY(serviceSide.registerService(QStringLiteral("org.freedesktop.Notifications")));

        FreedesktopNotifier notifier(QStringLiteral("Quorvelle"), bus.connect());
        // No authorization is asked in this test, yet the body must still follow the capabilities.
        notifier.add(QStringLiteral("id-1"), QStringLiteral("Lien protégé copié"),
                     QStringLiteral("« R&D <brouillon> > v2.pdf » est prêt à être partagé."));
        QTRY_COMPARE_WITH_TIMEOUT(service.received.size(), 1, 10000);
        QCOMPARE(service.received.first().body, shownBody);
        // The title is never read as markup.
        QCOMPARE(service.received.first().summary, QStringLiteral("Lien protégé copié"));
    }

    // Authorization is refused both on a bus without a notification service and on a connection
    // that reaches no bus at all.
    void testWithoutAService()
    {
        PrivateSessionBus bus;
        QVERIFY(!bus.address().isEmpty());
        FreedesktopNotifier notifier(QStringLiteral("Quorvelle"), bus.connect());
        QCOMPARE(askAndWait(notifier), std::optional<bool>(false));

        // A connection looked up by an empty name refers to no opened connection, so it is not
        // connected.
        FreedesktopNotifier withoutBus(QStringLiteral("Quorvelle"), QDBusConnection(QString()));
        QCOMPARE(askAndWait(withoutBus), std::optional<bool>(false));
    }
};

// No GUI is needed, so the test runs under a core application.
QTEST_GUILESS_MAIN(TestFreedesktopNotifier)
#include "TestFreedesktopNotifier.moc"
