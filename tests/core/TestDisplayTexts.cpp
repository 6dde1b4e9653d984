/*
 * Checks the French display texts that DocumentItem, ShareLinkInfo and AuditEvent build from their
 * fields: link counts with summed view counts, page and view labels, whether a link is inactive,
 * and the label and symbol for each audit event type. Each check is a Qt data-driven pair: a _data
 * slot fills a table of rows, and the matching slot builds an item with the helper functions
 * below, calls the method under test and compares it with the row's expected value. The isInactive
 * rows all measure against the one fixed instant in expiry, so their results don't depend on the
 * real clock.
 */
#include "core/AuditEvent.h"
#include "core/DocumentItem.h"
#include "core/ShareLinkInfo.h"

#include <QTest>

#include <limits>

namespace {

// Builds a link that is not revoked, has no expiry and is not app-only, so a test changes only the
// fields it cares about; maxViews defaults to no limit.
ShareLinkInfo link(qint64 viewCount, std::optional<qint64> maxViews = std::nullopt)
{
    return ShareLinkInfo{
        .token = QStringLiteral("link-%1").arg(viewCount),
        .watermarkText = QStringLiteral("Claire"),
        .viewCount = viewCount,
        .maxViews = maxViews,
        .isRevoked = false,
        .appOnly = std::nullopt,
        .expiresAt = std::nullopt,
        .createdAt = QStringLiteral("2025-03-01T10:20:30Z"),
    };
}

// Builds a document with the given page count and share list; the name, status and creation time
// are fixed because no label checked here reads them.
DocumentItem document(qint64 pageCount, std::optional<QList<ShareLinkInfo>> shares)
{
    return DocumentItem{
        .id = QStringLiteral("doc"),
        .name = QStringLiteral("Contrat.pdf"),
        .pageCount = pageCount,
        .status = QStringLiteral("active"),
        .createdAt = QStringLiteral("2025-03-01T10:20:30Z"),
        .shares = std::move(shares),
    };
}

// Builds an audit event with a random id and no share or page number, so only eventType can change
// what label() and symbolName() return.
AuditEvent auditEvent(const QString& eventType)
{
    return AuditEvent{
        .id = QUuid::createUuid(),
        .eventType = eventType,
        .shareId = std::nullopt,
        .pageNumber = std::nullopt,
        .createdAt = QStringLiteral("2025-03-01T10:20:30Z"),
    };
}

// The fixed instant that the isInactive rows use for their expiry, and shift by milliseconds,
// seconds, days or years for "now".
const QDateTime expiry(QDate(2025, 3, 1), QTime(10, 20, 30), Qt::UTC);

} // namespace

using Shares = std::optional<QList<ShareLinkInfo>>;
// These registrations let QTest table columns and QFETCH hold the optional types; without them,
// addColumn and QFETCH for these types would not compile.
Q_DECLARE_METATYPE(Shares)
Q_DECLARE_METATYPE(std::optional<qint64>)
Q_DECLARE_METATYPE(std::optional<QString>)

