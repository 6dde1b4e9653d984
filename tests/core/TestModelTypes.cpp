#include "core/AuditEvent.h"
#include "core/Configuration.h"
#include "core/DocumentItem.h"
#include "core/Error.h"
#include "core/LinkExpiry.h"
#include "core/Session.h"
#include "core/ShareLink.h"
#include "platform/BundleInfo.h"

#include <QTest>

#include <variant>

namespace {

const QByteArray linkJson =
    R"({"token":"tk","watermarkText":"Alice","viewCount":3,"isRevoked":false,"createdAt":"2025-03-01T10:20:30Z")";

DocumentItem readDocument(const QByteArray& json) {
    return DocumentItem::fromJson(Json::parse(json));
}

} // namespace

class TestModelTypes : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void testDocumentReading_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("reads");
        QTest::addColumn<int>("shares"); // -1: absent list
        const QByteArray head =
            R"({"id":"d","name":"a.pdf","pageCount":2,"status":"active","createdAt":"2025-03-01T10:20:30Z")";
        QTest::newRow("no shares") << head + "}" << true << -1;
        QTest::newRow("null shares") << head + R"(,"shares":null})" << true << -1;
        QTest::newRow("empty shares") << head + R"(,"shares":[]})" << true << 0;
        QTest::newRow("one share, optionals absent")
            << head + R"(,"shares":[)" + linkJson + "}]}" << true << 1;
        QTest::newRow("optionals null")
            << head + R"(,"shares":[)" + linkJson +
                   R"(,"maxViews":null,"appOnly":null,"expiresAt":null}]})"
            << true << 1;
        QTest::newRow("unknown members ignored") << head + R"(,"owner":{"x":1}})" << true << -1;
        QTest::newRow("integral number with exponent")
            << QByteArray(R"({"id":"d","name":"a","pageCount":2e0,"status":"s","createdAt":"c"})")
            << true << -1;
        QTest::newRow("share without isRevoked")
            << head +
                   R"(,"shares":[{"token":"tk","watermarkText":"A","viewCount":0,"createdAt":"c"}]})"
            << false << 0;
        QTest::newRow("maxViews a string")
            << head + R"(,"shares":[)" + linkJson + R"(,"maxViews":"5"}]})" << false << 0;
        QTest::newRow("shares an object") << head + R"(,"shares":{}})" << false << 0;
        QTest::newRow("pageCount fractional")
            << QByteArray(R"({"id":"d","name":"a","pageCount":2.5,"status":"s","createdAt":"c"})")
            << false << 0;
        QTest::newRow("pageCount too large")
            << QByteArray(
                   R"({"id":"d","name":"a","pageCount":18446744073709551615,"status":"s","createdAt":"c"})")
            << false << 0;
        QTest::newRow("id null")
            << QByteArray(R"({"id":null,"name":"a","pageCount":2,"status":"s","createdAt":"c"})")
            << false << 0;
        QTest::newRow("not an object") << QByteArray("[]") << false << 0;
    }

    void testDocumentReading() {
        QFETCH(QByteArray, json);
        QFETCH(bool, reads);
        QFETCH(int, shares);
        try {
            const DocumentItem document = readDocument(json);
            QVERIFY(reads);
            QCOMPARE(document.shares.has_value(), shares >= 0);
            if (shares >= 0)
                QCOMPARE(document.shares->size(), shares);
            if (shares > 0) {
                const ShareLinkInfo& share = document.shares->first();
                QCOMPARE(share.viewCount, 3);
                QVERIFY(!share.maxViews && !share.appOnly && !share.expiresAt);
            }
        } catch (const DecodingError& error) {
            QVERIFY2(!reads, error.what());
        }
    }

    void testOneBadElementFailsTheList() {
        const QByteArray list =
            R"([{"eventType":"view","createdAt":"c"},{"eventType":3,"createdAt":"c"}])";
        QVERIFY_THROWS_EXCEPTION(
            DecodingError, Json::readList<AuditEvent>(Json::parse(list), &AuditEvent::fromJson));
    }

    // A list read element by element gives what reading it whole gives: the same records,
    // or the same failure text, syntax errors later in the text winning over a bad element.
    void testListReadByElement_data() {
        QTest::addColumn<QByteArray>("json");
        const QByteArray document =
            R"({"id":"d","name":"a.pdf","pageCount":2,"status":"active","createdAt":"c","shares":[)" +
            linkJson + "}]}";
        const QByteArray missingId = R"({"name":"a","pageCount":2,"status":"s","createdAt":"c"})";
        const QByteArray deep = QByteArray(255, '[') + QByteArray(255, ']');
        QTest::newRow("two documents") << "[" + document + "," + document + "]";
        QTest::newRow("empty") << QByteArray(" [ ] ");
        QTest::newRow("byte order mark") << "\xEF\xBB\xBF[" + document + "]";
        QTest::newRow("unknown nested members") << QByteArray(
            R"([{"x":[[1,{"y":[]}]],"id":"d","name":"a","pageCount":3.0,"status":"s","createdAt":"c"}])");
        QTest::newRow("object") << "{\"list\":[" + document + "]}";
        QTest::newRow("string") << QByteArray(R"("[]")");
        QTest::newRow("null") << QByteArray("null");
        QTest::newRow("number element") << "[" + document + ",3]";
        QTest::newRow("nested list element") << "[[" + document + "]]";
        QTest::newRow("first bad element wins")
            << "[" + document + "," + missingId + R"(,{"id":1}])";
        QTest::newRow("bad link")
            << "[" + document +
                   R"(,{"id":"d","name":"a","pageCount":2,"status":"s","createdAt":"c","shares":[{"token":2}]}])";
        QTest::newRow("syntax error after a bad element")
            << "[" + missingId + "," + document + ",}]";
        QTest::newRow("trailing text after a bad element") << "[" + missingId + "] x";
        QTest::newRow("truncated") << "[" + document + "," + document.left(40);
        QTest::newRow("nesting at the cap after a bad element")
            << "[" + missingId + "," + deep + "]";
        QTest::newRow("nesting past the cap after a bad element")
            << "[" + missingId + ",[" + deep + "]]";
        QTest::newRow("pageCount out of range") << QByteArray(
            R"([{"id":"d","name":"a","pageCount":9223372036854775808,"status":"s","createdAt":"c"}])");
    }

    void testListReadByElement() {
        QFETCH(QByteArray, json);
        auto outcome = [](auto read) -> std::variant<QList<DocumentItem>, QString> {
            try {
                return read();
            } catch (const DecodingError& error) {
                return QString::fromUtf8(error.what());
            }
        };
        const auto whole = outcome([&] {
            return Json::readList<DocumentItem>(Json::parse(json), &DocumentItem::fromJson);
        });
        const auto byElement =
            outcome([&] { return Json::parseList<DocumentItem>(json, &DocumentItem::fromJson); });
        if (const auto* text = std::get_if<QString>(&whole))
            QCOMPARE(std::get<QString>(byElement), *text);
        else
            QCOMPARE(std::get<QList<DocumentItem>>(byElement),
                     std::get<QList<DocumentItem>>(whole));
    }

    void testAuditEventsGetFreshIds() {
        const QByteArray list =
            R"([{"id":"server-id","eventType":"view","shareId":"s","pageNumber":4,"createdAt":"c"}])";
        const auto first = Json::readList<AuditEvent>(Json::parse(list), &AuditEvent::fromJson);
        const auto second = Json::readList<AuditEvent>(Json::parse(list), &AuditEvent::fromJson);
        QCOMPARE(first.at(0).pageNumber, 4);
        QCOMPARE(first.at(0).id.version(), QUuid::Random);
        QVERIFY(first.at(0).id != second.at(0).id);
        QVERIFY(first != second);
        AuditEvent copy = second.at(0);
        copy.id = first.at(0).id;
        QCOMPARE(copy, first.at(0));
    }

    void testSessionWriting_data() {
        QTest::addColumn<Session>("session");
        QTest::addColumn<QByteArray>("expected");
        const UserInfo user{.id = QStringLiteral("u1"),
                            .email = QStringLiteral("é@x.fr"),
                            .name = QStringLiteral("Zoé"),
                            .plan = std::nullopt};
        QTest::newRow("no plan")
            << Session{QStringLiteral("t"), user}
            << QByteArray(R"({"token":"t","user":{"email":"é@x.fr","id":"u1","name":"Zoé"}})");
        UserInfo withPlan = user;
        withPlan.plan = QStringLiteral("pro");
        QTest::newRow("plan")
            << Session{QStringLiteral("t"), withPlan}
            << QByteArray(
                   R"({"token":"t","user":{"email":"é@x.fr","id":"u1","name":"Zoé","plan":"pro"}})");
    }

    void testSessionWriting() {
        QFETCH(Session, session);
        QFETCH(QByteArray, expected);
        QCOMPARE(session.toJsonBytes(), expected);
        QCOMPARE(Session::fromJsonBytes(session.toJsonBytes()), session);
    }

    void testUserEquality() {
        UserInfo a{.id = QStringLiteral("u"),
                   .email = QStringLiteral("e"),
                   .name = QStringLiteral("n"),
                   .plan = std::nullopt};
        UserInfo b = a;
        QCOMPARE(a, b);
        b.plan = QString();
        QVERIFY(a != b); // an absent plan differs from an empty one
    }

    void testLinkExpiry() {
        QCOMPARE(LinkExpiries::fromRawValue(168), LinkExpiry::week);
        QCOMPARE(LinkExpiries::fromRawValue(48), std::nullopt);
        QCOMPARE(LinkExpiries::allCases(),
                 (QList<LinkExpiry>{LinkExpiry::never, LinkExpiry::hour, LinkExpiry::day,
                                    LinkExpiry::week, LinkExpiry::month}));
        QStringList labels;
        for (LinkExpiry expiry : LinkExpiries::allCases())
            labels << LinkExpiries::pickerLabel(expiry);
        QCOMPARE(labels,
                 (QStringList{QStringLiteral("Jamais"), QStringLiteral("Dans 1 heure"),
                              QStringLiteral("Dans 24 heures"), QStringLiteral("Dans 7 jours"),
                              QStringLiteral("Dans 30 jours")}));
    }

    void testBaseURL_data() {
        QTest::addColumn<std::optional<QString>>("environment");
        QTest::addColumn<QString>("expected");
        const QString builtIn = QString::fromUtf16(builtInAPIBaseURL);
        QTest::newRow("unset") << std::optional<QString>() << builtIn;
        QTest::newRow("empty") << std::optional<QString>(QString()) << builtIn;
        QTest::newRow("not a URL")
            << std::optional<QString>(QStringLiteral("http://exa mple")) << builtIn;
        QTest::newRow("trailing slash kept")
            << std::optional<QString>(QStringLiteral("http://127.0.0.1:8080/"))
            << QStringLiteral("http://127.0.0.1:8080/");
        QTest::newRow("not trimmed, scheme not tested")
            << std::optional<QString>(QStringLiteral("ftp://h/x")) << QStringLiteral("ftp://h/x");
    }

    void testBaseURL() {
        QFETCH(std::optional<QString>, environment);
        QFETCH(QString, expected);
        QCOMPARE(apiBaseURLFrom(environment).toString(), expected);
        QVERIFY(QUrl(QString::fromUtf16(builtInAPIBaseURL)).scheme() == u"https");
    }

    void testAppGroupIdentifier_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("expected");
        QTest::newRow("text") << QStringLiteral("group.json")
                              << QStringLiteral("group.app.quorvelle.tests");
        QTest::newRow("number") << QStringLiteral("number.json") << QString();
        QTest::newRow("absent key") << QStringLiteral("absent.json") << QString();
        QTest::newRow("no file") << QStringLiteral("missing.json") << QString();
    }

    void testAppGroupIdentifier() {
        QFETCH(QString, file);
        QFETCH(QString, expected);
        const BundleInfo info(qEnvironmentVariable("QUORVELLE_TEST_DATA") +
                              QStringLiteral("/info/") + file);
        QCOMPARE(appGroupIdentifier(info), expected);
    }

    void testRecipientRule_data() {
        QTest::addColumn<QString>("recipient");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("trimmed");
        QTest::newRow("empty") << QString() << false << QString();
        QTest::newRow("one letter") << QStringLiteral("  a \n") << false << QStringLiteral("a");
        QTest::newRow("two letters")
            << QStringLiteral("\u2003Al\u0085") << true << QStringLiteral("Al");
        QTest::newRow("digits") << QStringLiteral("42") << true << QStringLiteral("42");
        QTest::newRow("letter and mark")
            << QStringLiteral("e\u0301") << true << QStringLiteral("e\u0301");
        QTest::newRow("punctuation") << QStringLiteral("a.-@") << false << QStringLiteral("a.-@");
        QTest::newRow("inner spaces stay")
            << QStringLiteral(" A B\t") << true << QStringLiteral("A B");
        QTest::newRow("astral letters") << QStringLiteral("\U0001D400\U0001D401") << true
                                        << QStringLiteral("\U0001D400\U0001D401");
    }

    void testRecipientRule() {
        QFETCH(QString, recipient);
        QFETCH(bool, valid);
        QFETCH(QString, trimmed);
        QCOMPARE(isValidRecipient(recipient), valid);
        QCOMPARE(trimmedRecipient(recipient), trimmed);
    }

    void testSpacesAndTabsTrimming() {
        QCOMPARE(trimmedSpacesAndTabs(QStringLiteral("\t a@b.fr \u00a0")),
                 QStringLiteral("a@b.fr"));
        QCOMPARE(trimmedSpacesAndTabs(QStringLiteral("\na@b.fr\n")), QStringLiteral("\na@b.fr\n"));
    }

    void testShareRequest_data() {
        QTest::addColumn<ShareRequest>("request");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("defaults") << ShareRequest{QStringLiteral("Bob"), false, std::nullopt,
                                                  LinkExpiry::never}
                                  << QByteArray(R"({"appOnly":false,"watermarkText":"Bob"})");
        QTest::newRow("every option")
            << ShareRequest{QStringLiteral("Bob"), true, 5, LinkExpiry::week}
            << QByteArray(
                   R"({"appOnly":true,"expiresInHours":168,"maxViews":5,"watermarkText":"Bob"})");
    }

    void testShareRequest() {
        QFETCH(ShareRequest, request);
        QFETCH(QByteArray, body);
        QCOMPARE(Json::write(request.body()), body);
        QCOMPARE(ShareRequest::path(QStringLiteral("d/1")),
                 QStringLiteral("/api/documents/d%2F1/share"));
    }

    void testShareLinkURL_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no final slash")
            << QStringLiteral("https://q.app") << QStringLiteral("https://q.app/v/tk");
        QTest::newRow("final slash")
            << QStringLiteral("https://q.app/") << QStringLiteral("https://q.app/v/tk");
        QTest::newRow("base path")
            << QStringLiteral("http://h:1/svc") << QStringLiteral("http://h:1/svc/v/tk");
    }

    void testShareLinkURL() {
        QFETCH(QString, base);
        QFETCH(QString, expected);
        QCOMPARE(shareLinkURL(QUrl(base), QStringLiteral("tk")).toString(), expected);
    }
};

QTEST_GUILESS_MAIN(TestModelTypes)
#include "TestModelTypes.moc"
