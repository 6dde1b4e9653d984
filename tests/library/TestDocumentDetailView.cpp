/*
 * Tests the document detail screen against the fixture's fake server, clipboard and clock. Each
 * test builds a DocumentDetailView on a decoded document record and reads its named child widgets.
 * The screen loads the document's audit events once it is shown, so tests either script the server
 * with serviceReply or hold a reply behind a gate to catch a load in flight. Other tests push
 * newer records through setDocument and check that rows kept by token, the title and pending loads
 * follow them. The rest lay the screen out at the narrowest widths, walk the accessibility tree
 * and the Tab chain, and drive the destroy, new-link and preview dialogs.
 */
#include "library/DocumentDetailView.h"

#include "core/ServerDate.h"
#include "library/AuditRow.h"
#include "library/ConfirmationDialog.h"
#include "library/DocumentPreviewView.h"
#include "library/NewLinkSheet.h"
#include "library/DateTexts.h"
#include "library/DocumentListView.h"
#include "library/LibraryView.h"
#include "library/ShareLinkRow.h"
#include "platform/SystemColors.h"

#include "DocumentScreenFixture.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QListView>
#include <QGroupBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace DocumentScreenFixture;

namespace {

// Builds one audit event as the server sends it; pageNumber is left out of the object entirely
// when page is empty, which the link_revoked event in testAuditRows relies on.
QJsonObject auditEvent(const QString& type, std::optional<int> page, const QString& createdAt)
{
    QJsonObject object{{QStringLiteral("eventType"), type}, {QStringLiteral("createdAt"), createdAt}};
    if (page)
        object[QStringLiteral("pageNumber")] = *page;
    return object;
}

// The widget lies wholly above b, or on the same line and wholly to its left.
bool comesFirstOnScreen(const QWidget* a, const QWidget* b)
{
    // Both rectangles are taken in global coordinates so widgets under different parents can be
    // compared.
    const QRect first(a->mapToGlobal(QPoint(0, 0)), a->size());
    const QRect second(b->mapToGlobal(QPoint(0, 0)), b->size());
    // Wholly above counts as first whatever the horizontal positions are.
    if (first.bottom() < second.top())
        return true;
    // Overlapping vertical ranges count as one line, and then a must end strictly left of b; two
    // widgets that overlap in both directions are first in neither order, so no pair of them is
    // ever reported.
    const bool sameLine = first.top() <= second.bottom() && second.top() <= first.bottom();
    return sameLine && first.right() < second.left();
}

// Names of the widgets in the given order that come after one that lies after them on
// screen; empty when the order is the screen's, top to bottom and left to right.
QStringList outOfScreenOrder(const QList<QWidget*>& order)
{
    QStringList wrong;
    // Every pair is checked, earlier against later. For example, with order [A, B] where B lies
    // above A, later is B, earlier is A, comesFirstOnScreen(B, A) is true, and "parent/A before
    // parent/B" is added.
    for (qsizetype later = 0; later < order.size(); ++later) {
        for (qsizetype earlier = 0; earlier < later; ++earlier) {
            if (comesFirstOnScreen(order[later], order[earlier]))
                wrong.append(order[earlier]->parentWidget()->objectName() + u'/' + order[earlier]->objectName()
                             + QStringLiteral(" before ") + order[later]->parentWidget()->objectName() + u'/'
                             + order[later]->objectName());
        }
    }
    return wrong;
}

// The widgets that screen readers meet walking the accessibility tree from the root, in
// that order, kept to those of interest.
void readerOrder(QAccessibleInterface* node, const QList<QWidget*>& interesting, QList<QWidget*>& order)
{
    // Pre-order walk: a node is added before its children, matching the order readers visit; nodes
    // that are not of interest are skipped but their children are still walked.
    if (auto* widget = qobject_cast<QWidget*>(node->object()); widget && interesting.contains(widget))
        order.append(widget);
    for (int index = 0; index < node->childCount(); ++index) {
        // A null child is skipped instead of being walked.
        if (QAccessibleInterface* child = node->child(index))
            readerOrder(child, interesting, order);
    }
}

// Scripted server for the screen's own calls: the documents list comes back empty, any path ending
// in /audit gets the given audit body, and anything else, such as the destroy POST, gets an empty
// object.
FakeResponse serviceReply(const RecordedRequest& request, const QByteArray& audit)
{
    if (request.path == "/api/documents")
        return FakeResponse::json(200, "[]");
    if (request.path.endsWith("/audit"))
        return FakeResponse::json(200, audit);
    return FakeResponse::json(200, "{}");
}

} // namespace

// Every slot runs between init and cleanup, so each test starts with a new server, model and
// clock.
class TestDocumentDetailView : public QObject {
    Q_OBJECT

    std::unique_ptr<Environment> env;

    // With show false a test can resize the view before showing it, or check that nothing is
    // loaded while it is hidden.
    std::unique_ptr<DocumentDetailView> makeView(const QJsonObject& documentJson, bool show = true)
    {
        // The view is handed the model and the environment's clipboard and clock, so env has to
        // outlive it; test locals are destroyed before cleanup resets env.
        auto view = std::make_unique<DocumentDetailView>(*env->model, env->clipboard, env->clock,
                                                         decode<DocumentItem>(documentJson));
        if (show)
            view->show();
        return view;
    }

    static QString text(QWidget* view, const QString& name)
    {
        auto* label = view->findChild<QLabel*>(name);
        return label ? label->text() : QStringLiteral("<none>");
    }

    static QList<AuditRow*> auditRows(QWidget* view)
    {
        // The search is recursive, so rows nested in sections are found; testAuditRows compares
        // the order it returns with the order of the server's events.
        return view->findChildren<AuditRow*>();
    }

