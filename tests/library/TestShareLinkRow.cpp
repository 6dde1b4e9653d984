/*
 * Checks the row that shows one share link of a document: its texts and active or inactive state,
 * the icon buttons, the copy check mark, the share menu and revocation after confirmation. makeRow
 * decodes link JSON into ShareLinkInfo and builds a row for the "d/1" document, judged at the
 * current UTC time, with the model, clipboard and clock of a fresh Environment. The check mark's
 * timers run on env->clock, which tests advance by hand, so pendingCount tells how many are still
 * waiting. Revocation goes through a ConfirmationDialog child that is looked up by name and is
 * gone once closed.
 */
#include "library/ShareLinkRow.h"

#include "library/ConfirmationDialog.h"
#include "platform/SystemColors.h"

#include "DocumentScreenFixture.h"
#include "UrlRecorder.h"

#include <QDesktopServices>
#include <QFont>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QUrlQuery>
#include <QToolButton>

using namespace DocumentScreenFixture;
using namespace std::chrono_literals;

class TestShareLinkRow : public QObject {
    Q_OBJECT

    std::unique_ptr<Environment> env;
    // Built once per test object; its id "d/1" shows up percent-encoded as d%2F1 in the revoke and
    // audit paths.
    const DocumentItem owningDocument = decode<DocumentItem>(document(QStringLiteral("d/1"), QStringLiteral("Contrat.pdf")));

    // The unique_ptr lets a test decide when the row is destroyed. The time passed in decides
    // whether an expiry date counts as past.
    std::unique_ptr<ShareLinkRow> makeRow(const QJsonObject& link)
    {
        auto row = std::make_unique<ShareLinkRow>(*env->model, env->clipboard, env->clock,
                                                  decode<ShareLinkInfo>(link), owningDocument,
                                                  QDateTime::currentDateTimeUtc());
        row->show();
        return row;
    }

    static ConfirmationDialog* confirmation(QWidget* row)
    {
        return row->findChild<ConfirmationDialog*>(QStringLiteral("revokeConfirmation"));
    }

private Q_SLOTS:
    void initTestCase() { prepareProcess(); }
    void init() { env = std::make_unique<Environment>(); }
    void cleanup() { env.reset(); }

    void testTexts_data()
    {
        QTest::addColumn<QJsonObject>("link");
        QTest::addColumn<QString>("detail");
        // An empty state means an active link, which shows the three actions instead of a state
        // label.
        QTest::addColumn<QString>("state"); // empty: the three actions
        QTest::addColumn<bool>("appBadge");

        QJsonObject plain = link(QStringLiteral("t1"), QStringLiteral("Claire"));
        // Detail parts are joined with " · " in the order views, expiry, creation; a view count of
        // zero reads "0 vue".
        QTest::newRow("active, no expiry") << plain << QStringLiteral("0 vue · créé il y a 2 heures") << QString() << false;

        QJsonObject expiring = plain;
        // The extra minute keeps the remaining time at three days even though some seconds pass
        // before the row is built. With maxViews set, the count reads "3 vues sur 10".
        expiring[QStringLiteral("expiresAt")] = serverDate(3 * 24 * 3600 + 60);
        expiring[QStringLiteral("viewCount")] = 3;
        expiring[QStringLiteral("maxViews")] = 10;
        expiring[QStringLiteral("appOnly")] = true;
        QTest::newRow("expiry ahead, app only")
            << expiring << QStringLiteral("3 vues sur 10 · expire dans 3 jours · créé il y a 2 heures") << QString()
            << true;

        QJsonObject expired = plain;
        // An expiry an hour in the past drops out of the detail and turns the row inactive with
        // the state "Expiré".
        expired[QStringLiteral("expiresAt")] = serverDate(-3600);
        expired[QStringLiteral("appOnly")] = false;
        QTest::newRow("expired") << expired << QStringLiteral("0 vue · créé il y a 2 heures") << QStringLiteral("Expiré")
                                 << false;

        QJsonObject revoked = plain;
        revoked[QStringLiteral("isRevoked")] = true;
        // Revocation takes precedence over an expiry still ahead: the state reads "Révoqué" and
        // the detail omits the expiry. The app badge is still shown on an inactive row.
        revoked[QStringLiteral("expiresAt")] = serverDate(24 * 3600 + 60);
        revoked[QStringLiteral("appOnly")] = true;
        QTest::newRow("revoked with expiry ahead")
            << revoked << QStringLiteral("0 vue · créé il y a 2 heures") << QStringLiteral("Révoqué") << true;

        QJsonObject unreadable = plain;
        // When neither date can be read, the detail keeps only the view count.
        unreadable[QStringLiteral("createdAt")] = QStringLiteral("2024-05-01 10:00:00");
        unreadable[QStringLiteral("expiresAt")] = QStringLiteral("bientôt");
        QTest::newRow("unreadable dates") << unreadable << QStringLiteral("0 vue") << QString() << false;
    }

