/*
 * Tests the page preview window of one document against a fake server that scripts, and can hold
 * back, each page reply. Each test builds a preview through openPreview, drives it through its
 * scroll bar, retry buttons, close button or Escape, and then reads the view's state: the loaded
 * pages(), the failed() pages, the counter label and the page cards it creates. The helpers find
 * cards and their widgets by object name ("page<N>", "retryButton", "progress", "counter"), so
 * those names are part of what is tested. The tests that hold replies behind a shared gate open it
 * at their end so that no reply stays blocked.
 */
#include "library/DocumentPreviewView.h"

#include "DocumentScreenFixture.h"

#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <mutex>

#include <QSet>

using namespace DocumentScreenFixture;

// Each test gets a fresh Environment in init; cleanup deletes any preview window that is left and
// then drops the Environment.
class TestDocumentPreviewView : public QObject {
    Q_OBJECT

    std::unique_ptr<Environment> env;

    // Builds document "d1" named "Contrat.pdf" with the given pageCount and opens a preview of it
    // with no parent. Returning a QPointer lets a test see the view being deleted on close.
    // Because there is no parent, cleanup has to delete any preview that is still alive.
    QPointer<DocumentPreviewView> openPreview(qint64 pageCount)
    {
        QJsonObject json = document(QStringLiteral("d1"), QStringLiteral("Contrat.pdf"));
        json[QStringLiteral("pageCount")] = pageCount;
        auto* preview = new DocumentPreviewView(*env->model, decode<DocumentItem>(json));
        preview->open();
        return preview;
    }

    static QScrollBar* scrollBar(DocumentPreviewView* preview)
    {
        // The page column is the scroll area named "pages"; tests move its vertical bar to make
        // the view load and drop cards.
        return preview->findChild<QAbstractScrollArea*>(QStringLiteral("pages"))->verticalScrollBar();
    }

    // The page cards that exist.
    static qsizetype cardCount(DocumentPreviewView* preview)
    {
        // The accessible-name check is what separates cards from other widgets whose object name
        // also starts with "page", such as the "pages" scroll area, as long as those have no
        // accessible name.
        qsizetype count = 0;
        for (QWidget* child : preview->findChildren<QWidget*>()) {
            if (child->objectName().startsWith(QStringLiteral("page")) && !child->accessibleName().isEmpty())
                ++count;
        }
        return count;
    }

    static QWidget* card(DocumentPreviewView* preview, int page)
    {
        // Returns null when no card exists for that page; the lazy-creation tests depend on that
        // null.
        return preview->findChild<QWidget*>(QStringLiteral("page%1").arg(page));
    }

    static bool showsRetry(DocumentPreviewView* preview, int page)
    {
        // isVisibleTo(preview) gives the same answer whether or not the window itself has been
        // shown.
        return card(preview, page)->findChild<QPushButton*>(QStringLiteral("retryButton"))->isVisibleTo(preview);
    }

    static bool showsProgress(DocumentPreviewView* preview, int page)
    {
        return card(preview, page)->findChild<QProgressBar*>(QStringLiteral("progress"))->isVisibleTo(preview);
    }