    // The widget exists and is shown within the view.
    static bool shows(QWidget* view, const QString& name)
    {
        auto* widget = view->findChild<QWidget*>(name);
        // isVisibleTo is relative to the view, so the check holds even when the view itself is not
        // shown.
        return widget && widget->isVisibleTo(view);
    }

    static QJsonObject withLinks(QJsonObject document, const QJsonArray& links)
    {
        // Replaces any shares array already on the record; the document is taken by value, so the
        // caller's object keeps its links.
        document[QStringLiteral("shares")] = links;
        return document;
    }

private Q_SLOTS:
    void initTestCase() { prepareProcess(); }
    void init() { env = std::make_unique<Environment>(); }
    void cleanup() { env.reset(); }

    // Three records cover the three states: active with two links, destroyed with an empty shares
    // array, and an empty status with no shares key and a createdAt that holds only a date.
    void testTexts_data()
    {
        QTest::addColumn<QJsonObject>("document");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("badge");
        QTest::addColumn<QColor>("badgeColor");
        QTest::addColumn<QString>("created");
        QTest::addColumn<QStringList>("linkRows");

        QJsonObject active = document(QStringLiteral("d1"), QStringLiteral("Contrat « v2 ».pdf"));
        QJsonObject first = link(QStringLiteral("t1"), QStringLiteral("Alice"));
        first[QStringLiteral("viewCount")] = 2;
        QJsonObject second = link(QStringLiteral("t2"), QStringLiteral("Bob"));
        second[QStringLiteral("viewCount")] = 3;
        active[QStringLiteral("shares")] = QJsonArray{first, second};
        // Rows are expected as t2 then t1, the reverse of the record's order; the summary counts 3
        // pages and 2 links in the plural.
        QTest::newRow("active with two links")
            << active << QStringLiteral("3 pages · 2 liens") << QStringLiteral("Protégé") << SystemColors::green()
            << QStringLiteral("1 mai 2024 à 10:00") << QStringList({QStringLiteral("link-t2"), QStringLiteral("link-t1")});

        QJsonObject destroyed = document(QStringLiteral("d2"), QStringLiteral("Devis.pdf"), QStringLiteral("destroyed"));
        destroyed[QStringLiteral("shares")] = QJsonArray();
        destroyed[QStringLiteral("pageCount")] = 1;
        // pageCount 1 checks the singular "page", and an empty shares array still reads "Aucun
        // lien".
        QTest::newRow("destroyed, empty list") << destroyed << QStringLiteral("1 page · Aucun lien") << QStringLiteral("Détruit")
                                               << SystemColors::red() << QStringLiteral("1 mai 2024 à 10:00") << QStringList();

        // The empty status falls to the orange pending badge, and the date without a time yields
        // no created text, so that label must be absent.
        QJsonObject pending = document(QStringLiteral("d3"), QStringLiteral("Brouillon.pdf"), QString());
        pending[QStringLiteral("createdAt")] = QStringLiteral("2024-05-01");
        QTest::newRow("pending, no list, unreadable date")
            << pending << QStringLiteral("3 pages · Aucun lien") << QStringLiteral("En attente") << SystemColors::orange()
            << QString() << QStringList();
    }

    void testTexts()
    {
        QFETCH(QJsonObject, document);
        QFETCH(QString, summary);
        QFETCH(QString, badge);
        QFETCH(QColor, badgeColor);
        QFETCH(QString, created);
        QFETCH(QStringList, linkRows);
        const auto view = makeView(document);
        const DocumentItem item = view->document();
        // Exact comparison with "active", so the empty status of the pending row counts as not
        // active.
        const bool active = item.status == u"active";

        QCOMPARE(text(view.get(), QStringLiteral("name")), item.name);
        QCOMPARE(text(view.get(), QStringLiteral("summary")), summary);
        auto* icon = view->findChild<QLabel*>(QStringLiteral("headerIcon"));
        // The header icon carries its symbol name in a "symbol" property: the lock for active
        // documents, the flame for the others.
        QCOMPARE(icon->property("symbol").toString(), active ? QStringLiteral("lock.doc.fill") : QStringLiteral("flame.fill"));
        // The image is not named after its icon-theme symbol for readers.
        QVERIFY(!icon->accessibleName().contains(QStringLiteral("lock.doc")));
        QVERIFY(!icon->accessibleName().contains(QStringLiteral("flame")));
        // Active icons are tinted with the palette's highlight colour and the others with the
        // secondary colour; the tint is read from the most opaque pixel.
        QVERIFY(sameColor(tintOf(icon), active ? view->palette().color(QPalette::Highlight)
                                               : SystemColors::secondary(view->palette())));
        QCOMPARE(text(view.get(), QStringLiteral("stateValue")), badge);
        QCOMPARE(textColor(view->findChild<QLabel*>(QStringLiteral("stateValue"))), badgeColor);
        QCOMPARE(text(view.get(), QStringLiteral("pagesValue")), QString::number(item.pageCount));
        // An empty expected date means that no createdValue label exists at all.
        QCOMPARE(text(view.get(), QStringLiteral("createdValue")), created.isEmpty() ? QStringLiteral("<none>") : created);
        QCOMPARE(text(view.get(), QStringLiteral("viewsValue")), QString::number(item.totalViews()));
        // These are read right after showing, with no event loop run yet, so no audit reply has
        // been handled: the alert count is 0 and the empty-activity text is shown.
        QCOMPARE(text(view.get(), QStringLiteral("alertsValue")), QStringLiteral("0"));

        QStringList rows;
        for (ShareLinkRow* row : view->findChildren<ShareLinkRow*>())
            rows.append(row->objectName());
        QCOMPARE(rows, linkRows);
        // The noLinks placeholder is shown exactly when there are no rows.
        QCOMPARE(shows(view.get(), QStringLiteral("noLinks")), linkRows.isEmpty());
        if (linkRows.isEmpty())
            QCOMPARE(text(view.get(), QStringLiteral("noLinks")), QStringLiteral("Aucun lien pour l'instant."));
        QCOMPARE(text(view.get(), QStringLiteral("noActivity")), QStringLiteral("Aucune activité pour l'instant."));

        // Preview button, preview footer and destruction section have to be absent, not just
        // hidden, for documents that are not active; the new-link button is only required not to
        // be shown.
        QCOMPARE(view->findChild<QPushButton*>(QStringLiteral("previewButton")) != nullptr, active);
        QCOMPARE(view->findChild<QLabel*>(QStringLiteral("previewFooter")) != nullptr, active);
        QCOMPARE(shows(view.get(), QStringLiteral("newLinkButton")), active);
        QCOMPARE(view->findChild<QGroupBox*>(QStringLiteral("destructionSection")) != nullptr, active);
        if (active) {
            QCOMPARE(view->findChild<QPushButton*>(QStringLiteral("newLinkButton"))->text(), QStringLiteral("Nouveau lien…"));
            QCOMPARE(view->findChild<QPushButton*>(QStringLiteral("destroyButton"))->text(),
                     QStringLiteral("Détruire le document…"));
        }
    }

