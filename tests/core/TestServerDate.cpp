/*
 * Tests the RFC 3339 reading done by parseServerDate and the two readers it is compared with,
 * isoDateFormatterFractional and isoDateFormatterPlain, each of which turns a text into a UTC
 * QDateTime or an empty optional. The table in parse_data pairs each text with the reader that
 * must accept it, or none, and with the UTC instant expected. parse then checks both readers and
 * parseServerDate against that row. A threaded test compares answers from eight threads with
 * single-threaded ones, and a last test contrasts this reading with Qt's own ISO parsing.
 */
#include "core/ServerDate.h"

#include <QTest>

#include <thread>
#include <vector>

namespace {

// Builds expected values in Qt::UTC, so rows check both the instant and the time spec; msec
// defaults to 0 for rows with whole seconds.
QDateTime utc(int year, int month, int day, int hour, int minute, int second, int msec = 0) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, msec), Qt::UTC);
}

// Names the reader that must accept a row: fractional for texts with a dot fraction, plain for
// whole seconds, none when both must reject it.
enum class Reader { fractional, plain, none };

} // namespace

// Lets Reader be stored in a QTest data column and read back with QFETCH.
Q_DECLARE_METATYPE(Reader)

class TestServerDate : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The readers are shared by the whole process and read from any thread: texts read on
    // eight threads at once, over and over, give what they give on one.
    void readersServeSeveralThreadsAtOnce() {
        const QList<QString> texts{
            QStringLiteral("2025-03-01T10:20:30.123Z"),
            QStringLiteral("2025-03-01T10:20:30+01:00"),
            QStringLiteral("2024-02-29T23:59:59.999-05:30"),
            QStringLiteral("2025-02-29T10:20:30Z"),
            QStringLiteral("2025-03-01T10:20:30"),
            QStringLiteral("0001-01-01T00:00:00z"),
        };
        // The answers come from one single-threaded pass, so the threads are checked against the
        // parser's own result rather than against hand-written values.
        QList<std::optional<QDateTime>> expected;
        for (const QString& text : texts)
            expected.append(parseServerDate(text));
        // Makes sure the list holds both outcomes: 29 February 2025 and the text without a zone
        // must fail, so the threads exercise rejection as well as success.
        QVERIFY(expected[0] && expected[1] && expected[2] && !expected[3] && !expected[4] &&
                expected[5]);

        constexpr int threadCount = 8;
        constexpr int rounds = 2000;
        // Each thread writes only its own slot, so no two threads ever write the same element.
        std::vector<int> mismatches(threadCount, 0);
        {
            // std::jthread joins in its destructor, so leaving this inner block waits for every
            // thread before the counters are compared.
            std::vector<std::jthread> threads;
            for (int t = 0; t < threadCount; ++t) {
                threads.emplace_back([&, t] {
                    for (int round = 0; round < rounds; ++round) {
                        // Offsetting by t staggers the texts: in round 0 with six texts, thread 0
                        // reads text 0 while thread 3 reads text 3, so different texts are parsed
                        // at the same moment.
                        const qsizetype index = (round + t) % texts.size();
                        if (parseServerDate(texts[index]) != expected[index])
                            ++mismatches[t];
                    }
                });
            }
        }
        // Comparing the whole vector shows which threads saw mismatches when the test fails.
        QCOMPARE(mismatches, std::vector<int>(threadCount, 0));
    }

    void parse_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Reader>("reader");
        QTest::addColumn<QDateTime>("expected");

        // An invalid QDateTime used for rejected rows; it is never compared, because parse
        // compares only when a value is returned.
        const QDateTime none;
        // The char16_t literal goes through fromUtf16, so rows with non-ASCII digits keep their
        // exact code points.
        auto row = [](const char* name, const char16_t* text, Reader reader, QDateTime expected) {
            QTest::newRow(name) << QString::fromUtf16(text) << reader << expected;
        };

        // The forms the server writes.
        row("fraction and Z", u"2025-03-01T10:20:30.123Z", Reader::fractional,
            utc(2025, 3, 1, 10, 20, 30, 123));
        row("seconds and Z", u"2025-03-01T10:20:30Z", Reader::plain, utc(2025, 3, 1, 10, 20, 30));
        row("fraction and offset", u"2025-03-01T10:20:30.500+02:00", Reader::fractional,
            utc(2025, 3, 1, 8, 20, 30, 500));
        row("seconds and offset", u"2025-03-01T10:20:30+01:00", Reader::plain,
            utc(2025, 3, 1, 9, 20, 30));
        // A negative offset means local time is behind UTC, so 5h30 is added: 10:20:30 becomes
        // 15:50:30.
        row("negative offset", u"2025-03-01T10:20:30-05:30", Reader::plain,
            utc(2025, 3, 1, 15, 50, 30));
        row("offset across midnight", u"2025-03-01T23:30:00-01:00", Reader::plain,
            utc(2025, 3, 2, 0, 30, 0));
        row("offset across the year", u"2025-01-01T00:30:00.000+01:00", Reader::fractional,
            utc(2024, 12, 31, 23, 30, 0));
        row("zero offset", u"2025-03-01T10:20:30+00:00", Reader::plain,
            utc(2025, 3, 1, 10, 20, 30));
        // RFC 3339 writes -00:00 for an unknown local offset; it is still read as the same instant
        // as Z.
        row("unknown local offset", u"2025-03-01T10:20:30-00:00", Reader::plain,
            utc(2025, 3, 1, 10, 20, 30));
        // Subtracting 23:59 from 10:20:30 on 1 March gives 10:21:30 on 28 February.
        row("largest offset", u"2025-03-01T10:20:30+23:59", Reader::plain,
            utc(2025, 2, 28, 10, 21, 30));

        // Not read by either: the forms RFC 3339 does not allow.
        row("space, no zone", u"2025-03-01 10:20:30", Reader::none, none);
        row("space and Z", u"2025-03-01 10:20:30Z", Reader::none, none);
        row("date alone", u"2025-03-01", Reader::none, none);
        row("time without zone", u"2025-03-01T10:20:30", Reader::none, none);
        row("fraction without zone", u"2025-03-01T10:20:30.123", Reader::none, none);
        row("no seconds", u"2025-03-01T10:20Z", Reader::none, none);
        row("basic format", u"20250301T102030Z", Reader::none, none);
        row("empty", u"", Reader::none, none);
        row("leading space", u" 2025-03-01T10:20:30Z", Reader::none, none);
        row("trailing space", u"2025-03-01T10:20:30Z ", Reader::none, none);
        row("trailing newline", u"2025-03-01T10:20:30Z\n", Reader::none, none);
        row("trailing text", u"2025-03-01T10:20:30Zabc", Reader::none, none);
        row("zone twice", u"2025-03-01T10:20:30Z+01:00", Reader::none, none);
        row("two-digit year", u"25-03-01T10:20:30Z", Reader::none, none);
        row("five-digit year", u"20250-03-01T10:20:30Z", Reader::none, none);
        row("signed year", u"+2025-03-01T10:20:30Z", Reader::none, none);
        row("one-digit month and day", u"2025-3-1T10:20:30Z", Reader::none, none);
        row("one-digit hour", u"2025-03-01T1:20:30Z", Reader::none, none);
        // Only ASCII digits count; digits from other scripts are rejected even though Unicode
        // classes them as digits.
        row("non-ASCII digits", u"\u0662\u0660\u0662\u0665-03-01T10:20:30Z", Reader::none, none);
        // A single full-width digit in the year is enough to reject the whole text.
        row("full-width digits", u"\uFF12025-03-01T10:20:30Z", Reader::none, none);

        // Boundaries of the fields.
        row("month 13", u"2025-13-01T10:20:30Z", Reader::none, none);
        row("month 00", u"2025-00-01T10:20:30Z", Reader::none, none);
        row("day 00", u"2025-03-00T10:20:30Z", Reader::none, none);
        row("day 32", u"2025-03-32T10:20:30Z", Reader::none, none);
        row("31 April", u"2025-04-31T10:20:30Z", Reader::none, none);
        row("29 February, common year", u"2025-02-29T10:20:30Z", Reader::none, none);
        row("29 February, leap year", u"2024-02-29T10:20:30Z", Reader::plain,
            utc(2024, 2, 29, 10, 20, 30));
        // 1900 is divisible by 100 but not by 400, so it has no 29 February; 2000 is divisible by
        // 400, so it does.
        row("29 February 1900", u"1900-02-29T00:00:00Z", Reader::none, none);
        row("29 February 2000", u"2000-02-29T00:00:00Z", Reader::plain, utc(2000, 2, 29, 0, 0, 0));
        row("hour 24", u"2025-03-01T24:00:00Z", Reader::none, none);
        row("minute 60", u"2025-03-01T10:60:00Z", Reader::none, none);
        // A leap second written as :60 is rejected, although RFC 3339 allows it.
        row("leap second", u"2016-12-31T23:59:60Z", Reader::none, none);
        row("last instant of a day", u"2025-03-01T23:59:59.999Z", Reader::fractional,
            utc(2025, 3, 1, 23, 59, 59, 999));
        row("year 0001", u"0001-01-01T00:00:00Z", Reader::plain, utc(1, 1, 1, 0, 0, 0));
        row("year 0000", u"0000-01-01T00:00:00Z", Reader::none, none);
        row("year 9999", u"9999-12-31T23:59:59Z", Reader::plain, utc(9999, 12, 31, 23, 59, 59));
        // Offset hours stop at 23 and offset minutes at 59, matching the largest offset row above.
        row("offset hours 24", u"2025-03-01T10:20:30+24:00", Reader::none, none);
        row("offset minutes 60", u"2025-03-01T10:20:30+01:60", Reader::none, none);

        // The leniency chosen here.
        row("lower-case t and z", u"2025-03-01t10:20:30z", Reader::plain,
            utc(2025, 3, 1, 10, 20, 30));
        row("lower-case z with fraction", u"2025-03-01T10:20:30.1z", Reader::fractional,
            utc(2025, 3, 1, 10, 20, 30, 100));
        row("offset without colon", u"2025-03-01T10:20:30+0100", Reader::none, none);
        row("offset hours only", u"2025-03-01T10:20:30+01", Reader::none, none);
        row("offset with seconds", u"2025-03-01T10:20:30+01:00:00", Reader::none, none);
        row("one fraction digit", u"2025-03-01T10:20:30.5Z", Reader::fractional,
            utc(2025, 3, 1, 10, 20, 30, 500));
        row("two fraction digits", u"2025-03-01T10:20:30.05Z", Reader::fractional,
            utc(2025, 3, 1, 10, 20, 30, 50));
        // Digits past the milliseconds are dropped, not rounded.
        row("six fraction digits", u"2025-03-01T10:20:30.123456Z", Reader::fractional,
            utc(2025, 3, 1, 10, 20, 30, 123));
        // .999999999 gives 999 ms rather than rolling over to 31 seconds; nine digits are accepted
        // but ten are not.
        row("nine digits, truncated", u"2025-03-01T10:20:30.999999999Z", Reader::fractional,
            utc(2025, 3, 1, 10, 20, 30, 999));
        row("ten fraction digits", u"2025-03-01T10:20:30.1234567890Z", Reader::none, none);
        row("dot without digits", u"2025-03-01T10:20:30.Z", Reader::none, none);
        row("comma fraction", u"2025-03-01T10:20:30,123Z", Reader::none, none);
        // A fraction of zeros is still taken by the fractional reader and gives the whole-second
        // instant.
        row("zero fraction", u"2025-03-01T10:20:30.000Z", Reader::fractional,
            utc(2025, 3, 1, 10, 20, 30));
    }

    void parse() {
        QFETCH(QString, text);
        QFETCH(Reader, reader);
        QFETCH(QDateTime, expected);

        // Each reader is run on its own, so a row fixes which reader accepts the text, not just
        // whether parseServerDate succeeds.
        const std::optional<QDateTime> fractional = isoDateFormatterFractional().date(text);
        const std::optional<QDateTime> plain = isoDateFormatterPlain().date(text);
        QCOMPARE(fractional.has_value(), reader == Reader::fractional);
        QCOMPARE(plain.has_value(), reader == Reader::plain);

        const std::optional<QDateTime> parsed = parseServerDate(text);
        QCOMPARE(parsed.has_value(), reader != Reader::none);
        if (parsed) {
            QCOMPARE(*parsed, expected);
            // QDateTime equality compares instants across time specs, so the spec is checked
            // separately to require that the result is in UTC.
            QCOMPARE(parsed->timeSpec(), Qt::UTC);
            QCOMPARE(parsed->toMSecsSinceEpoch(), expected.toMSecsSinceEpoch());
        }
    }

    // Qt's own reading takes a time without zone as local time; ours must not.
    void zonelessTimeIsNotLocalTime() {
        const QString text = QStringLiteral("2025-03-01T10:20:30");
        // Qt accepts the zoneless text as valid and places it in local time; parseServerDate must
        // refuse it.
        QVERIFY(QDateTime::fromString(text, Qt::ISODate).isValid());
        QVERIFY(!parseServerDate(text));
        QVERIFY(!parseServerDate(QStringLiteral("2025-03-01")));
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication; the moc include is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestServerDate)
#include "TestServerDate.moc"