    // Keeps only the request targets, in the order the server recorded them.
    static QByteArrayList pageRequests(const QList<RecordedRequest>& requests)
    {
        QByteArrayList result;
        for (const RecordedRequest& request : requests)
            result.append(request.target);
        return result;
    }

private Q_SLOTS:
    void initTestCase() { prepareProcess(); }
    void init() { env = std::make_unique<Environment>(); }
    void cleanup()
    {
        // Previews are top-level windows with no owner, so they are found here and deleted before
        // the Environment and its model go away.
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (qobject_cast<DocumentPreviewView*>(window))
                delete window;
        }
        env.reset();
    }

    void testPagesLoad()
    {
        // Every page gets the same 300×200 PNG, so each card should take a 3:2 landscape shape.
        env->server.setHandler([](const RecordedRequest&) {
            FakeResponse response;
            response.body = png(300, 200); // wider than tall
            response.headers = {{"Content-Type", "image/png"}};
            return response;
        });
        const QPointer<DocumentPreviewView> preview = openPreview(3);
        QCOMPARE(preview->windowTitle(), QStringLiteral("Contrat.pdf"));
        QCOMPARE(preview->findChild<QLabel*>(QStringLiteral("counter"))->text(), QStringLiteral("1 sur 3"));
        // QTRY_VERIFY keeps the event loop running until page 1 has arrived or the wait times out.
        QTRY_VERIFY(preview->pages().contains(1));
        // The visible pages load side by side, so they reach the server in any order.
        const QList<RecordedRequest> requests = env->server.requests();
        const auto first = std::find_if(requests.begin(), requests.end(), [](const RecordedRequest& request) {
            return request.target == "/api/documents/d1/pages/1";
        });
        QVERIFY(first != requests.end());
        // The page request carries the bearer token of the signed-in owner session that the
        // fixture provides.
        QCOMPARE(first->header("authorization"), QByteArray("Bearer tok-owner"));
        QCOMPARE(preview->pages().value(1).size(), QSize(300, 200));
        QVERIFY(!showsProgress(preview, 1));
        QVERIFY(!showsRetry(preview, 1));
        // The card takes the image's own ratio.
        QWidget* page1 = card(preview, 1);
        // 300 / 200 = 1.5; the 0.02 tolerance allows for the card's size being rounded to whole
        // pixels.
        QVERIFY(qAbs(qreal(page1->width()) / page1->height() - 1.5) < 0.02);
        QCOMPARE(card(preview, 1)->accessibleName(), QStringLiteral("Page 1 sur 3"));
    }

    void testSinglePage_data()
    {
        QTest::addColumn<qint64>("pageCount");
        QTest::newRow("0 pages") << qint64(0);
        QTest::newRow("1 page") << qint64(1);
    }

    void testSinglePage()
    {
        QFETCH(qint64, pageCount);
        const auto gate = std::make_shared<std::atomic_bool>(false);
        // The 404 is held until the gate opens, so page 1 stays in progress for the whole test.
        env->server.setHandler([gate](const RecordedRequest&) { return heldReply(gate, 404, "{}"); });
        const QPointer<DocumentPreviewView> preview = openPreview(pageCount);
        // A page count of 0 is still shown as one page; the accessible name keeps the stated
        // count, as in "Page 1 sur 0".
        QCOMPARE(preview->pageTotal(), 1);
        QVERIFY(card(preview, 1));
        QVERIFY(!card(preview, 2));
        // With a single page there is no "n sur m" counter label at all.
        QVERIFY(!preview->findChild<QLabel*>(QStringLiteral("counter")));
        QCOMPARE(card(preview, 1)->accessibleName(), QStringLiteral("Page 1 sur %1").arg(pageCount));
        // Until the page arrives its card has the portrait ratio.
        QVERIFY(showsProgress(preview, 1));
        QWidget* page1 = card(preview, 1);
        // The ratio is checked only while the page is still loading, because no image has reached
        // the card yet.
        QVERIFY(qAbs(qreal(page1->width()) / page1->height() - 0.7072135785007072) < 0.01);
        *gate = true;
    }

    void testFailedPageRetries_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("404") << 404 << QByteArray(R"({"error":"Not found"})");
        QTest::newRow("401") << 401 << QByteArray(R"({"error":"Unauthorized"})");
        QTest::newRow("not an image") << 200 << QByteArray("ceci n'est pas une image");
    }

    void testFailedPageRetries()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        // The handler runs on the fake server's side, so the reply counter is guarded; only the
        // first reply is the scripted failure and every later one is a PNG.
        std::mutex lock;
        int served = 0;
        env->server.setHandler([&, status, body](const RecordedRequest&) {
            std::lock_guard guard(lock);
            if (served++ == 0)
                return FakeResponse::json(status, body);
            FakeResponse response;
            response.body = png(100, 141);
            return response;
        });
        const QPointer<DocumentPreviewView> preview = openPreview(1);
        // The failure is expected to show on the card alone; the checks below confirm that neither
        // the session nor the model's error message changed.
        QTRY_VERIFY(preview->failed().contains(1));
        QVERIFY(showsRetry(preview, 1));
        QVERIFY(!showsProgress(preview, 1));
        QCOMPARE(card(preview, 1)->findChild<QPushButton*>(QStringLiteral("retryButton"))->text(), QStringLiteral("Réessayer"));
        // The failure touches neither the session nor the alert.
        QCOMPARE(env->model->session(), std::optional<Session>(owner()));
        QVERIFY(!env->model->errorMessage());

        QTest::mouseClick(card(preview, 1)->findChild<QPushButton*>(QStringLiteral("retryButton")), Qt::LeftButton);
        // The click clears the failure and shows progress at once, before any reply comes back.
        QVERIFY(!preview->failed().contains(1));
        QVERIFY(showsProgress(preview, 1));
        QTRY_VERIFY(preview->pages().contains(1));
        QVERIFY(!showsRetry(preview, 1));
        // Exactly two requests: the failed one and the retry. The failure alone therefore triggers
        // no automatic second try.
        QCOMPARE(pageRequests(env->server.requests()),
                 QByteArrayList({"/api/documents/d1/pages/1", "/api/documents/d1/pages/1"}));
    }

    void testScrollingLoadsNearPagesAndTracksTheCentre()
    {
        std::mutex lock;
        // Page 2 always answers 404 and every other page gets a portrait PNG.
        env->server.setHandler([&](const RecordedRequest& request) {
            std::lock_guard guard(lock);
            if (request.target.endsWith("/pages/2"))
                return FakeResponse::json(404, "{}");
            FakeResponse response;
            response.body = png(100, 141);
            return response;
        });
        const QPointer<DocumentPreviewView> preview = openPreview(12);
        auto* counter = preview->findChild<QLabel*>(QStringLiteral("counter"));
        QCOMPARE(counter->text(), QStringLiteral("1 sur 12"));
        // The test waits for page 2's failure and for every transfer to finish, so that the
        // request list read next is complete.
        QTRY_VERIFY(preview->failed().contains(2));
        QTRY_COMPARE(transfersRunning(), 0);
        const QByteArrayList firstRequests = pageRequests(env->server.requests());
        QVERIFY(firstRequests.contains("/api/documents/d1/pages/1"));
        // Page 12 lies far below the first screen, so it must not have been requested yet.
        QVERIFY(!firstRequests.contains("/api/documents/d1/pages/12")); // lazy: far pages wait

        QScrollBar* scroll = scrollBar(preview);
        // The counter follows the page at the centre of the view and is updated as soon as the
        // scroll bar moves, without waiting for the event loop.
        scroll->setValue(scroll->maximum());
        QCOMPARE(counter->text(), QStringLiteral("12 sur 12"));
        QCOMPARE(preview->currentPage(), std::optional<int>(12));
        QTRY_VERIFY(preview->pages().contains(12));
        QTRY_COMPARE(transfersRunning(), 0);

        // Back at the top: the failed page 2 is not asked for again.
        const int before = env->server.requestCount();
        scroll->setValue(0);
        QCOMPARE(counter->text(), QStringLiteral("1 sur 12"));
        QTRY_COMPARE(transfersRunning(), 0);
        QVERIFY(showsRetry(preview, 2));
        QVERIFY(!pageRequests(env->server.requests().mid(before)).contains("/api/documents/d1/pages/2"));
    }

    void testOpeningCostDoesNotDependOnThePageCount_data()
    {
        QTest::addColumn<qint64>("pageCount");
        // 2^62 pages shows that opening must not cost anything per page, not even a loop over the
        // pages or a size computed from them.
        QTest::newRow("5,000 pages") << qint64(5000);
        QTest::newRow("2^62 pages") << (qint64(1) << 62);
    }

    // Only the cards near the visible area exist, at the top as at the end of the column.
    void testOpeningCostDoesNotDependOnThePageCount()
    {
        QFETCH(qint64, pageCount);
        const auto gate = std::make_shared<std::atomic_bool>(false);
        env->server.setHandler([gate](const RecordedRequest&) { return heldReply(gate, 404, "{}"); });
        const QPointer<DocumentPreviewView> preview = openPreview(pageCount);
        // A real window size fixes how many cards fall near the visible area; up to 20 cards are
        // allowed.
        preview->resize(760, 820);
        QVERIFY(QTest::qWaitForWindowExposed(preview));
        QVERIFY(card(preview, 1));
        QVERIFY(cardCount(preview) <= 20);
        QCOMPARE(preview->findChild<QLabel*>(QStringLiteral("counter"))->text(),
                 QStringLiteral("1 sur %1").arg(pageCount));

        QScrollBar* scroll = scrollBar(preview);
        scroll->setValue(scroll->maximum());
        // At the bottom the last card exists and card 1 has been dropped, so cards are removed as
        // well as created.
        QVERIFY(card(preview, preview->pageTotal()));
        QVERIFY(!card(preview, 1));
        QVERIFY(cardCount(preview) <= 20);
        // currentPage() follows the page at the centre; at the bottom of the column that is the
        // last page.
        QCOMPARE(preview->currentPage(), std::optional<int>(preview->pageTotal()));
        // The far cards went, and their loads with them.
        QTRY_VERIFY(transfersRunning() <= 20);
        *gate = true;
    }

    // Every page fails once (the server was away); "Réessayer" on one of them leaves the
    // view where it is, though the focus leaves the button that goes.
    void testRetryKeepsTheViewWhereItIs()
    {
        std::mutex lock;
        // Every distinct target fails once with 503 and then succeeds, so each page shows a retry
        // button after its first load.
        QSet<QByteArray> failedOnce;
        env->server.setHandler([&](const RecordedRequest& request) {
            std::lock_guard guard(lock);
            if (!failedOnce.contains(request.target)) {
                failedOnce.insert(request.target);
                return FakeResponse::json(503, "{}");
            }
            FakeResponse response;
            response.body = png(100, 141);
            return response;
        });
        const QPointer<DocumentPreviewView> preview = openPreview(30);
        preview->resize(760, 820);
        preview->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(preview));
        QScrollBar* scroll = scrollBar(preview);
        // Down to page 6, its top 100 below the top of the view.
        while (!card(preview, 6) && scroll->value() < scroll->maximum())
            scroll->setValue(scroll->value() + 200);
        // The scroll loop above stops once card 6 exists; this step then puts card 6's top 100
        // pixels below the top of the viewport.
        scroll->setValue(scroll->value() + card(preview, 6)->y() - 100);
        // Pages 6 and 7 are both visible at this position, so both failures must be recorded
        // before the position is saved.
        QTRY_VERIFY(preview->failed().contains(6) && preview->failed().contains(7));
        QTRY_COMPARE(transfersRunning(), 0);
        const int where = scroll->value();
        const int cardTop = card(preview, 6)->y();
        QVERIFY(where > 0);
        // Clicked as the owner does: the button takes the focus, then goes with the failure.
        QTest::mouseClick(card(preview, 6)->findChild<QPushButton*>(QStringLiteral("retryButton")), Qt::LeftButton);
        QTRY_VERIFY(preview->pages().contains(6));
        // The scroll value and card 6's position are both unchanged. Retrying, and the focus
        // leaving the button that disappears with the failure, moved nothing.
        QCOMPARE(scroll->value(), where);
        QCOMPARE(card(preview, 6)->y(), cardTop);
    }

    void testLoadsCancelledOnClose_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Fermer") << false;
        QTest::newRow("Escape") << true;
    }

    void testLoadsCancelledOnClose()
    {
        QFETCH(bool, escape);
        // Page 1 arrives; the others are held until after the close.
        const auto gate = std::make_shared<std::atomic_bool>(false);
        // Only page 1 is answered at once; the other pages' replies stay held until after the
        // close.
        env->server.setHandler([gate](const RecordedRequest& request) {
            FakeResponse response;
            response.body = png(100, 141);
            if (!request.target.endsWith("/pages/1"))
                response.heldUntil = gate;
            return response;
        });
        const QPointer<DocumentPreviewView> preview = openPreview(3);
        QTRY_VERIFY(preview->pages().contains(1));
        // At least one held load is still running when the window closes.
        QVERIFY(transfersRunning() >= 1);
        // The two data rows close the preview through the same window by the two paths: the Escape
        // key and the "closeButton".
        if (escape)
            QTest::keyClick(preview, Qt::Key_Escape);
        else
            QTest::mouseClick(preview->findChild<QPushButton*>(QStringLiteral("closeButton")), Qt::LeftButton);
        // Closed but not yet deleted: the loaded image is released and the cancelled
        // loads record nothing.
        QVERIFY(preview);
        // Just after closing, the widget still exists but is hidden, and it has already released
        // its pages and failures.
        QVERIFY(!preview->isVisible());
        QVERIFY(preview->pages().isEmpty());
        QVERIFY(preview->failed().isEmpty());
        // The QPointer turns null once the view has been deleted after the close.
        QTRY_VERIFY(!preview);
        // The held loads are cancelled rather than left running; the gate opens only after that.
        QTRY_COMPARE(transfersRunning(), 0);
        *gate = true;
    }
};

QTEST_MAIN(TestDocumentPreviewView)
#include "TestDocumentPreviewView.moc"