    void testAuditRows()
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Four events cover the mapping to label, symbol, page and relative time: a known "view"
        // at page 3 three hours ago, a "link_revoked" with no page and an unreadable date, an
        // unknown capitalised "View" from one day and one minute ago, and a print attempt at page
        // 1 thirty minutes ago.
        QJsonArray events{auditEvent(QStringLiteral("view"), 3, now.addSecs(-3 * 3600).toString(Qt::ISODate)),
                          auditEvent(QStringLiteral("link_revoked"), std::nullopt, QStringLiteral("pas une date")),
                          auditEvent(QStringLiteral("View"), std::nullopt, now.addDays(-1).addSecs(-60).toString(Qt::ISODate)),
                          auditEvent(QStringLiteral("print_attempt"), 1, now.addSecs(-30 * 60).toString(Qt::ISODate))};
        const QByteArray audit = toJson(events);
        // The handler answers every request, so the screen's own audit load gets these events.
        env->server.setHandler([audit](const RecordedRequest& request) { return serviceReply(request, audit); });
        const auto view = makeView(document(QStringLiteral("d1"), QStringLiteral("Contrat.pdf")));
        // QTRY waits until the reply is read; only the audit of d1 is requested, no documents
        // list.
        QTRY_COMPARE(auditRows(view.get()).size(), 4);
        QCOMPARE(requestLines(env->server.requests()), QByteArrayList({"GET /api/documents/d1/audit"}));

        const QList<AuditRow*> rows = auditRows(view.get());
        const QStringList labels{QStringLiteral("Page consultée"), QStringLiteral("Lien révoqué"), QStringLiteral("View"),
                                 QStringLiteral("Tentative d'impression")};
        const QStringList symbols{QStringLiteral("eye"), QStringLiteral("xmark.circle"),
                                  QStringLiteral("exclamationmark.triangle"), QStringLiteral("printer")};
        // Events without a page and events with an unreadable date get no page or time label at
        // all.
        const QStringList pages{QStringLiteral("Page 3"), QStringLiteral("<none>"), QStringLiteral("<none>"),
                                QStringLiteral("Page 1")};
        const QStringList times{QStringLiteral("il y a 3 heures"), QStringLiteral("<none>"), QStringLiteral("hier"),
                                QStringLiteral("il y a 30 minutes")};
        for (int i = 0; i < rows.size(); ++i) {
            QCOMPARE(text(rows[i], QStringLiteral("label")), labels[i]);
            QCOMPARE(text(rows[i], QStringLiteral("page")), pages[i]);
            QCOMPARE(text(rows[i], QStringLiteral("time")), times[i]);
            auto* symbol = rows[i]->findChild<QLabel*>(QStringLiteral("symbol"));
            QCOMPARE(symbol->property("symbol").toString(), symbols[i]);
            QVERIFY(symbol->accessibleName().isEmpty());
            // The last two rows are alerts, tinted orange: the unknown "View" keeps its raw text
            // under the warning symbol, and the print attempt; the first two use the secondary
            // colour.
            const bool alert = i >= 2;
            QVERIFY(sameColor(tintOf(symbol), alert ? SystemColors::orange() : SystemColors::secondary(view->palette())));
        }
        // The tooltip has to be the long date in standard time of the event's own parsed time,
        // with its seconds.
        const QDateTime viewTime = parseServerDate(events[0].toObject()[QStringLiteral("createdAt")].toString()).value();
        QCOMPARE(rows[0]->findChild<QLabel*>(QStringLiteral("time"))->toolTip(),
                 DateTexts::longDateStandardTime(viewTime));
        QVERIFY(rows[0]->findChild<QLabel*>(QStringLiteral("time"))->toolTip().contains(viewTime.toString(QStringLiteral("HH:mm:ss"))));

