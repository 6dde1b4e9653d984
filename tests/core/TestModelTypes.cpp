/*
 * Tests the model layer's JSON reading and writing, plus the small rules around it: link expiries,
 * the API base URL, the group identifier, recipients, trimming, share requests and share link
 * URLs. Reading is checked four ways where it matters: as one value, as the only element of a
 * list, in the middle of a list long enough to be split into parts read on several threads, and
 * through Json::Detail::readInParts directly. The helpers outcome and longListAround turn each
 * reading into a comparable result. That lets one data row prove that every path gives the same
 * record, or fails with matching detail.
 */
#include "core/AuditEvent.h"
#include "core/Configuration.h"
#include "core/DocumentItem.h"
#include "core/Error.h"
#include "core/LinkExpiry.h"
#include "core/Session.h"
#include "core/ShareLink.h"
#include "platform/BundleInfo.h"

#include <QTest>
#include <QThread>

#include <variant>

namespace {

// A share link without its closing brace, so that each use can append optional members or just
// "}"; viewCount 3 is what testDocumentReading checks on the first share.
const QByteArray linkJson =
    R"({"token":"tk","watermarkText":"Alice","viewCount":3,"isRevoked":false,"createdAt":"2025-03-01T10:20:30Z")";

// What a reading gives: the records, or the failure's detail.
template <typename T> std::variant<T, QString> outcome(const QByteArray& json) {
    // Json::decode throws DecodingError on any failure; the variant lets a test compare a success
    // and a failure with the same code.
    try {
        return Json::decode<T>(json);
    } catch (const DecodingError& error) {
        return error.detail();
    }
}

// A list longer than a reply read in one pass, with element in the middle, among documents
// with a link each. Returns the element's position.
qsizetype longListAround(const QByteArray& element, QByteArray* list) {
    // One filler document with id "f" and one link; thousands of them make the list long enough
    // that the part-by-part reader cuts it.
    const QByteArray filler =
        "{\"id\":\"f\",\"name\":\"Facture.pdf\",\"pageCount\":1,\"status\":\"active\","
        "\"createdAt\":\"c\",\"shares\":[" +
        linkJson + "}]}";
    // With 3000 fillers on each side, the element sits at index 3000 and the list holds 6001
    // elements; the return value is that index.
    const qsizetype each = 3000;
    *list = "[";
    for (qsizetype index = 0; index < each; ++index)
        *list += filler + ',';
    *list += element;
    for (qsizetype index = 0; index < each; ++index)
        *list += ',' + filler;
    *list += ']';
    return each;
}

} // namespace