    void testTexts()
    {
        QFETCH(QJsonObject, link);
        QFETCH(QString, detail);
        QFETCH(QString, state);
        QFETCH(bool, appBadge);
        const auto row = makeRow(link);
        const bool inactive = !state.isEmpty();

        auto* recipient = row->findChild<QLabel*>(QStringLiteral("recipient"));
        QVERIFY(recipient);
        QCOMPARE(recipient->text(), QStringLiteral("Claire"));
        // An inactive row strikes out the recipient and tints its symbol with the secondary color
        // instead of the primary one.
        QCOMPARE(recipient->font().strikeOut(), inactive);
        QCOMPARE(row->findChild<QLabel*>(QStringLiteral("detail"))->text(), detail);
        const QColor symbolColor = tintOf(row->findChild<QLabel*>(QStringLiteral("symbol")));
        QVERIFY(sameColor(symbolColor, inactive ? SystemColors::secondary(row->palette())
                                                : SystemColors::primary(row->palette())));

        auto* stateLabel = row->findChild<QLabel*>(QStringLiteral("state"));
        QCOMPARE(stateLabel->isVisibleTo(row.get()), inactive);
        if (inactive)
            QCOMPARE(stateLabel->text(), state);
        for (const char* name : {"copyButton", "shareButton", "revokeButton"})
            QCOMPARE(row->findChild<QToolButton*>(QString::fromLatin1(name))->isVisibleTo(row.get()), !inactive);
        QCOMPARE(row->isInactive(), inactive);

        auto* badge = row->findChild<QLabel*>(QStringLiteral("appBadge"));
        QCOMPARE(badge->isVisibleTo(row.get()), appBadge);
        if (appBadge) {
            QCOMPARE(badge->text(), QStringLiteral("App"));
            QCOMPARE(badge->toolTip(), QStringLiteral("Lecture dans l'app uniquement"));
        }
        // The row's address is the server's base URL plus "/v/" plus the token.
        QCOMPARE(row->url(), QUrl(env->server.baseUrl().toString() + QStringLiteral("/v/t1")));
    }