        // Two alerts, matching the two orange rows; once events exist the noActivity label is
        // removed, not just hidden.
        QCOMPARE(view->alertCount(), 2);
        QCOMPARE(text(view.get(), QStringLiteral("alertsValue")), QStringLiteral("2"));
        QCOMPARE(textColor(view->findChild<QLabel*>(QStringLiteral("alertsValue"))), SystemColors::orange());
        QVERIFY(!view->findChild<QLabel*>(QStringLiteral("noActivity")));
    }

    void testOnlyTheFirstHundredEventsAreShown()
    {
        QJsonArray events;
        // 150 events are all alerts except the 121st, a "view" at index 120.
        for (int i = 0; i < 150; ++i)
            events.append(auditEvent(i == 120 ? QStringLiteral("view") : QStringLiteral("tab_hidden"), i + 1, serverDate(-60)));
        const QByteArray audit = toJson(events);
        env->server.setHandler([audit](const RecordedRequest& request) { return serviceReply(request, audit); });
        const auto view = makeView(document(QStringLiteral("d1"), QStringLiteral("Contrat.pdf")));
        // Only 100 rows are drawn, the last with page 100, yet the alert count of 149 covers all
        // 150 events.
        QTRY_COMPARE(auditRows(view.get()).size(), 100);
        QCOMPARE(text(auditRows(view.get()).last(), QStringLiteral("page")), QStringLiteral("Page 100"));
        QCOMPARE(view->alertCount(), 149);
        QCOMPARE(text(view.get(), QStringLiteral("alertsValue")), QStringLiteral("149"));
    }

    void testAuditLoadCancelledWhenTheScreenGoes()
    {
        // The gated reply keeps the audit transfer running until the gate is opened.
        const auto gate = std::make_shared<std::atomic_bool>(false);
        env->server.enqueue(heldReply(gate, 200, toJson(QJsonArray{auditEvent(QStringLiteral("view"), 1, serverDate(-60))})));
        auto view = makeView(document(QStringLiteral("d1"), QStringLiteral("Contrat.pdf")));
        QVERIFY(env->server.waitForRequests(1));
        // Exactly one transfer: the held audit request.
        QCOMPARE(transfersRunning(), 1);
        // Destroying the view has to abort its load, leaving no transfer running.
        view.reset();
        QTRY_COMPARE(transfersRunning(), 0);
        *gate = true;
        // Opening the gate after the abort and spinning the loop once gives a late reply its
        // chance to land; none must reach the model's audit or raise an error.
        QTest::qWait(0);
        QVERIFY(env->model->audit().isEmpty());
        QVERIFY(!env->model->errorMessage());
    }

    void testAuditLoadFollowsTheDocument()
    {
        const auto gate = std::make_shared<std::atomic_bool>(false);
        // The held reply is queued for the first request, the load of d1, and the handler answers
        // the later ones with one copy_attempt event.
        env->server.enqueue(heldReply(gate, 200, "[]"));
        env->server.setHandler([](const RecordedRequest& request) {
            return serviceReply(request, toJson(QJsonArray{auditEvent(QStringLiteral("copy_attempt"), 2, serverDate(-60))}));
        });
        // Not loaded before the screen is shown.
        const auto view = makeView(document(QStringLiteral("d1"), QStringLiteral("Contrat.pdf")), false);
        QTest::qWait(0);
        // Nothing is requested while the screen is hidden: the load waits for show.
        QCOMPARE(env->server.requestCount(), 0);
        view->show();
        QVERIFY(env->server.waitForRequests(1));

        // Switching to d2 has to cancel the held load of d1 and start one for d2; d1's audit never
        // reaches the model.
        view->setDocument(decode<DocumentItem>(document(QStringLiteral("d2"), QStringLiteral("Devis.pdf"))));
        QTRY_COMPARE(auditRows(view.get()).size(), 1);
        QCOMPARE(transfersRunning(), 0); // the load of d1 was cancelled
        QCOMPARE(requestLines(env->server.requests()),
                 QByteArrayList({"GET /api/documents/d1/audit", "GET /api/documents/d2/audit"}));
        QVERIFY(!env->model->audit().contains(QStringLiteral("d1")));
        // The copy attempt counts as one alert.
        QCOMPARE(text(view.get(), QStringLiteral("alertsValue")), QStringLiteral("1"));

        // A newer record of the same document starts no load.
        QJsonObject renamed = document(QStringLiteral("d2"), QStringLiteral("Devis signé.pdf"));
        view->setDocument(decode<DocumentItem>(renamed));
        QTest::qWait(0);
        // Same id with a new name: the name is updated, while the request count stays at 2 and the
        // row remains.
        QCOMPARE(env->server.requestCount(), 2);
        QCOMPARE(text(view.get(), QStringLiteral("name")), QStringLiteral("Devis signé.pdf"));
        QCOMPARE(auditRows(view.get()).size(), 1);
    }

    void testDestroyAfterConfirmation()
    {
        env->server.setHandler([](const RecordedRequest& request) { return serviceReply(request, "[]"); });
        // The id "d/1" and a name with guillemets and a question mark check escaping: the slash is
        // sent as %2F and the name appears unchanged inside « » in the title.
        const auto view = makeView(document(QStringLiteral("d/1"), QStringLiteral("Contrat « v2 » ?.pdf")));
        QVERIFY(env->server.waitForRequests(1)); // the screen's own audit load
        // Waiting for the audit transfer to finish keeps the later request counts exact.
        QTRY_COMPARE(transfersRunning(), 0);

        QTest::mouseClick(view->findChild<QPushButton*>(QStringLiteral("destroyButton")), Qt::LeftButton);
        QVERIFY(view->isConfirmingDestroy());
        auto* dialog = view->findChild<ConfirmationDialog*>(QStringLiteral("destroyConfirmation"));
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Détruire « Contrat « v2 » ?.pdf » ?"));
        QCOMPARE(dialog->text(), dialog->windowTitle());
        QCOMPARE(dialog->informativeText(),
                 QStringLiteral("Tous les liens cesseront de fonctionner. Cette action est irréversible."));
        QCOMPARE(dialog->actionButton()->text(), QStringLiteral("Détruire"));
        // Exactly two buttons: cancel and the destroy action.
        QCOMPARE(dialog->buttons().size(), 2);

        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        QTRY_VERIFY(!view->isConfirmingDestroy());
        // Cancelling closes the confirmation without sending any request.
        QCOMPARE(env->server.requestCount(), 1);

        // confirmDestroy opens the confirmation again; the dialog is looked up anew rather than
        // reusing the earlier pointer.
        view->confirmDestroy();
        dialog = view->findChild<ConfirmationDialog*>(QStringLiteral("destroyConfirmation"));
        QTest::mouseClick(dialog->actionButton(), Qt::LeftButton);
        // Four requests in all: the first audit, then the destroy POST, a reload of the documents
        // list and a fresh audit of the document.
        QVERIFY(env->server.waitForRequests(4));
        QCOMPARE(requestLines(env->server.requests()).mid(1),
                 QByteArrayList({"POST /api/documents/d%2F1/destroy", "GET /api/documents",
                                 "GET /api/documents/d%2F1/audit"}));
        // The toast names the destroyed document, and the confirmation state ends after the
        // destroy.
        QCOMPARE(env->model->toast(), std::optional<QString>(QStringLiteral("« Contrat « v2 » ?.pdf » est détruit")));
        QTRY_VERIFY(!view->isConfirmingDestroy());
    }

    // The detail's title is what the library shows in the window's title bar: it follows a
    // newer record of the document.
    void testTitleFollowsTheRecord()
    {
        // The spy checks that a renamed record changes the title once and that an identical record
        // emits nothing more.
        const auto view = makeView(document(QStringLiteral("d1"), QStringLiteral("Contrat.pdf")));
        QCOMPARE(view->windowTitle(), QStringLiteral("Contrat.pdf"));
        QSignalSpy titles(view.get(), &QWidget::windowTitleChanged);
        view->setDocument(decode<DocumentItem>(document(QStringLiteral("d1"), QStringLiteral("Contrat signé.pdf"))));
        QCOMPARE(titles.size(), 1);
        QCOMPARE(titles.first().first().toString(), QStringLiteral("Contrat signé.pdf"));
        view->setDocument(decode<DocumentItem>(document(QStringLiteral("d1"), QStringLiteral("Contrat signé.pdf"))));
        QCOMPARE(titles.size(), 1);
    }

    void testExpiredLinkLosesItsActionsWhileShown_data()
    {
        // Each row names one way the screen redraws: an unforced reload, an audit reload, and a
        // one-minute tick of the fake clock.
        QTest::addColumn<QString>("redraw");
        QTest::newRow("reload bringing the same records") << QStringLiteral("reload");
        QTest::newRow("activity change") << QStringLiteral("audit");
        QTest::newRow("minute tick") << QStringLiteral("tick");
    }

    // A link whose expiry passes while its document stays selected: the next redraw shows
    // it expired, without its actions and its "expire" part.
    void testExpiredLinkLosesItsActionsWhileShown()
    {
        QFETCH(QString, redraw);
        QJsonObject expiring = link(QStringLiteral("t1"), QStringLiteral("Alice"));
        // Far enough ahead for the screen to show the link still valid on a busy machine.
        const QDateTime expiry = QDateTime::currentDateTimeUtc().addMSecs(2000);
        // Written with milliseconds so the sub-second expiry survives the round trip through JSON.
        expiring[QStringLiteral("expiresAt")] = expiry.toString(Qt::ISODateWithMs);
        const QJsonObject json = withLinks(document(QStringLiteral("d1"), QStringLiteral("Contrat.pdf")), {expiring});
        const QByteArray list = "[" + toJson(json) + "]";
        env->server.setHandler([list](const RecordedRequest& request) {
            if (request.path == "/api/documents")
                return FakeResponse::json(200, list);
            return FakeResponse::json(200, "[]");
        });
        // The model must hold the document too, so that the reload later brings the same record
        // back.
        awaitTask(env->model->loadDocuments(true));
        const auto view = makeView(json);
        // Rows are read only once the audit load has finished.
        QTRY_COMPARE(transfersRunning(), 0);
        auto* row = view->findChild<ShareLinkRow*>(QStringLiteral("link-t1"));
        QVERIFY(shows(row, QStringLiteral("copyButton")));
        QVERIFY(row->findChild<QLabel*>(QStringLiteral("detail"))->text().contains(QStringLiteral("expire ")));

        // Until the expiry has passed.
        QTest::qWait(int(qMax<qint64>(0, QDateTime::currentDateTimeUtc().msecsTo(expiry))) + 100);
        // loadDocuments(false) is the unforced reload, loadAudit gives the activity change, and
        // advancing the fake clock by one minute is the tick.
        if (redraw == u"reload")
            awaitTask(env->model->loadDocuments(false));
        else if (redraw == u"audit")
            awaitTask(env->model->loadAudit(QStringLiteral("d1")));
        else
            env->clock.advance(std::chrono::minutes(1));

        // The same row object is kept, not rebuilt, when it turns expired.
        QCOMPARE(view->findChild<ShareLinkRow*>(QStringLiteral("link-t1")), row);
        for (const char* action : {"copyButton", "shareButton", "revokeButton"})
            QVERIFY(!shows(row, QString::fromLatin1(action)));
        QVERIFY(shows(row, QStringLiteral("state")));
        QCOMPARE(text(row, QStringLiteral("state")), QStringLiteral("Expiré"));
        // An expired link shows the "Expiré" state and its recipient struck out.
        QVERIFY(row->findChild<QLabel*>(QStringLiteral("recipient"))->font().strikeOut());
        QVERIFY(!row->findChild<QLabel*>(QStringLiteral("detail"))->text().contains(QStringLiteral("expire ")));
    }

    // Rows are kept by token: a newer record that still lists the link keeps its open
    // confirmation; one that no longer lists it takes the row and the confirmation away.
    void testRevokeConfirmationSurvivesAReloadThatKeepsItsLink()
    {
        const QJsonObject json = withLinks(document(QStringLiteral("d1"), QStringLiteral("Contrat.pdf")),
                                           {link(QStringLiteral("t1"), QStringLiteral("Alice"))});
        const auto view = makeView(json);
        auto* row = view->findChild<ShareLinkRow*>(QStringLiteral("link-t1"));
        QTest::mouseClick(row->findChild<QToolButton*>(QStringLiteral("revokeButton")), Qt::LeftButton);
        // The dialog is a child of the row, so it lives only as long as the row does; the QPointer
        // turns null once it is deleted.
        const QPointer<ConfirmationDialog> dialog =
            row->findChild<ConfirmationDialog*>(QStringLiteral("revokeConfirmation"));
        QVERIFY(dialog && dialog->isVisible());

        QJsonObject viewed = link(QStringLiteral("t1"), QStringLiteral("Alice"));
        viewed[QStringLiteral("viewCount")] = 4;
        // The newer record keeps t1 with 4 views and adds t2: the row of t1 is kept with its open
        // dialog and its detail updated.
        view->setDocument(decode<DocumentItem>(
            withLinks(json, {viewed, link(QStringLiteral("t2"), QStringLiteral("Bob"))})));
        QTest::qWait(0);
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(view->findChild<ShareLinkRow*>(QStringLiteral("link-t1")), row);
        QVERIFY(text(row, QStringLiteral("detail")).startsWith(QStringLiteral("4 vues")));
        QStringList order;
        for (ShareLinkRow* each : view->findChildren<ShareLinkRow*>())
            order.append(each->objectName());
        QCOMPARE(order.size(), 2);
        // Last link of the list first, on screen as well.
        QVERIFY(view->findChild<ShareLinkRow*>(QStringLiteral("link-t2"))->y() < row->y());

        view->setDocument(decode<DocumentItem>(withLinks(json, {link(QStringLiteral("t2"), QStringLiteral("Bob"))})));
        // Dropping t1 takes its row and its dialog away; QTRY allows for the removal not being
        // immediate.
        QTRY_VERIFY(!dialog);
        QVERIFY(!view->findChild<ShareLinkRow*>(QStringLiteral("link-t1")));
    }

    // At the width that the detail column has in a library window of the smallest size,
    // long texts are cut on their lines and every value and action stays in view.
    void testLongTextsAtTheNarrowestColumn()
    {
        // A 120-character name and a 125-character recipient, with every link option set (app
        // only, expiry in three days, at most 10 views), give the row all of its parts at once.
        const QString longName = QStringLiteral("Rapport_annuel_") + QString(120, QLatin1Char('x')) + QStringLiteral(".pdf");
        QJsonObject long1 = link(QStringLiteral("t1"), QString(125, QLatin1Char('R')));
        long1[QStringLiteral("appOnly")] = true;
        long1[QStringLiteral("expiresAt")] = serverDate(3 * 24 * 3600);
        long1[QStringLiteral("maxViews")] = 10;
        const QJsonObject json = withLinks(document(QStringLiteral("d1"), longName), {long1});
        const auto view = makeView(json, false);
        // 820 wide, less the narrowest sidebar (190) and list (280) and the splitter handles.
        constexpr int columnWidth = 340;
        view->resize(columnWidth, 900);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QTest::qWait(0);
        // The screen's minimum width has to fit the 340-pixel column.
        QVERIFY(view->minimumSizeHint().width() <= columnWidth);

        QWidget* viewport = view->findChild<QAbstractScrollArea*>()->viewport();
        const QRect visible = viewport->rect();
        const QStringList names{QStringLiteral("name"), QStringLiteral("summary"), QStringLiteral("stateValue"),
                                QStringLiteral("pagesValue"), QStringLiteral("createdValue"), QStringLiteral("viewsValue"),
                                QStringLiteral("alertsValue"), QStringLiteral("recipient"), QStringLiteral("detail"),
                                QStringLiteral("appBadge"), QStringLiteral("copyButton"), QStringLiteral("shareButton"),
                                QStringLiteral("revokeButton"), QStringLiteral("newLinkButton"),
                                QStringLiteral("previewButton"), QStringLiteral("destroyButton")};
        // Each widget has to be shown, have its top-right corner inside the scroll viewport, and
        // be at least as wide as its size hint or 12 pixels, whichever is smaller.
        for (const QString& name : names) {
            auto* widget = view->findChild<QWidget*>(name);
            QVERIFY2(widget && widget->isVisibleTo(view.get()), qPrintable(name));
            const QRect area(widget->mapTo(viewport, QPoint(0, 0)), widget->size());
            QVERIFY2(visible.contains(area.topRight()), qPrintable(name));
            QVERIFY2(widget->width() >= qMin(widget->sizeHint().width(), 12), qPrintable(name));
        }
        // The recipient keeps one line, cut; the name takes its two lines, cut at the end.
        auto* recipient = view->findChild<QLabel*>(QStringLiteral("recipient"));
        QCOMPARE(recipient->text(), QString(125, QLatin1Char('R')));
        // Under two line spacings: the recipient keeps one line even at 125 characters.
        QVERIFY(recipient->height() < 2 * recipient->fontMetrics().lineSpacing());
        auto* name = view->findChild<QLabel*>(QStringLiteral("name"));
        QCOMPARE(name->text(), longName);
        // Between two font heights and three line spacings: the name wraps to exactly two lines
        // and is cut there.
        QVERIFY(name->height() >= 2 * name->fontMetrics().height());
        QVERIFY(name->height() < 3 * name->fontMetrics().lineSpacing());
    }

    void testEveryValueAndActionStaysWholeAtTheSmallestWindow_data()
    {
        // Whether the wide record is the same document d1 with new links, or another document d2
        // next to d1.
        QTest::addColumn<bool>("sameDocument");
        QTest::newRow("another document selected") << false;
        QTest::newRow("links added to the document shown") << true;
    }

    // In a library window of the smallest size (820 wide), the first document shown has
    // narrow rows; the next one shown (another document, or the same one with new links)
    // has wider ones. The detail column asks for its width again, the list column gives
    // way, and every value and action stays whole and in view.
    void testEveryValueAndActionStaysWholeAtTheSmallestWindow()
    {
        QFETCH(bool, sameDocument);
        // The narrow record has one short link; the wide one has a long name, 1234 pages, a
        // revoked app-only link and an app-only link with a view limit and an expiry.
        const QJsonObject narrow = withLinks(document(QStringLiteral("d1"), QStringLiteral("Facture.pdf")),
                                             {link(QStringLiteral("t1"), QStringLiteral("Bob"))});
        QJsonObject appOnly = link(QStringLiteral("t2"), QStringLiteral("Alice Martin"));
        appOnly[QStringLiteral("appOnly")] = true;
        appOnly[QStringLiteral("maxViews")] = 10;
        appOnly[QStringLiteral("expiresAt")] = serverDate(6 * 24 * 3600);
        QJsonObject revoked = link(QStringLiteral("t3"), QStringLiteral("Camille Durand"));
        revoked[QStringLiteral("appOnly")] = true;
        revoked[QStringLiteral("isRevoked")] = true;
        const QString wideId = sameDocument ? QStringLiteral("d1") : QStringLiteral("d2");
        QJsonObject wide = withLinks(
            document(wideId, QStringLiteral("Contrat de location meublée signé par les deux parties version finale.pdf")),
            {revoked, appOnly});
        wide[QStringLiteral("pageCount")] = 1234;

        // Replaces the handler so that the next documents list returns the given records; audits
        // always come back empty.
        const auto serve = [this](const QJsonArray& documents) {
            const QByteArray listing = toJson(documents);
            env->server.setHandler([listing](const RecordedRequest& request) {
                if (request.path == "/api/documents")
                    return FakeResponse::json(200, listing);
                return FakeResponse::json(200, "[]");
            });
        };
        serve({narrow});
        // The library builds the detail for the selected document; QTRY waits for the detail to
        // appear and for its audit load to finish.
        LibraryView library(*env->model, env->clipboard, env->clock, LibraryHooks{});
        library.resize(820, 500);
        library.show();
        QVERIFY(QTest::qWaitForWindowExposed(&library));
        QTRY_VERIFY(qobject_cast<DocumentDetailView*>(library.detailWidget()));
        QTRY_COMPARE(transfersRunning(), 0);

        // Same document: the list holds one record, now the wide one; another: the list holds both
        // and row 1 is selected.
        if (sameDocument) {
            serve({wide});
        } else {
            serve({narrow, wide});
        }
        // A forced reload picks up the new listing.
        awaitTask(env->model->loadDocuments(true));
        if (!sameDocument) {
            QAbstractItemView* list = library.documentList()->list();
            list->selectionModel()->select(list->model()->index(1, 0), QItemSelectionModel::ClearAndSelect);
        }
        auto* detail = qobject_cast<DocumentDetailView*>(library.detailWidget());
        // Either way the detail has to show the wide record with its two links.
        QCOMPARE(detail->document().shares->size(), 2);
        QWidget* viewport = detail->findChild<QAbstractScrollArea*>()->viewport();

        // The first widget that is cut (narrower than it asks to be, or past the right edge
        // of the column or of the window); empty when none is.
        const auto firstCut = [&]() -> QString {
            const QStringList names{QStringLiteral("stateValue"), QStringLiteral("pagesValue"),
                                    QStringLiteral("viewsValue"), QStringLiteral("alertsValue"),
                                    QStringLiteral("newLinkButton")};
            QList<QWidget*> widgets;
            for (const QString& name : names)
                widgets.append(detail->findChild<QWidget*>(name));
            for (const char* rowPart : {"appBadge", "copyButton", "shareButton", "revokeButton"})
                widgets.append(detail->findChild<ShareLinkRow*>(QStringLiteral("link-t2"))->findChild<QWidget*>(QString::fromLatin1(rowPart)));
            for (const char* rowPart : {"appBadge", "state"})
                widgets.append(detail->findChild<ShareLinkRow*>(QStringLiteral("link-t3"))->findChild<QWidget*>(QString::fromLatin1(rowPart)));
            for (QWidget* widget : widgets) {
                // Right edges are taken both in the viewport and in the library window, so a
                // detail wider than the window counts as cut too.
                const int right = widget->mapTo(viewport, QPoint(widget->width(), 0)).x();
                const int rightInWindow = widget->mapTo(&library, QPoint(widget->width(), 0)).x();
                if (!widget->isVisibleTo(&library) || widget->width() < widget->sizeHint().width()
                    || right > viewport->width() || rightInWindow > library.width())
                    return widget->parentWidget()->objectName() + u'/' + widget->objectName();
            }
            return QString();
        };
        // QTRY gives the splitter time to lay the columns out again.
        QTRY_COMPARE(firstCut(), QString());
        QCOMPARE(detail->findChild<ShareLinkRow*>(QStringLiteral("link-t3"))->findChild<QLabel*>(QStringLiteral("state"))->text(),
                 QStringLiteral("Révoqué"));
        // The window keeps its 820 pixels: the list column yields the width, not the window.
        QCOMPARE(library.width(), 820);
    }

    // Screen readers and the Tab key meet the screen's parts in the order they are shown,
    // top to bottom: also after a newer record brings a link (shown first) and rebuilds the
    // sections around the links.
    void testReadersAndTabFollowTheScreen()
    {
        env->server.setHandler([](const RecordedRequest& request) { return serviceReply(request, "[]"); });
        const QJsonObject json = withLinks(document(QStringLiteral("d1"), QStringLiteral("Contrat.pdf")),
                                           {link(QStringLiteral("t1"), QStringLiteral("Alice"))});
        const auto view = makeView(json, false);
        view->resize(500, 1200);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        // The newer record adds t2, whose row is shown first, and rebuilds the sections around the
        // links.
        view->setDocument(decode<DocumentItem>(
            withLinks(json, {link(QStringLiteral("t1"), QStringLiteral("Alice")), link(QStringLiteral("t2"), QStringLiteral("Bob"))})));
        QTRY_COMPARE(transfersRunning(), 0);
        QTest::qWait(0);

        QList<QWidget*> shown;
        // Expected screen order: header, preview, values, t2's row, t1's row, the new-link button,
        // the activity placeholder and the destroy button.
        for (const char* name : {"name", "previewButton", "stateValue", "pagesValue", "viewsValue", "alertsValue"})
            shown.append(view->findChild<QWidget*>(QString::fromLatin1(name)));
        for (const char* token : {"link-t2", "link-t1"}) {
            auto* row = view->findChild<ShareLinkRow*>(QString::fromLatin1(token));
            for (const char* name : {"recipient", "copyButton", "shareButton", "revokeButton"})
                shown.append(row->findChild<QWidget*>(QString::fromLatin1(name)));
        }
        for (const char* name : {"newLinkButton", "noActivity", "destroyButton"})
            shown.append(view->findChild<QWidget*>(QString::fromLatin1(name)));
        QVERIFY(!shown.contains(nullptr));
        QCOMPARE(outOfScreenOrder(shown), QStringList()); // the list itself is in screen order

        QList<QWidget*> read;
        // The pre-order walk keeps only the listed widgets; the same count means every one of them
        // is reachable by readers.
        readerOrder(QAccessible::queryAccessibleInterface(view.get()), shown, read);
        QCOMPARE(read.size(), shown.size());
        QCOMPARE(outOfScreenOrder(read), QStringList());

        const auto names = [](const QList<QWidget*>& widgets) {
            QStringList result;
            for (const QWidget* widget : widgets)
                result.append(widget->parentWidget()->objectName() + u'/' + widget->objectName());
            return result;
        };
        view->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        QWidget* first = view->findChild<QWidget*>(QStringLiteral("previewButton"));
        first->setFocus(Qt::TabFocusReason);
        QList<QWidget*> tabbed{first};
        // Up to 30 presses, stopping when focus is lost or comes back to the first; widgets
        // outside the list are passed over.
        for (int presses = 0; presses < 30; ++presses) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* next = QApplication::focusWidget();
            if (!next || next == first)
                break;
            if (shown.contains(next))
                tabbed.append(next);
        }
        // Expected stops are the listed widgets that take Tab focus, in screen order: preview,
        // three actions in each of the two rows, new link and destroy, so 9.
        QList<QWidget*> tabStops;
        for (QWidget* widget : std::as_const(shown)) {
            if (widget->focusPolicy() & Qt::TabFocus)
                tabStops.append(widget);
        }
        QCOMPARE(tabStops.size(), 9);
        QCOMPARE(names(tabbed), names(tabStops));
    }

    // Each button opens its sheet as a child of the view, and rejecting the sheet ends that state;
    // the preview is given the shown document.
    void testSheetsOpenFromTheButtons()
    {
        env->server.setHandler([](const RecordedRequest& request) { return serviceReply(request, "[]"); });
        const auto view = makeView(document(QStringLiteral("d1"), QStringLiteral("Contrat.pdf")));
        QTest::mouseClick(view->findChild<QPushButton*>(QStringLiteral("newLinkButton")), Qt::LeftButton);
        QVERIFY(view->isCreatingLink());
        auto* sheet = view->findChild<NewLinkSheet*>();
        QVERIFY(sheet && sheet->isVisible());
        sheet->reject();
        QTRY_VERIFY(!view->isCreatingLink());

        QTest::mouseClick(view->findChild<QPushButton*>(QStringLiteral("previewButton")), Qt::LeftButton);
        QVERIFY(view->isPreviewing());
        auto* preview = view->findChild<DocumentPreviewView*>();
        QVERIFY(preview && preview->isVisible());
        QCOMPARE(preview->document().id, QStringLiteral("d1"));
        preview->reject();
        QTRY_VERIFY(!view->isPreviewing());
    }
};

// Creates the application object the widgets need and runs each private slot.
QTEST_MAIN(TestDocumentDetailView)
#include "TestDocumentDetailView.moc"