// Each slot is either a data-driven pair (_data builds rows, the slot of the same name checks
// them) or a single check; none keeps state between slots.
class TestModelTypes : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each case is read as one document, as the only element of a list, and in the middle
    // of a list long enough to be read in parts: the readers give the same record, or fail
    // alike.
    void testDocumentReading_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("reads");
        // -1 means the document has no shares list at all, which a null list also gives; 0 means
        // an empty list.
        QTest::addColumn<int>("shares"); // -1: absent list
        const QByteArray head =
            R"({"id":"d","name":"a.pdf","pageCount":2,"status":"active","createdAt":"2025-03-01T10:20:30Z")";
        // The shares member is optional: left out, the record's shares is std::nullopt rather than
        // an empty list.
        QTest::newRow("no shares") << head + "}" << true << -1;
        QTest::newRow("null shares") << head + R"(,"shares":null})" << true << -1;
        QTest::newRow("empty shares") << head + R"(,"shares":[]})" << true << 0;
        QTest::newRow("one share, optionals absent")
            << head + R"(,"shares":[)" + linkJson + "}]}" << true << 1;
        QTest::newRow("optionals null")
            << head + R"(,"shares":[)" + linkJson +
                   R"(,"maxViews":null,"appOnly":null,"expiresAt":null}]})"
            << true << 1;
        // Members the record does not know are skipped whatever their value, but, as the rows
        // below show, they must still be well-formed JSON.
        QTest::newRow("unknown members ignored") << head + R"(,"owner":{"x":1}})" << true << -1;
        QTest::newRow("unknown members of every kind")
            << head + R"(,"a":[[1,-0.5e-3,{"y":[]}],true,false,null,"\u00e9\ud83d\ude00\n"]})"
            << true << -1;
        QTest::newRow("member name written with escapes")
            << QByteArray(R"({"\u0069d":"d","name":"a","pageCount":2,"status":"s","createdAt":"c"})")
            << true << -1;
        QTest::newRow("members in another order, spaced")
            << QByteArray("{ \"createdAt\" :\"c\",\n\"status\"\t: \"s\" , \"pageCount\" :2,"
                          "\"name\":\"a\",\"id\" : \"d\" }")
            << true << -1;
        QTest::newRow("names that start like a member's or that a member's starts")
            << QByteArray(R"({"idx":"x","i":"y","id":"d","ids":"z","name":"a","pageCount":2,)"
                          R"("status":"s","createdAt":"c","name2":"b"})")
            << true << -1;
        // With a repeated member only the last value is decoded: the first id is a number and
        // would fail, yet the row reads.
        QTest::newRow("the last of a repeated member counts")
            << QByteArray(R"({"id":5,"id":"d","name":"a","pageCount":2,"status":"s","createdAt":"c"})")
            << true << -1;
        // The reverse of the row above: the valid first id does not save the document, because the
        // last one, null, is what counts.
        QTest::newRow("a repeated member failing last")
            << QByteArray(R"({"id":"d","id":null,"name":"a","pageCount":2,"status":"s","createdAt":"c"})")
            << false << 0;
        // A number is accepted for an integer field when its value is integral, whatever its
        // spelling; 2e0 reads as 2, while 2.5 below fails.
        QTest::newRow("integral number with exponent")
            << QByteArray(R"({"id":"d","name":"a","pageCount":2e0,"status":"s","createdAt":"c"})")
            << true << -1;
        // isRevoked is required in a link, unlike maxViews, appOnly and expiresAt, so its absence
        // fails the whole document.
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
        // 18446744073709551615 is the largest unsigned 64-bit value, far past what pageCount can
        // hold, so reading fails.
        QTest::newRow("pageCount too large")
            << QByteArray(
                   R"({"id":"d","name":"a","pageCount":18446744073709551615,"status":"s","createdAt":"c"})")
            << false << 0;
        QTest::newRow("id null")
            << QByteArray(R"({"id":null,"name":"a","pageCount":2,"status":"s","createdAt":"c"})")
            << false << 0;
        QTest::newRow("not an object") << QByteArray("[]") << false << 0;
        // These rows put a syntax fault inside a member that would otherwise be skipped: the whole
        // text is still checked, so each one fails.
        QTest::newRow("invalid literal in an unknown member") << head + R"(,"x":nul})" << false << 0;
        QTest::newRow("invalid number in an unknown member") << head + R"(,"x":01})" << false << 0;
        QTest::newRow("invalid escape in an unknown member") << head + R"(,"x":"\x"})" << false << 0;
        QTest::newRow("lone surrogate in an unknown member")
            << head + R"(,"x":"\udc00"})" << false << 0;
        QTest::newRow("control character in a string") << head + ",\"x\":\"a\tb\"}" << false << 0;
        QTest::newRow("ill-formed UTF-8 in a string") << head + ",\"x\":\"\xC3\x28\"}" << false << 0;
        // The expected values of failing rows are unused: the slot returns before reading shares.
        QTest::newRow("trailing comma") << head + ",}" << false << 0;
    }

    void testDocumentReading() {
        QFETCH(QByteArray, json);
        QFETCH(bool, reads);
        QFETCH(int, shares);
        // The same text read three ways; all must agree, either on the record or on the failure.
        const auto single = outcome<DocumentItem>(json);
        const auto inList = outcome<QList<DocumentItem>>("[" + json + "]");
        QByteArray longList;
        const qsizetype position = longListAround(json, &longList);
        // Guards that the long list really is read in more than one part, so the parallel path is
        // exercised; a one-thread machine is exempt.
        QVERIFY(Json::ListParts::countFor(longList) > 1 || QThread::idealThreadCount() == 1);
        const auto inLongList = outcome<QList<DocumentItem>>(longList);
        if (const auto* detail = std::get_if<QString>(&single)) {
            QVERIFY2(!reads, qPrintable(*detail));
            // In a list, a failure is reported with the element's index before the single
            // reading's detail, e.g. "element 3000: member 'id': ...".
            const QString elementDetail = QStringLiteral("element %1: ").arg(position) + *detail;
            // A list reading matches if its detail is the same, or the same with the element
            // prefix; syntax faults only need both to start with "malformed", since their text may
            // differ between a whole reading and a list.
            const auto sameFailure = [&](const auto& read, const QString& asElement) {
                if (!std::holds_alternative<QString>(read))
                    return false;
                const QString readDetail = std::get<QString>(read);
                return readDetail == *detail || readDetail == asElement ||
                       (detail->startsWith(u"malformed") && readDetail.startsWith(u"malformed"));
            };
            QVERIFY(sameFailure(inList, QStringLiteral("element 0: ") + *detail));
            QVERIFY(sameFailure(inLongList, elementDetail));
            return;
        }
        QVERIFY(reads);
        const DocumentItem document = std::get<DocumentItem>(single);
        QCOMPARE(std::get<QList<DocumentItem>>(inList), QList<DocumentItem>{document});
        const QList<DocumentItem> inLong = std::get<QList<DocumentItem>>(inLongList);
        // The element plus 3000 fillers on each side: 2 * 3000 + 1 = 6001 records.
        QCOMPARE(inLong.size(), 2 * position + 1);
        QCOMPARE(inLong.at(position), document);
        // Four parts; readInParts gives std::nullopt when it cannot trust its cuts, which must not
        // happen for these plain lists.
        const std::optional<QList<DocumentItem>> inParts =
            Json::Detail::readInParts<DocumentItem>(longList, 4);
        QVERIFY(inParts);
        QCOMPARE(*inParts, inLong);
        // The fillers on either side of the element are still fillers, so no part boundary moved
        // or merged a record.
        QCOMPARE(inLong.at(position - 1).id, QStringLiteral("f"));
        QCOMPARE(inLong.at(position + 1).id, QStringLiteral("f"));
        QCOMPARE(document.id, QStringLiteral("d"));
        // shares == -1 expects no list at all; otherwise the list must exist with exactly that
        // many links.
        QCOMPARE(document.shares.has_value(), shares >= 0);
        if (shares >= 0)
            QCOMPARE(document.shares->size(), shares);
        if (shares > 0) {
            const ShareLinkInfo& share = document.shares->first();
            QCOMPARE(share.viewCount, 3);
            // The rows with one share leave every optional member absent or null, so each must
            // read as empty.
            QVERIFY(!share.maxViews && !share.appOnly && !share.expiresAt);
        }
    }

    // A long list is read in parts cut where a new element seems to start, each part on its
    // own thread. A cut can fall inside a nested value that looks the same; the list is then
    // read whole. Either way every document comes out once, in order.
    void testLongListReadInParts_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QList<DocumentItem>>("expected");
        QTest::addColumn<bool>("inParts");
        // The built name holds escaped quotes, a multi-byte é and an emoji, so a cut made by
        // looking at bytes could land inside an escape or a character.
        const auto document = [](int index, const QByteArray& shares, const QByteArray& extra) {
            const QByteArray number = QByteArray::number(index);
            // The name has quotes, written escaped: "Zoé \"n°1\" 😀.pdf".
            return "{\"id\":\"doc-" + number + "\",\"name\":\"Zoé \\\"n°" + number +
                   "\\\" 😀.pdf\",\"pageCount\":" + number +
                   ",\"status\":\"active\",\"createdAt\":\"c\",\"shares\":[" + shares + "]" +
                   extra + "}";
        };
        const QByteArray link = linkJson + "}";
        // The record that document(index, ...) must read as, with links copies of the sample link.
        const auto record = [](int index, int links) {
            ShareLinkInfo link;
            link.token = QStringLiteral("tk");
            link.watermarkText = QStringLiteral("Alice");
            link.viewCount = 3;
            link.createdAt = QStringLiteral("2025-03-01T10:20:30Z");
            return DocumentItem{.id = QStringLiteral("doc-%1").arg(index),
                                .name = QStringLiteral("Zoé \"n°%1\" 😀.pdf").arg(index),
                                .pageCount = index,
                                .status = QStringLiteral("active"),
                                .createdAt = QStringLiteral("c"),
                                .shares = QList<ShareLinkInfo>(links, link)};
        };
        const auto list = [&](int count, const QByteArray& shares, int links) {
            QByteArray json = "[";
            QList<DocumentItem> records;
            for (int index = 0; index < count; ++index) {
                json += (index > 0 ? "," : "") + document(index, shares, {});
                records.append(record(index, links));
            }
            return std::pair(json + "]", records);
        };

        // 8000 documents of one link each: cuts fall between documents and the parts can all be
        // used.
        const auto [plain, plainRecords] = list(8000, link, 1);
        QTest::newRow("cut between documents") << plain << plainRecords << true;
        // Between two links, `},{"id":` too: a link does not read as a document.
        const QByteArray linkWithId = "{\"id\":\"l\"," + link.mid(1);
        const auto [linksWithIds, linksWithIdsRecords] =
            list(6000, linkWithId + ',' + linkWithId, 2);
        QTest::newRow("links that start as the documents do")
            << linksWithIds << linksWithIdsRecords << true;

        // The second document holds most of the text: a list of documents under a member
        // of its own. The cuts fall in there.
        const auto [nested, nestedRecords] = list(10000, link, 1);
        // Document 1 carries, under the unknown member "x", a list of 10000 documents that makes
        // up most of the text. Cuts land inside it, readInParts must refuse with std::nullopt, and
        // the whole reading still gives just the three outer documents.
        const QByteArray misleading = "[" + document(0, link, {}) + "," +
                                      document(1, link, ",\"x\":" + nested) + "," +
                                      document(2, link, {}) + "]";
        QTest::newRow("cut inside a nested list")
            << misleading << QList<DocumentItem>{record(0, 1), record(1, 1), record(2, 1)}
            << false;
    }

    void testLongListReadInParts() {
        QFETCH(QByteArray, json);
        QFETCH(QList<DocumentItem>, expected);
        QFETCH(bool, inParts);
        // The whole reading must always give the expected records; only whether readInParts
        // succeeds depends on the row.
        QCOMPARE(Json::decode<QList<DocumentItem>>(json), expected);
        const std::optional<QList<DocumentItem>> parts =
            Json::Detail::readInParts<DocumentItem>(json, 4);
        QCOMPARE(parts.has_value(), inParts);
        if (parts)
            QCOMPARE(*parts, expected);
    }

    void testOneBadElementFailsTheList() {
        const QByteArray list =
            R"([{"eventType":"view","createdAt":"c"},{"eventType":3,"createdAt":"c"}])";
        // One element of the wrong type fails the whole list; no partial list is returned.
        QVERIFY_THROWS_EXCEPTION(DecodingError, Json::decode<QList<AuditEvent>>(list));
    }

    // A list fails with its first bad element, but only once the whole text has been
    // checked: a text that is not well-formed fails as such wherever the fault lies.
    void testListReading_data() {
        QTest::addColumn<QByteArray>("json");
        // -1 marks a text that must fail; failure is then matched as a prefix of the detail.
        QTest::addColumn<int>("documents"); // -1: the list does not read
        QTest::addColumn<QString>("failure"); // the start of the failure's detail
        const QByteArray document =
            R"({"id":"d","name":"a.pdf","pageCount":2,"status":"active","createdAt":"c","shares":[)" +
            linkJson + "}]}";
        const QByteArray missingId = R"({"name":"a","pageCount":2,"status":"s","createdAt":"c"})";
        // 255 nested empty lists; inside the outer list that makes 256 levels, which the row names
        // "at the cap", and one more bracket goes past it.
        const QByteArray deep = QByteArray(255, '[') + QByteArray(255, ']');
        const QString malformed = QStringLiteral("malformed");
        QTest::newRow("two documents") << "[" + document + "," + document + "]" << 2 << QString();
        QTest::newRow("empty") << QByteArray(" [ ] ") << 0 << QString();
        // A byte order mark before the text is skipped, not taken as a fault.
        QTest::newRow("byte order mark") << "\xEF\xBB\xBF[" + document + "]" << 1 << QString();
        QTest::newRow("unknown nested members")
            << QByteArray(
                   R"([{"x":[[1,{"y":[]}]],"id":"d","name":"a","pageCount":3.0,"status":"s","createdAt":"c"}])")
            << 1 << QString();
        QTest::newRow("object") << "{\"list\":[" + document + "]}" << -1
                                << QStringLiteral("type must be array");
        QTest::newRow("string") << QByteArray(R"("[]")") << -1
                                << QStringLiteral("type must be array");
        QTest::newRow("null") << QByteArray("null") << -1 << QStringLiteral("type must be array");
        QTest::newRow("number element") << "[" + document + ",3]" << -1
                                        << QStringLiteral("element 1: type must be object");
        QTest::newRow("nested list element") << "[[" + document + "]]" << -1
                                             << QStringLiteral("element 0: type must be object");
        // Elements 1 and 2 are both bad, yet only element 1's missing id is reported.
        QTest::newRow("first bad element wins")
            << "[" + document + "," + missingId + R"(,{"id":1}])" << -1
            << QStringLiteral("element 1: member 'id': is missing");
        QTest::newRow("bad link")
            << "[" + document +
                   R"(,{"id":"d","name":"a","pageCount":2,"status":"s","createdAt":"c","shares":[{"token":2}]}])"
            << -1 << QStringLiteral("element 1: member 'shares': element 0: member 'token'");
        // The bad element comes first, but the text is not well-formed, so the failure is
        // "malformed" rather than the element's detail.
        QTest::newRow("syntax error after a bad element")
            << "[" + missingId + "," + document + ",}]" << -1 << malformed;
        QTest::newRow("trailing text after a bad element") << "[" + missingId + "] x" << -1
                                                           << malformed;
        QTest::newRow("truncated") << "[" + document + "," + document.left(40) << -1 << malformed;
        QTest::newRow("empty text") << QByteArray() << -1 << malformed;
        // The text is well-formed up to the cap, so the first bad element's detail is reported as
        // usual.
        QTest::newRow("nesting at the cap after a bad element")
            << "[" + missingId + "," + deep + "]" << -1
            << QStringLiteral("element 0: member 'id'");
        // One level past the cap makes the whole text malformed, even though a bad element came
        // before it.
        QTest::newRow("nesting past the cap after a bad element")
            << "[" + missingId + ",[" + deep + "]]" << -1 << malformed;
        // 9223372036854775808 is one past the largest signed 64-bit value, so pageCount is out of
        // range.
        QTest::newRow("pageCount out of range")
            << QByteArray(
                   R"([{"id":"d","name":"a","pageCount":9223372036854775808,"status":"s","createdAt":"c"}])")
            << -1 << QStringLiteral("element 0: member 'pageCount'");
    }

    void testListReading() {
        QFETCH(QByteArray, json);
        QFETCH(int, documents);
        QFETCH(QString, failure);
        const auto read = outcome<QList<DocumentItem>>(json);
        if (documents >= 0) {
            QCOMPARE(std::get<QList<DocumentItem>>(read).size(), documents);
            return;
        }
        // std::get throws if a failing row read successfully, which fails the test.
        const QString detail = std::get<QString>(read);
        QVERIFY2(detail.startsWith(failure), qPrintable(detail));
    }

    // Texts are read exactly: escapes, surrogate pairs and UTF-8 as written.
    void testStringReading_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << QByteArray(R"("Facture 12.pdf")") << QStringLiteral("Facture 12.pdf");
        QTest::newRow("UTF-8") << QByteArray("\"Zoé 😀\"") << QStringLiteral("Zoé 😀");
        QTest::newRow("escapes")
            << QByteArray("\"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\"") << QStringLiteral("a\"b\\c/d\b\f\n\r\t");
        // The explicit length 4 keeps the NUL: é, U+0000 and the emoji's two UTF-16 units. The
        // escaped surrogate pair becomes one emoji.
        QTest::newRow("unicode escapes")
            << QByteArray("\"\\u00e9\\u0000\\ud83d\\ude00\"") << QStringView(u"é\u0000😀", 4).toString();
        QTest::newRow("long with an escape at the end")
            << "\"" + QByteArray(100, 'x') + "\\n\"" << QString(100, u'x') + u'\n';
        // U+FEFF is a character like any other inside a string, written or escaped.
        QTest::newRow("byte order mark written at the start")
            << QByteArray("\"\xEF\xBB\xBFx\"") << QStringView(u"\uFEFFx").toString();
        QTest::newRow("byte order mark escaped at the start")
            << QByteArray(R"("\ufeffx")") << QStringView(u"\uFEFFx").toString();
        QTest::newRow("empty") << QByteArray(R"("")") << QString();
    }

    void testStringReading() {
        QFETCH(QByteArray, json);
        QFETCH(QString, text);
        QCOMPARE(Json::decode<QString>(json), text);
    }

    // Strings of one reply share memory blocks: many of every kind and length, across
    // blocks, each read whole and independent of the others once read.
    void testManyStringsOfOneReply() {
        // Empty strings, non-ASCII text, escapes and a 40 000-unit string, so the strings vary in
        // length and cross memory blocks.
        const QStringList pieces = {QStringLiteral("doc-1"), QString(), QStringLiteral("Zoé"),
                                    QStringLiteral("😀 emoji"), QStringLiteral("quote \" and \\"),
                                    QString(40'000, u'l'), QStringLiteral("2025-03-01T10:20:30.123Z")};
        QStringList expected;
        QByteArray json = "[";
        for (int index = 0; index < 30'000; ++index) {
            // Each text is a prefix of a piece plus a run of one letter. For index 12: piece 12 %
            // 7 = 5 (the long string) cut to 12 units, then 12 % 37 = 12 copies of 'a' + 12 % 26,
            // i.e. 'm'.
            const QString text = pieces.at(index % pieces.size()).left(index % 40'001) +
                                 QString(index % 37, QChar(u'a' + index % 26));
            expected.append(text);
            if (index > 0)
                json += ',';
            // The list is written with the library's own writer, so the escapes in the pieces are
            // written as the reader expects.
            json += Json::write(Json::Value(text));
        }
        json += ']';
        QStringList read = Json::decode<QStringList>(json);
        QCOMPARE(read, expected);

        // A change to one leaves its neighbours alone, before and after they are gone.
        QString first = read.at(0);
        const QString second = read.at(1);
        // Clearing the list drops its hold on the strings; first and second must stay valid and
        // unchanged afterwards.
        read.clear();
        first.append(QStringLiteral("-changed"));
        QCOMPARE(first, expected.at(0) + QStringLiteral("-changed"));
        QCOMPARE(second, expected.at(1));
        // Growing a copy of second must not write into the memory that second still uses.
        QString alone = second;
        alone.append(QString(100'000, u'z'));
        QCOMPARE(alone, expected.at(1) + QString(100'000, u'z'));
        QCOMPARE(second, expected.at(1));
        // The string's data must end with a NUL just past its size, as an independently owned
        // QString's does.
        QCOMPARE(QStringView(second).utf16()[second.size()], u'\0');
    }

    // The server's id is not kept: each reading gives every event a new random UUID.
    void testAuditEventsGetFreshIds() {
        const QByteArray list =
            R"([{"id":"server-id","eventType":"view","shareId":"s","pageNumber":4,"createdAt":"c"}])";
        const auto first = Json::decode<QList<AuditEvent>>(list);
        const auto second = Json::decode<QList<AuditEvent>>(list);
        QCOMPARE(first.at(0).pageNumber, 4);
        QCOMPARE(first.at(0).id.version(), QUuid::Random);
        QVERIFY(first.at(0).id != second.at(0).id);
        // Events compare their ids too, so two readings of one text differ; setting the id alone
        // makes them equal again.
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
        // The expected bytes show members in name order, é written as raw UTF-8, and no plan
        // member when the plan is absent.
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
        // What is written reads back as an equal session, with or without a plan.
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
        // 168 hours maps to week; 48 is not a listed case, so no expiry is found.
        QCOMPARE(LinkExpiries::fromRawValue(168), LinkExpiry::week);
        QCOMPARE(LinkExpiries::fromRawValue(48), std::nullopt);
        // The cases come in order of growing length, with never first; the labels below follow
        // that order.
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
        // Unset, empty or unparsable values fall back to the built-in URL.
        QTest::newRow("unset") << std::optional<QString>() << builtIn;
        QTest::newRow("empty") << std::optional<QString>(QString()) << builtIn;
        QTest::newRow("not a URL")
            << std::optional<QString>(QStringLiteral("http://exa mple")) << builtIn;
        // A value that parses is used exactly as written: the slash is kept and an ftp scheme is
        // not refused.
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
        // Whatever the environment says, the built-in URL itself must use https.
        QVERIFY(QUrl(QString::fromUtf16(builtInAPIBaseURL)).scheme() == u"https");
    }

    void testAppGroupIdentifier_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("expected");
        // Each row names an info file in the test data folder. Only a string value gives an
        // identifier; a number, a missing key or a missing file gives an empty string.
        QTest::newRow("text") << QStringLiteral("group.json")
                              << QStringLiteral("group.app.quorvelle.tests");
        QTest::newRow("number") << QStringLiteral("number.json") << QString();
        QTest::newRow("absent key") << QStringLiteral("absent.json") << QString();
        QTest::newRow("no file") << QStringLiteral("missing.json") << QString();
    }

    void testAppGroupIdentifier() {
        QFETCH(QString, file);
        QFETCH(QString, expected);
        // The test data folder comes from QUORVELLE_TEST_DATA; unset, the path leads nowhere and
        // the rows with an expected identifier fail.
        const BundleInfo info(qEnvironmentVariable("QUORVELLE_TEST_DATA") +
                              QStringLiteral("/info/") + file);
        QCOMPARE(appGroupIdentifier(info), expected);
    }

    void testRecipientRule_data() {
        QTest::addColumn<QString>("recipient");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("trimmed");
        QTest::newRow("empty") << QString() << false << QString();
        // Trimming first leaves one letter, which is too short: the rule needs at least two.
        QTest::newRow("one letter") << QStringLiteral("  a \n") << false << QStringLiteral("a");
        // Trimming removes Unicode spaces such as U+2003 and U+0085, not only ASCII ones.
        QTest::newRow("two letters")
            << QStringLiteral("\u2003Al\u0085") << true << QStringLiteral("Al");
        QTest::newRow("digits") << QStringLiteral("42") << true << QStringLiteral("42");
        // A letter followed by a combining mark counts as valid.
        QTest::newRow("letter and mark")
            << QStringLiteral("e\u0301") << true << QStringLiteral("e\u0301");
        // Punctuation makes the recipient invalid, though trimming leaves it as it is.
        QTest::newRow("punctuation") << QStringLiteral("a.-@") << false << QStringLiteral("a.-@");
        QTest::newRow("inner spaces stay")
            << QStringLiteral(" A B\t") << true << QStringLiteral("A B");
        // Letters outside the Basic Multilingual Plane are written as surrogate pairs, and they
        // count as letters too.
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
        // A tab, a space and a no-break space are trimmed at both ends.
        QCOMPARE(trimmedSpacesAndTabs(QStringLiteral("\t a@b.fr \u00a0")),
                 QStringLiteral("a@b.fr"));
        // Newlines are neither spaces nor tabs, so they stay.
        QCOMPARE(trimmedSpacesAndTabs(QStringLiteral("\na@b.fr\n")), QStringLiteral("\na@b.fr\n"));
    }

    void testShareRequest_data() {
        QTest::addColumn<ShareRequest>("request");
        QTest::addColumn<QByteArray>("body");
        // Absent options are left out of the body: no maxViews, and no expiresInHours for an
        // expiry of never.
        QTest::newRow("defaults") << ShareRequest{QStringLiteral("Bob"), false, std::nullopt,
                                                  LinkExpiry::never}
                                  << QByteArray(R"({"appOnly":false,"watermarkText":"Bob"})");
        // Members appear in name order; a week is sent as 168 hours.
        QTest::newRow("every option")
            << ShareRequest{QStringLiteral("Bob"), true, 5, LinkExpiry::week}
            << QByteArray(
                   R"({"appOnly":true,"expiresInHours":168,"maxViews":5,"watermarkText":"Bob"})");
    }

    void testShareRequest() {
        QFETCH(ShareRequest, request);
        QFETCH(QByteArray, body);
        QCOMPARE(Json::write(request.body()), body);
        // The document id is one path segment, so its slash is percent-encoded as %2F.
        QCOMPARE(ShareRequest::path(QStringLiteral("d/1")),
                 QStringLiteral("/api/documents/d%2F1/share"));
    }

    void testShareLinkURL_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("expected");
        // The token goes under /v/ after the base; a final slash on the base is not doubled.
        QTest::newRow("no final slash")
            << QStringLiteral("https://q.app") << QStringLiteral("https://q.app/v/tk");
        QTest::newRow("final slash")
            << QStringLiteral("https://q.app/") << QStringLiteral("https://q.app/v/tk");
        // A path in the base is kept in front of /v/<token>.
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