    void testActionTooltipsAndNames_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("text");
        QTest::newRow("copy") << QStringLiteral("copyButton") << QStringLiteral("Copier le lien");
        QTest::newRow("share") << QStringLiteral("shareButton") << QStringLiteral("Partager le lien");
        QTest::newRow("revoke") << QStringLiteral("revokeButton") << QStringLiteral("Révoquer le lien");
    }

    // Icon-only buttons: readers get the tooltip's text as their name.
    void testActionTooltipsAndNames()
    {
        QFETCH(QString, button);
        QFETCH(QString, text);
        const auto row = makeRow(link(QStringLiteral("t1"), QStringLiteral("Claire")));
        auto* action = row->findChild<QToolButton*>(button);
        QCOMPARE(action->toolTip(), text);
        QCOMPARE(action->accessibleName(), text);
        // Each tooltip doubles as the accessible name, and the buttons show no text beside their
        // icon.
        QVERIFY(action->text().isEmpty() || action->toolButtonStyle() == Qt::ToolButtonIconOnly);
    }

    // A newer record of the same link, judged at a later time, redraws the row in place.
    void testRefreshJudgesTheLinkAgain()
    {
        QJsonObject expiring = link(QStringLiteral("t1"), QStringLiteral("Claire"));
        expiring[QStringLiteral("expiresAt")] = serverDate(3600);
        const auto row = makeRow(expiring);
        // Copying before the refresh shows that refreshing leaves the check mark and its timer
        // alone.
        row->copyLink();
        QVERIFY(!row->isInactive());
        // Judged two hours later, the one-hour expiry has passed, so the same record now makes the
        // row inactive.
        row->refresh(decode<ShareLinkInfo>(expiring), owningDocument, QDateTime::currentDateTimeUtc().addSecs(2 * 3600));
        QVERIFY(row->isInactive());
        QVERIFY(!row->findChild<QToolButton*>(QStringLiteral("copyButton"))->isVisibleTo(row.get()));
        QCOMPARE(row->findChild<QLabel*>(QStringLiteral("state"))->text(), QStringLiteral("Expiré"));
        QVERIFY(row->findChild<QLabel*>(QStringLiteral("recipient"))->font().strikeOut());
        QVERIFY(row->copied()); // the check mark keeps its own timer

        QJsonObject revoked = expiring;
        revoked[QStringLiteral("isRevoked")] = true;
        row->refresh(decode<ShareLinkInfo>(revoked), owningDocument, QDateTime::currentDateTimeUtc());
        QCOMPARE(row->findChild<QLabel*>(QStringLiteral("state"))->text(), QStringLiteral("Révoqué"));

        // An unrevoked record judged now brings back the active look: actions visible and no
        // strikeout.
        row->refresh(decode<ShareLinkInfo>(expiring), owningDocument, QDateTime::currentDateTimeUtc());
        QVERIFY(!row->isInactive());
        QVERIFY(row->findChild<QToolButton*>(QStringLiteral("copyButton"))->isVisibleTo(row.get()));
        QVERIFY(!row->findChild<QLabel*>(QStringLiteral("recipient"))->font().strikeOut());
    }

    // A long recipient is cut on its one line; the row does not ask for more width for it.
    void testLongRecipientKeepsOneLine()
    {
        // 59 characters of words plus 66 X's give 125.
        const QString recipient = QStringLiteral("Service juridique de la Société Anonyme des Établissements ")
                                  + QString(66, QLatin1Char('X'));
        QCOMPARE(recipient.size(), 125);
        const auto row = makeRow(link(QStringLiteral("t1"), recipient));
        // At 300 wide the row must not ask for more; the recipient stays plain text on one line
        // and the revoke button's right edge stays within 300.
        row->resize(300, row->sizeHint().height());
        QVERIFY(row->minimumSizeHint().width() <= 300);
        // A zero wait lets pending layout events run before sizes are read.
        QTest::qWait(0);
        auto* label = row->findChild<QLabel*>(QStringLiteral("recipient"));
        QCOMPARE(label->text(), recipient);
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QVERIFY(label->height() < 2 * label->fontMetrics().lineSpacing());
        auto* revoke = row->findChild<QToolButton*>(QStringLiteral("revokeButton"));
        QVERIFY(revoke->mapTo(row.get(), QPoint(revoke->width(), 0)).x() <= 300);
    }

    void testCopyWritesTheLinkAndTheCheckMarkEndsAfterTheFirstTimer()
    {
        const auto row = makeRow(link(QStringLiteral("t1"), QStringLiteral("Claire")));
        const QString address = env->server.baseUrl().toString() + QStringLiteral("/v/t1");

        QTest::mouseClick(row->findChild<QToolButton*>(QStringLiteral("copyButton")), Qt::LeftButton);
        QCOMPARE(env->clipboard.operations, QStringList({QStringLiteral("clear"), QStringLiteral("setText:") + address}));
        QCOMPARE(env->clipboard.text, address);
        QVERIFY(row->copied());

        // Copies at 0 and 1000 ms. The mark ends at 1500 ms, when the first copy's 1.5 s timer
        // fires, so the second copy does not extend it. That copy's timer still waits until 2500
        // ms and then changes nothing.
        env->clock.advance(1000ms);
        row->copyLink();
        QVERIFY(row->copied());
        env->clock.advance(499ms);
        QVERIFY(row->copied());
        env->clock.advance(1ms); // 1.5 s after the first copy
        QVERIFY(!row->copied());
        // The second copy's timer still ends, on a mark already gone.
        QCOMPARE(env->clock.pendingCount(), 1);
        env->clock.advance(1000ms);
        QVERIFY(!row->copied());
        QCOMPARE(env->clock.pendingCount(), 0);
        // Copying is local: no request reaches the server.
        QCOMPARE(env->server.requestCount(), 0);
    }

    void testCheckMarkTimersEndWithTheRow()
    {
        auto row = makeRow(link(QStringLiteral("t1"), QStringLiteral("Claire")));
        row->copyLink();
        QCOMPARE(env->clock.pendingCount(), 1);
        // Destroying the row removes its pending timers, so none can fire on a deleted row.
        row.reset();
        QCOMPARE(env->clock.pendingCount(), 0);
    }

    void testShareMenu()
    {
        const auto row = makeRow(link(QStringLiteral("t1"), QStringLiteral("Claire")));
        auto* menu = row->findChild<QMenu*>(QStringLiteral("shareMenu"));
        QVERIFY(menu);
        QCOMPARE(menu->actions().size(), 2);
        QCOMPARE(menu->actions().at(0)->text(), QStringLiteral("Envoyer par e-mail…"));
        QCOMPARE(menu->actions().at(1)->text(), QStringLiteral("Copier le lien"));

        const QString address = env->server.baseUrl().toString() + QStringLiteral("/v/t1");
        UrlRecorder recorder;
        // mailto URLs go to the recorder instead of a mail client, and the handler is unset right
        // away. The decoded body must equal the link's address.
        QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &recorder, "open");
        menu->actions().at(0)->trigger();
        QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
        QCOMPARE(recorder.opened.size(), 1);
        QCOMPARE(recorder.opened.first().scheme(), QStringLiteral("mailto"));
        QCOMPARE(QUrlQuery(recorder.opened.first()).queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded),
                 address);

        menu->actions().at(1)->trigger();
        QCOMPARE(env->clipboard.operations, QStringList({QStringLiteral("clear"), QStringLiteral("setText:") + address}));
    }

    void testRevokeAfterConfirmation()
    {
        // Revoke is answered with an empty object, and the documents list and audit with empty
        // arrays, so the follow-up requests succeed.
        env->server.setHandler([](const RecordedRequest& request) {
            if (request.path == "/api/documents")
                return FakeResponse::json(200, "[]");
            if (request.path.endsWith("/audit"))
                return FakeResponse::json(200, "[]");
            return FakeResponse::json(200, "{}");
        });
        // The token "t/1" must be percent-encoded in the path, and the recipient's guillemets and
        // question mark must appear untouched inside the dialog's text.
        const auto row = makeRow(link(QStringLiteral("t/1"), QStringLiteral("« Claire » ?")));

        QTest::mouseClick(row->findChild<QToolButton*>(QStringLiteral("revokeButton")), Qt::LeftButton);
        ConfirmationDialog* dialog = confirmation(row.get());
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Révoquer ce lien ?"));
        QCOMPARE(dialog->text(), QStringLiteral("Révoquer ce lien ?"));
        QCOMPARE(dialog->informativeText(),
                 QStringLiteral("Le lien de « « Claire » ? » cessera de fonctionner. Les autres liens restent actifs."));
        QCOMPARE(dialog->actionButton()->text(), QStringLiteral("Révoquer"));
        QCOMPARE(dialog->buttons().size(), 2);

        // Cancelling only closes the dialog.
        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        QTRY_VERIFY(!confirmation(row.get()));
        QCOMPARE(env->server.requestCount(), 0);

        // confirmRevoke opens the dialog again without a click on the revoke button.
        row->confirmRevoke();
        dialog = confirmation(row.get());
        QVERIFY(dialog);
        QTest::mouseClick(dialog->actionButton(), Qt::LeftButton);
        // Three requests in order: the revocation, then a reload of the documents and of the
        // document's audit.
        QVERIFY(env->server.waitForRequests(3));
        QCOMPARE(requestLines(env->server.requests()),
                 QByteArrayList({"POST /api/documents/d%2F1/shares/t%2F1/revoke", "GET /api/documents",
                                 "GET /api/documents/d%2F1/audit"}));
        // Success shows the toast and closes the dialog.
        QTRY_COMPARE(env->model->toast(), std::optional<QString>(QStringLiteral("Lien révoqué")));
        QTRY_VERIFY(!confirmation(row.get()));
    }
};

QTEST_MAIN(TestShareLinkRow)
#include "TestShareLinkRow.moc"