class TestDisplayTexts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void totalViewsAndLinksLabel_data()
    {
        // An absent list and an empty list are both given, because the code must treat a missing
        // share list the same as one with no links.
        QTest::addColumn<Shares>("shares");
        QTest::addColumn<qint64>("totalViews");
        QTest::addColumn<QString>("linksLabel");

        // No list at all still counts 0 views and uses the "none" wording instead of "0 liens".
        QTest::newRow("absent list") << Shares() << qint64(0) << QStringLiteral("Aucun lien");
        QTest::newRow("empty list") << Shares(QList<ShareLinkInfo>{}) << qint64(0)
                                    << QStringLiteral("Aucun lien");
        // For one link, the singular "lien" is used whatever its view count, as the next row shows
        // with 0 views.
        QTest::newRow("one link") << Shares({link(4)}) << qint64(4) << QStringLiteral("1 lien");
        QTest::newRow("one link, no views") << Shares({link(0)}) << qint64(0)
                                            << QStringLiteral("1 lien");
        // Views are summed across links: 3 + 5 = 8. The second link's limit of 10 doesn't cap the
        // total.
        QTest::newRow("two links") << Shares({link(3), link(5, 10)}) << qint64(8)
                                   << QStringLiteral("2 liens");
        QList<ShareLinkInfo> many;
        // 1234 links of one view each check that large counts are neither grouped with separators
        // nor truncated.
        for (int i = 0; i < 1234; ++i)
            many.append(link(1));
        QTest::newRow("1234 links") << Shares(many) << qint64(1234) << QStringLiteral("1234 liens");
        constexpr qint64 max = std::numeric_limits<qint64>::max();
        constexpr qint64 min = std::numeric_limits<qint64>::min();
        // (max − 1) + 2 would go one past the largest qint64, so the total is held at max instead
        // of wrapping to a negative number.
        QTest::newRow("sum past the largest count") << Shares({link(max - 1), link(2)}) << max
                                                    << QStringLiteral("2 liens");
        // max + max + 1 overflows early, yet the result is still held at max.
        QTest::newRow("two largest counts") << Shares({link(max), link(max), link(1)}) << max
                                            << QStringLiteral("3 liens");
        // min + (−1) would go one below the smallest qint64, so the total is held at min.
        QTest::newRow("sum past the smallest count") << Shares({link(min), link(-1)}) << min
                                                     << QStringLiteral("2 liens");
        // The sum is exact, whatever the order; only the result is bound to the range.
        QTest::newRow("largest twice, then smallest") << Shares({link(max), link(max), link(min)})
                                                      << max - 1 << QStringLiteral("3 liens");
        // The same three values in the opposite order must give the same max − 1. A running sum
        // clamped at each step would instead stop at min and then climb.
        QTest::newRow("smallest, then largest twice") << Shares({link(min), link(max), link(max)})
                                                      << max - 1 << QStringLiteral("3 liens");
        // 2·min + 2·max = 2·(−1) = −2. The partial sums go far out of range both ways, but the
        // exact result fits.
        QTest::newRow("smallest twice, then largest twice")
            << Shares({link(min), link(min), link(max), link(max)}) << qint64(-2)
            << QStringLiteral("4 liens");
        // max + 2·min = min − 1, which lies below the range, so only here is the final total
        // clamped to min.
        QTest::newRow("largest, smallest twice") << Shares({link(max), link(min), link(min)}) << min
                                                 << QStringLiteral("3 liens");
    }

    // Runs one row: the page count 1 plays no part in either label.
    void totalViewsAndLinksLabel()
    {
        QFETCH(Shares, shares);
        QFETCH(qint64, totalViews);
        QFETCH(QString, linksLabel);

        const DocumentItem item = document(1, shares);
        QCOMPARE(item.totalViews(), totalViews);
        QCOMPARE(item.linksLabel(), linksLabel);
    }

    // Only counts above 1 take the plural "pages". Both 0 and a negative count keep the singular,
    // and digits are never grouped.
    void pagesLabel_data()
    {
        QTest::addColumn<qint64>("pageCount");
        QTest::addColumn<QString>("label");

        QTest::newRow("0") << qint64(0) << QStringLiteral("0 page");
        QTest::newRow("1") << qint64(1) << QStringLiteral("1 page");
        QTest::newRow("2") << qint64(2) << QStringLiteral("2 pages");
        QTest::newRow("12") << qint64(12) << QStringLiteral("12 pages");
        QTest::newRow("1234, no grouping") << qint64(1234) << QStringLiteral("1234 pages");
        QTest::newRow("a million, no grouping") << qint64(1000000) << QStringLiteral("1000000 pages");
        QTest::newRow("negative") << qint64(-3) << QStringLiteral("-3 page");
    }

    void pagesLabel()
    {
        QFETCH(qint64, pageCount);
        QFETCH(QString, label);
        // No share list is needed, because pagesLabel depends only on the page count.
        QCOMPARE(document(pageCount, std::nullopt).pagesLabel(), label);
    }

    // The user's locale would group digits ("1 234" in French); the texts never do.
    void pagesLabelIgnoresTheLocale()
    {
        // A default-constructed QLocale is the current default. Keeping it lets the test put it
        // back.
        const QLocale previous;
        QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
        const QString label = document(1234, std::nullopt).pagesLabel();
        const QString views = link(1234, 5678).viewsLabel();
        // The default locale is restored before comparing, because a failing QCOMPARE returns at
        // once and would otherwise leave French grouping on for every later test.
        QLocale::setDefault(previous);
        QCOMPARE(label, QStringLiteral("1234 pages"));
        QCOMPARE(views, QStringLiteral("1234 vues sur 5678"));
    }

    // The plural depends only on viewCount, as "0 vue sur 1" and "5 vues sur 5" show. A limit adds
    // "sur N" after the count.
    void viewsLabel_data()
    {
        QTest::addColumn<qint64>("viewCount");
        QTest::addColumn<std::optional<qint64>>("maxViews");
        QTest::addColumn<QString>("label");

        const std::optional<qint64> noLimit;
        QTest::newRow("0, no limit") << qint64(0) << noLimit << QStringLiteral("0 vue");
        QTest::newRow("1, no limit") << qint64(1) << noLimit << QStringLiteral("1 vue");
        QTest::newRow("2, no limit") << qint64(2) << noLimit << QStringLiteral("2 vues");
        QTest::newRow("3 of 10") << qint64(3) << std::optional<qint64>(10)
                                 << QStringLiteral("3 vues sur 10");
        QTest::newRow("5 of 5") << qint64(5) << std::optional<qint64>(5)
                                << QStringLiteral("5 vues sur 5");
        QTest::newRow("0 of 1") << qint64(0) << std::optional<qint64>(1)
                                << QStringLiteral("0 vue sur 1");
        QTest::newRow("1234 of 2000") << qint64(1234) << std::optional<qint64>(2000)
                                      << QStringLiteral("1234 vues sur 2000");
    }

    void viewsLabel()
    {
        QFETCH(qint64, viewCount);
        QFETCH(std::optional<qint64>, maxViews);
        QFETCH(QString, label);
        QCOMPARE(link(viewCount, maxViews).viewsLabel(), label);
    }

    // Columns: the revoked flag, the expiry text (absent, readable or not) and the instant treated
    // as now.
    void isInactive_data()
    {
        QTest::addColumn<bool>("isRevoked");
        QTest::addColumn<std::optional<QString>>("expiresAt");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<bool>("inactive");

        // The readable expiry is given twice: once in UTC and once as the same instant with a
        // +02:00 offset and a fractional second.
        const std::optional<QString> never;
        const std::optional<QString> at(QStringLiteral("2025-03-01T10:20:30Z"));
        const std::optional<QString> atWithFraction(QStringLiteral("2025-03-01T12:20:30.000+02:00"));
        // A space instead of the date–time separator makes this text fail to parse as an ISO
        // timestamp.
        const std::optional<QString> unreadable(QStringLiteral("2025-03-01 10:20:30"));

        // A revoked link is inactive whatever its expiry says, even a future or unreadable one.
        QTest::newRow("active, never expires") << false << never << expiry << false;
        QTest::newRow("revoked, never expires") << true << never << expiry << true;
        QTest::newRow("revoked, expiry in the future") << true << at << expiry.addDays(-1) << true;
        QTest::newRow("revoked, unreadable expiry") << true << unreadable << expiry << true;
        // One millisecond before the expiry, the link is still active.
        QTest::newRow("before expiry") << false << at << expiry.addMSecs(-1) << false;
        // Reaching the expiry exactly already counts as inactive, so the comparison is "now is not
        // before expiry".
        QTest::newRow("expiry equal to now") << false << at << expiry << true;
        QTest::newRow("after expiry") << false << at << expiry.addSecs(1) << true;
        // Times are compared as instants, not as text, so a different offset and fraction still
        // land exactly on the expiry.
        QTest::newRow("equal, other zone and fraction") << false << atWithFraction << expiry << true;
        QTest::newRow("just before, other zone") << false << atWithFraction << expiry.addMSecs(-1)
                                                 << false;
        // An expiry that cannot be parsed never makes the link inactive, even five years later. An
        // empty string behaves the same way.
        QTest::newRow("unreadable expiry, long past") << false << unreadable << expiry.addYears(5)
                                                      << false;
        QTest::newRow("empty expiry") << false << std::optional<QString>(QString()) << expiry
                                      << false;
        // 11:20:30 at +01:00 is the expiry instant in UTC, so a "now" in another zone is still
        // compared as the same moment.
        QTest::newRow("now in another zone") << false << at
                                             << QDateTime(QDate(2025, 3, 1), QTime(11, 20, 30),
                                                          Qt::OffsetFromUTC, 3600)
                                             << true;
    }

    void isInactive()
    {
        QFETCH(bool, isRevoked);
        QFETCH(std::optional<QString>, expiresAt);
        QFETCH(QDateTime, now);
        QFETCH(bool, inactive);

        // Starts from a plain link and overrides only the two fields this table varies.
        ShareLinkInfo info = link(0);
        info.isRevoked = isRevoked;
        info.expiresAt = expiresAt;
        QCOMPARE(info.isInactive(now), inactive);
    }

    // The overload without an argument reads the current time. Expiries far in the past and far in
    // the future give results that can't depend on when the test runs.
    void isInactiveReadsTheClock()
    {
        ShareLinkInfo info = link(0);
        info.expiresAt = QStringLiteral("2000-01-01T00:00:00Z");
        QVERIFY(info.isInactive());
        info.expiresAt = QStringLiteral("9999-12-31T23:59:59Z");
        QVERIFY(!info.isInactive());
        info.expiresAt = std::nullopt;
        QVERIFY(!info.isInactive());
        info.isRevoked = true;
        QVERIFY(info.isInactive());
    }

    void auditVocabulary_data()
    {
        QTest::addColumn<QString>("eventType");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("symbolName");

        // Each row turns UTF-16 literals into QStrings, so accented labels don't depend on how
        // char literals are encoded.
        auto row = [](const char16_t* type, const char16_t* label, const char16_t* symbol) {
            const QString name = QString::fromUtf16(type);
            // An empty type would give an empty row tag, so "(empty)" stands in for it as the tag
            // only.
            QTest::newRow(name.isEmpty() ? "(empty)" : qPrintable(name))
                << name << QString::fromUtf16(label) << QString::fromUtf16(symbol);
        };
        row(u"view", u"Page consultée", u"eye");
        row(u"copy_attempt", u"Tentative de copie", u"doc.on.doc");
        row(u"print_attempt", u"Tentative d'impression", u"printer");
        row(u"right_click_attempt", u"Clic droit bloqué", u"hand.raised.fill");
        row(u"screenshot_detected", u"Capture d'écran détectée", u"camera.viewfinder");
        row(u"screen_recording", u"Enregistrement d'écran détecté", u"record.circle");
        row(u"app_background", u"App quittée", u"eye.slash");
        row(u"link_revoked", u"Lien révoqué", u"xmark.circle");
        row(u"app_only_blocked", u"Ouverture refusée dans un navigateur", u"nosign");
        row(u"printscreen_attempt", u"Touche Impr. écran bloquée", u"camera.viewfinder");
        row(u"tab_hidden", u"Onglet masqué", u"eye.slash");
        row(u"window_blur", u"Fenêtre quittée", u"eye.slash");
        row(u"keyboard_blocked_c", u"Copie au clavier bloquée", u"doc.on.doc");
        row(u"keyboard_blocked_p", u"Impression au clavier bloquée", u"printer");
        row(u"keyboard_blocked_s", u"Enregistrement bloqué", u"exclamationmark.triangle");
        row(u"keyboard_blocked_a", u"Sélection globale bloquée", u"doc.on.doc");

        // Anything else, compared exactly on the whole text.
        row(u"View", u"View", u"exclamationmark.triangle");
        row(u"VIEW", u"VIEW", u"exclamationmark.triangle");
        row(u" view", u" view", u"exclamationmark.triangle");
        row(u"view ", u"view ", u"exclamationmark.triangle");
        row(u"views", u"views", u"exclamationmark.triangle");
        row(u"copy-attempt", u"copy-attempt", u"exclamationmark.triangle");
        row(u"keyboard_blocked_x", u"keyboard_blocked_x", u"exclamationmark.triangle");
        // The empty type falls back too, giving an empty label.
        row(u"", u"", u"exclamationmark.triangle");
        row(u"aperçu_bloqué", u"aperçu_bloqué", u"exclamationmark.triangle");
    }

    void auditVocabulary()
    {
        QFETCH(QString, eventType);
        QFETCH(QString, label);
        QFETCH(QString, symbolName);

        const AuditEvent item = auditEvent(eventType);
        QCOMPARE(item.label(), label);
        QCOMPARE(item.symbolName(), symbolName);
    }

    // The apostrophes are ASCII and the accents precomposed, as the screens show them.
    void auditTextsAreWrittenExactly()
    {
        const QString label = auditEvent(QStringLiteral("print_attempt")).label();
        // Compares encoded bytes against a plain ASCII literal, so any other apostrophe code point
        // fails here.
        QCOMPARE(label.toUtf8(), QByteArray("Tentative d'impression"));
        // The literal is split after the escapes because a hex escape keeps consuming hex digits,
        // and a following "e" would otherwise be read as part of it.
        QCOMPARE(auditEvent(QStringLiteral("view")).label().toUtf8(),
                 QByteArray("Page consult\xc3\xa9" "e"));
    }
};

// Runs the tests without creating a GUI application, since none of these texts need one.
QTEST_GUILESS_MAIN(TestDisplayTexts)
#include "TestDisplayTexts.moc"
