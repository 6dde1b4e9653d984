/*
 * Exercises AppModel against a fake HTTP server, a fake secret store, a session store in a
 * temporary directory and a fake clock, all built fresh by init() and torn down by cleanup().
 * Helpers build JSON for documents, lists and audit events, and held replies whose delivery waits
 * on a shared atomic flag. A held reply keeps a request in flight while a test signs out, reloads
 * or starts another load. Tests await model tasks with awaitTask, record signals with QSignalSpy
 * and check the requests the server recorded. Together they cover loads, audit, actions, toasts,
 * the error policy, session re-reads, sign-in, sign-out and device registration.
 */
#include "model/AppModel.h"

#include "core/APIClient.h"
#include "core/APIError.h"
#include "core/Error.h"
#include "core/SessionStore.h"
#include "core/UrlSession.h"

#include "AwaitTask.h"
#include "FakeContinuousClock.h"
#include "FakeHttpServer.h"
#include "FakeSecretStore.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaProperty>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stop_token>

using namespace std::chrono_literals;

namespace {

// Session with no plan; tests that need a different session use bob(), which differs in token,
// user and plan.
Session alice()
{
    return Session{.token = QStringLiteral("tok-alice"),
                   .user = UserInfo{.id = QStringLiteral("u1"),
                                    .email = QStringLiteral("alice@exemple.fr"),
                                    .name = QStringLiteral("Alice"),
                                    .plan = std::nullopt}};
}

Session bob()
{
    return Session{.token = QStringLiteral("tok-bob"),
                   .user = UserInfo{.id = QStringLiteral("u2"),
                                    .email = QStringLiteral("bob@exemple.fr"),
                                    .name = QStringLiteral("Bob"),
                                    .plan = QStringLiteral("pro")}};
}

// JSON for one document with a single share link whose token is "lk-" followed by the id. Only
// viewCount varies between calls with the same id, so for d1 the link is lk-d1 with a view count
// of 0 or, say, 4.
QByteArray documentJson(const QString& id, qint64 viewCount = 0)
{
    return QStringLiteral(R"({"id":"%1","name":"Document %1.pdf","pageCount":3,"status":"active",)"
                          R"("createdAt":"2024-05-01T10:00:00Z","shares":[{"token":"lk-%1",)"
                          R"("watermarkText":"Claire","viewCount":%2,"isRevoked":false,)"
                          R"("createdAt":"2024-05-01T10:05:00Z"}]})")
        .arg(id)
        .arg(viewCount)
        .toUtf8();
}

// Each document keeps a view count of zero; an empty id list gives "[]".
QByteArray listJson(const QStringList& ids)
{
    QByteArrayList items;
    for (const QString& id : ids)
        items.append(documentJson(id));
    return "[" + items.join(',') + "]";
}

// Decodes the same JSON the server would send, so a document built here compares equal to one the
// model decoded from a reply.
DocumentItem document(const QString& id, qint64 viewCount = 0)
{
    return Json::decode<DocumentItem>(documentJson(id, viewCount));
}

// A single view event; tests that count audit entries expect exactly this one element.
const QByteArray auditJson = R"([{"eventType":"view","shareId":"s1","pageNumber":1,)"
                             R"("createdAt":"2024-05-02T08:00:00Z"}])";

QStringList ids(const QList<DocumentItem>& documents)
{
    QStringList result;
    for (const DocumentItem& item : documents)
        result.append(item.id);
    return result;
}

// Method and target of each request in order, such as "GET /api/documents", so that whole request
// sequences can be compared.
QByteArrayList paths(const QList<RecordedRequest>& requests)
{
    QByteArrayList result;
    for (const RecordedRequest& request : requests)
        result.append(request.method + ' ' + request.target);
    return result;
}

// A body that is not a JSON object gives an empty object, so any field read from it comes back
// empty.
QJsonObject bodyOf(const RecordedRequest& request)
{
    return QJsonDocument::fromJson(request.body).object();
}

// Starts false, and a held reply is not sent until the test stores true. The flag is atomic and
// shared so that the server side can read it while the test writes it.
std::shared_ptr<std::atomic_bool> heldReply()
{
    return std::make_shared<std::atomic_bool>(false);
}

// A 200 reply bound to the gate; callers may overwrite status afterwards, as the
// left-behind-session tests do.
FakeResponse held(const std::shared_ptr<std::atomic_bool>& gate, QByteArray body)
{
    FakeResponse response = FakeResponse::json(200, std::move(body));
    response.heldUntil = gate;
    return response;
}

// What the server answers once the scripted queue is empty.
FakeResponse serviceReply(const RecordedRequest& request)
{
    // Only a GET of the list gets the one-document list, and any audit path gets auditJson.
    // Actions, device calls and everything else get an empty object with status 200.
    if (request.method == "GET" && request.path == "/api/documents")
        return FakeResponse::json(200, listJson({QStringLiteral("d9")}));
    if (request.path.endsWith("/audit"))
        return FakeResponse::json(200, auditJson);
    return FakeResponse::json(200, "{}");
}

// Rows of the action tests and the left-behind-session tests choose among these values.
enum class Action { destroy, revoke, deleteAccount };
enum class NextSession { none, anotherAccount, sameAccountAgain };
enum class ErrorKind { cancellation, unauthorized, serverText, network };

} // namespace

// Registered so that QTest::addColumn and QFETCH can carry the enums.
Q_DECLARE_METATYPE(Action)
Q_DECLARE_METATYPE(NextSession)
Q_DECLARE_METATYPE(ErrorKind)

class TestAppModel : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeHttpServer> server;
    // Container path given to the session store. A new one per test keeps one test's saved session
    // from reaching the next.
    std::unique_ptr<QTemporaryDir> containers;
    std::unique_ptr<FakeSecretStore> secrets;
    // Built over secrets and containers: init() creates it after them, and cleanup() destroys it
    // before them.
    std::unique_ptr<SessionStore> store;
    // Given to each model; tests advance it by hand to drive toast expiry and read how many
    // clearings are pending.
    std::unique_ptr<FakeContinuousClock> clock;

    // The model gets the store and clock by reference. Each test's model is a local that dies at
    // the end of the test function, before cleanup() resets them.
    std::unique_ptr<AppModel> makeModel()
    {
        return std::make_unique<AppModel>(*store, server->baseUrl(), *clock);
    }

    // Saves first, because the model reads the store when it is constructed.
    std::unique_ptr<AppModel> signedInModel(const Session& session = alice())
    {
        store->save(session);
        return makeModel();
    }

    // A signed-in model showing the documents of the list.
    std::unique_ptr<AppModel> modelShowing(const QStringList& documentIds)
    {
        auto model = signedInModel();
        // One scripted list reply, taken by the load below; replies enqueued later answer later
        // requests.
        server->enqueueJson(200, listJson(documentIds));
        awaitTask(model->loadDocuments(false));
        // qFatal is used because QVERIFY's bare return cannot compile in a helper that returns a
        // model; it ends the whole run.
        if (ids(model->documents()) != documentIds)
            qFatal("the fixture's document load failed");
        return model;
    }

    // Transfers of the process's URL session still under way. A request that an action
    // starts without waiting for it is created before the action returns, so counting here
    // tells at once whether one was started.
    static qsizetype transfersRunning()
    {
        // Replies are children of the process-wide manager, so the count includes requests from
        // any model still alive.
        const auto replies = APIClient::urlSession().manager().findChildren<QNetworkReply*>();
        return std::count_if(replies.begin(), replies.end(),
                             [](const QNetworkReply* reply) { return reply->isRunning(); });
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The test machine's network state must not hold back requests to 127.0.0.1.
        APIClient::urlSession().setConnectivity(nullptr);
    }

    void init()
    {
        server = std::make_unique<FakeHttpServer>();
        containers = std::make_unique<QTemporaryDir>();
        QVERIFY(containers->isValid());
        secrets = std::make_unique<FakeSecretStore>();
        // The store works over the fake secrets and the temporary directory, and the lambda
        // returns a fixed group name.
        store = std::make_unique<SessionStore>(
            *secrets, [] { return QStringLiteral("group.app.quorvelle"); }, containers->path());
        clock = std::make_unique<FakeContinuousClock>();
    }

    void cleanup()
    {
        // A test that failed half-way may leave a held reply behind: end its transfer, so
        // that the next test starts with none running.
        for (QNetworkReply* reply : APIClient::urlSession().manager().findChildren<QNetworkReply*>()) {
            if (reply->isRunning())
                reply->abort();
        }
        // Idle keep-alive connections would hold the server's threads until they time out.
        APIClient::urlSession().manager().clearConnectionCache();
        // Reset in dependency order: the store was built over secrets and containers, so it goes
        // before them.
        server.reset();
        store.reset();
        secrets.reset();
        containers.reset();
        clock.reset();
    }

    // Construction

    void testConstructorReadsTheStoreOnly()
    {
        // The store is filled before the model exists; the model must take the session without
        // sending any request.
        store->save(bob());
        auto model = makeModel();
        QCOMPARE(model->session(), std::optional<Session>(bob()));
        QVERIFY(model->documents().isEmpty());
        QVERIFY(model->audit().isEmpty());
        QVERIFY(!model->isLoading());
        QVERIFY(!model->toast());
        QVERIFY(!model->errorMessage());
        QVERIFY(!model->deviceToken());

        // A model built over an empty store starts signed out. The request count of zero covers
        // both constructions.
        store->clear();
        QCOMPARE(makeModel()->session(), std::nullopt);
        QCOMPARE(server->requestCount(), 0);
    }

    // Observation

    void testSettingTheSameValueNotifiesNobody_data()
    {
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<QVariant>("first");
        QTest::addColumn<QVariant>("equalToFirst");
        QTest::addColumn<QVariant>("second");

        // Each row sets first, then an equal value, then a different one. The different value
        // changes a single field, here only the plan, to show that this alone counts as a change.
        Session withPlan = alice();
        withPlan.user.plan = QStringLiteral("pro");
        QTest::newRow("session, plan differs")
            << QByteArray("session") << QVariant::fromValue(std::optional(alice()))
            << QVariant::fromValue(std::optional(alice())) << QVariant::fromValue(std::optional(withPlan));
        QTest::newRow("session, to none")
            << QByteArray("session") << QVariant::fromValue(std::optional(alice()))
            << QVariant::fromValue(std::optional(alice()))
            << QVariant::fromValue(std::optional<Session>());

        // Only the share's view count differs, 0 against 4.
        QTest::newRow("documents, a link's view count differs")
            << QByteArray("documents")
            << QVariant::fromValue(QList<DocumentItem>{document(QStringLiteral("d1"))})
            << QVariant::fromValue(QList<DocumentItem>{document(QStringLiteral("d1"))})
            << QVariant::fromValue(QList<DocumentItem>{document(QStringLiteral("d1"), 4)});

        // Decoding the same JSON twice gives two separate, equal lists. The row expects a write of
        // the very same lists to stay silent, but a write of the lists decoded again to notify.
        const QList<AuditEvent> events = Json::decode<QList<AuditEvent>>(auditJson);
        const QList<AuditEvent> sameJsonReadAgain = Json::decode<QList<AuditEvent>>(auditJson);
        QTest::newRow("audit, the same events, then the same JSON read again")
            << QByteArray("audit")
            << QVariant::fromValue(AuditByDocument{{QStringLiteral("d1"), events}})
            << QVariant::fromValue(AuditByDocument{{QStringLiteral("d1"), events}})
            << QVariant::fromValue(AuditByDocument{{QStringLiteral("d1"), sameJsonReadAgain}});

        // For a bool, the second value is the only other one there is.
        QTest::newRow("isLoading") << QByteArray("isLoading") << QVariant(true) << QVariant(true)
                                   << QVariant(false);

        // The three optional-string properties share their rows: a different text, then a clear to
        // none, and each must notify once.
        for (const char* name : {"toast", "errorMessage", "deviceToken"}) {
            QTest::newRow(name) << QByteArray(name)
                                << QVariant::fromValue(std::optional(QStringLiteral("Lien copié")))
                                << QVariant::fromValue(std::optional(QStringLiteral("Lien copié")))
                                << QVariant::fromValue(std::optional(QStringLiteral("Lien révoqué")));
            QTest::newRow(QByteArray(name) + ", to none")
                << QByteArray(name) << QVariant::fromValue(std::optional(QStringLiteral("Lien copié")))
                << QVariant::fromValue(std::optional(QStringLiteral("Lien copié")))
                << QVariant::fromValue(std::optional<QString>());
        }
    }

    void testSettingTheSameValueNotifiesNobody()
    {
        QFETCH(QByteArray, property);
        QFETCH(QVariant, first);
        QFETCH(QVariant, equalToFirst);
        QFETCH(QVariant, second);

        auto model = makeModel();
        // Looks the property up through the meta-object, so one test body drives every row by
        // name. An unknown name gives index -1 and an invalid property, which the next check
        // catches.
        const QMetaProperty meta = model->metaObject()->property(
            model->metaObject()->indexOfProperty(property.constData()));
        QVERIFY(meta.isValid());
        QVERIFY(meta.hasNotifySignal());
        // Spies on the property's own notify signal, whichever signal that is.
        QSignalSpy changes(model.get(), meta.notifySignal());

        // setProperty fails when the QVariant cannot be converted to the property's type, so this
        // also checks the row's value types.
        QVERIFY(model->setProperty(property.constData(), first));
        QCOMPARE(changes.count(), 1);
        QCOMPARE(model->property(property.constData()), first);

        // An equal value must leave the count at one.
        QVERIFY(model->setProperty(property.constData(), equalToFirst));
        QCOMPARE(changes.count(), 1);

        QVERIFY(model->setProperty(property.constData(), second));
        QCOMPARE(changes.count(), 2);
        QCOMPARE(model->property(property.constData()), second);
    }

    // Document loads

    void testLoadWithoutSessionSendsNothing()
    {
        auto model = makeModel();
        QSignalSpy loading(model.get(), &AppModel::isLoadingChanged);
        // Forced or not, a load without a session returns an already finished task, with no
        // loading change and no request.
        for (const bool force : {false, true}) {
            auto task = model->loadDocuments(force);
            QVERIFY(task.isReady());
        }
        QCOMPARE(loading.count(), 0);
        QCOMPARE(server->requestCount(), 0);
    }

    void testLoadStoresTheList()
    {
        auto model = signedInModel();
        QSignalSpy loading(model.get(), &AppModel::isLoadingChanged);
        QSignalSpy changes(model.get(), &AppModel::documentsChanged);
        server->enqueueJson(200, listJson({QStringLiteral("d2"), QStringLiteral("d1")}));

        // The loading flag is set as soon as loadDocuments returns, before any reply arrives.
        auto task = model->loadDocuments(false);
        QVERIFY(model->isLoading());
        awaitTask(std::move(task));

        QCOMPARE(ids(model->documents()), (QStringList{QStringLiteral("d2"), QStringLiteral("d1")}));
        QCOMPARE(model->documents().at(1), document(QStringLiteral("d1")));
        QVERIFY(!model->isLoading());
        // Two loading changes, on at the start and off at the end, while the documents notify
        // once.
        QCOMPARE(loading.count(), 2);
        QCOMPARE(changes.count(), 1);
        const RecordedRequest request = server->requests().value(0);
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.target, QByteArray("/api/documents"));
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer tok-alice"));
    }

    void testUnforcedLoadDuringLoadSendsNothing()
    {
        auto model = signedInModel();
        const auto gate = heldReply();
        server->enqueue(held(gate, listJson({QStringLiteral("d1")})));

        auto first = model->loadDocuments(false);
        QVERIFY(server->waitForRequests(1));
        // The spy starts after the first load began, so it can see only that load's end.
        QSignalSpy loading(model.get(), &AppModel::isLoadingChanged);
        auto second = model->loadDocuments(false);
        QVERIFY(second.isReady()); // returned without waiting for anything
        QVERIFY(model->isLoading());

        *gate = true;
        // With the gate open the held reply goes out, and awaiting the first task finishes the
        // only load.
        awaitTask(std::move(first));
        QCOMPARE(ids(model->documents()), QStringList{QStringLiteral("d1")});
        QCOMPARE(loading.count(), 1); // only the end of the first load
        QCOMPARE(server->requestCount(), 1);
    }

    void testForcedLoadDuringLoadSendsAgainAndTheLastReplyWins()
    {
        auto model = signedInModel();
        const auto gate = heldReply();
        server->enqueue(held(gate, listJson({QStringLiteral("early")})));
        server->enqueueJson(200, listJson({QStringLiteral("late")}));

        auto first = model->loadDocuments(false);
        QVERIFY(server->waitForRequests(1));
        QSignalSpy loading(model.get(), &AppModel::isLoadingChanged);

        // The forced load sends a second request, answered at once while the first is still held.
        awaitTask(model->loadDocuments(true));
        QCOMPARE(server->requestCount(), 2);
        QCOMPARE(ids(model->documents()), QStringList{QStringLiteral("late")});
        QVERIFY(!model->isLoading()); // the first of the two to end
        QCOMPARE(loading.count(), 1);

        *gate = true;
        // The held reply arrives last and overwrites the list with "early". Its end does not
        // toggle the loading flag, which is already off.
        awaitTask(std::move(first));
        QCOMPARE(ids(model->documents()), QStringList{QStringLiteral("early")});
        QVERIFY(!model->isLoading());
        QCOMPARE(loading.count(), 1);
    }

    void testFailedLoad_data()
    {
        QTest::addColumn<bool>("force");
        QTest::addColumn<bool>("listShown");
        QTest::addColumn<bool>("alert");

        // Only an unforced load over a list already shown keeps a failure quiet. A forced load, or
        // a load with nothing on screen, shows the server's error text.
        QTest::newRow("unforced, list shown: quiet") << false << true << false;
        QTest::newRow("unforced, empty list: shown") << false << false << true;
        QTest::newRow("forced, list shown: shown") << true << true << true;
        QTest::newRow("forced, empty list: shown") << true << false << true;
    }

    void testFailedLoad()
    {
        QFETCH(bool, force);
        QFETCH(bool, listShown);
        QFETCH(bool, alert);

        // modelShowing performs one successful load first, so the failing reply answers the second
        // request.
        auto model = listShown ? modelShowing({QStringLiteral("d1")}) : signedInModel();
        const QList<DocumentItem> before = model->documents();
        server->enqueueJson(500, R"({"error":"Stockage indisponible"})");

        awaitTask(model->loadDocuments(force));

        QCOMPARE(model->errorMessage(),
                 alert ? std::optional(QStringLiteral("Stockage indisponible")) : std::nullopt);
        // The failure leaves the list, the loading flag and the session as they were.
        QCOMPARE(model->documents(), before);
        QVERIFY(!model->isLoading());
        QCOMPARE(model->session(), std::optional(alice()));
    }

    void testRefusedSessionSignsOut_data()
    {
        QTest::addColumn<bool>("auditLoad");
        QTest::newRow("quiet document load") << false;
        QTest::newRow("audit load") << true;
    }

    void testRefusedSessionSignsOut()
    {
        QFETCH(bool, auditLoad);

        auto model = modelShowing({QStringLiteral("d1")});
        // The 401 answers the next request, whichever of the two loads sends it.
        server->enqueueJson(401, R"({"error":"Unauthorized"})");
        if (auditLoad)
            awaitTask(model->loadAudit(QStringLiteral("d1")));
        else
            awaitTask(model->loadDocuments(false));

        // Either load, even a quiet one, signs out: the session leaves both model and store, the
        // list is cleared and the expired-session text is shown.
        QCOMPARE(model->session(), std::nullopt);
        QCOMPARE(store->load(), std::nullopt);
        QVERIFY(model->documents().isEmpty());
        QCOMPARE(model->errorMessage(),
                 std::optional(QStringLiteral("Votre session a expiré. Reconnectez-vous.")));
        QVERIFY(!model->isLoading());
    }

    void testCancelledLoadsShowNothing()
    {
        auto model = modelShowing({QStringLiteral("d1")});
        const QList<DocumentItem> before = model->documents();
        // Both requests get this reply behind a gate that is never opened, so only cancellation
        // ends them; cleanup() aborts the transfers left behind.
        FakeResponse hanging = FakeResponse::json(200, listJson({QStringLiteral("never")}));
        hanging.heldUntil = heldReply();
        server->enqueue(hanging);
        server->enqueue(hanging);
        QSignalSpy auditChanges(model.get(), &AppModel::auditChanged);

        // One stop source cancels both loads at once.
        std::stop_source screen;
        auto documentLoad = model->loadDocuments(true, screen.get_token());
        auto auditLoad = model->loadAudit(QStringLiteral("d1"), screen.get_token());
        // Three requests: the fixture's load plus the two held ones.
        QVERIFY(server->waitForRequests(3));
        QVERIFY(model->isLoading());

        // Stopping ends both tasks without their replies. They leave documents, audit, error and
        // session untouched, and the loading flag is cleared.
        screen.request_stop();
        awaitTask(std::move(documentLoad));
        awaitTask(std::move(auditLoad));

        QVERIFY(!model->isLoading());
        QCOMPARE(model->documents(), before);
        QVERIFY(model->audit().isEmpty());
        QCOMPARE(auditChanges.count(), 0);
        QCOMPARE(model->errorMessage(), std::nullopt);
        QCOMPARE(model->session(), std::optional(alice()));
    }

    // Audit

    void testAuditLoadReplacesTheEntryAndAlwaysNotifies()
    {
        auto model = signedInModel();
        QSignalSpy changes(model.get(), &AppModel::auditChanged);
        server->enqueueJson(200, auditJson);
        // Three replies: one event, then two empty lists.
        server->enqueueJson(200, "[]");
        server->enqueueJson(200, "[]");

        // The id contains a slash, which the request path must encode.
        awaitTask(model->loadAudit(QStringLiteral("d/1")));
        QCOMPARE(model->audit().value(QStringLiteral("d/1")).size(), 1);
        QCOMPARE(model->audit().value(QStringLiteral("d/1")).at(0).eventType, QStringLiteral("view"));
        awaitTask(model->loadAudit(QStringLiteral("d/1")));
        awaitTask(model->loadAudit(QStringLiteral("d/1")));

        QVERIFY(model->audit().value(QStringLiteral("d/1")).isEmpty());
        QCOMPARE(model->audit().size(), 1);
        QCOMPARE(changes.count(), 3); // the third write stored an equal list
        // The slash in d/1 appears as %2F, so the id stays a single path segment.
        QCOMPARE(server->requests().value(0).target, QByteArray("/api/documents/d%2F1/audit"));
        QCOMPARE(server->requests().value(0).header("Authorization"), QByteArray("Bearer tok-alice"));
    }

    void testFailedAuditLoadIsQuiet()
    {
        auto model = signedInModel();
        server->enqueueJson(200, auditJson);
        awaitTask(model->loadAudit(QStringLiteral("d1")));
        const AuditByDocument before = model->audit();

        // A failed audit load keeps the previous entry and raises no alert.
        server->enqueueJson(500, R"({"error":"Stockage indisponible"})");
        awaitTask(model->loadAudit(QStringLiteral("d1")));

        QCOMPARE(model->audit(), before);
        QCOMPARE(model->errorMessage(), std::nullopt);
        QCOMPARE(model->session(), std::optional(alice()));
    }

    // Destruction and revocation

    void testActionThenReloads_data()
    {
        QTest::addColumn<Action>("action");
        QTest::addColumn<bool>("loadRunning");
        QTest::addColumn<QString>("toast");
        QTest::addColumn<QStringList>("order");
        QTest::addColumn<QByteArrayList>("requests");

        // running and list have the same text: the first is the held load started before the
        // action, the second the reload after it.
        const QByteArray running = "GET /api/documents";
        const QByteArray destroy = "POST /api/documents/d1/destroy";
        const QByteArray revoke = "POST /api/documents/d1/shares/lk-d1/revoke";
        const QByteArray list = "GET /api/documents";
        const QByteArray audit = "GET /api/documents/d1/audit";
        const QString destroyed = QStringLiteral("« Document d1.pdf » est détruit");
        const QString revoked = QStringLiteral("Lien révoqué");
        const QString toastShown = QStringLiteral("toast");
        const QString loading = QStringLiteral("loading");
        const QString documents = QStringLiteral("documents");
        const QString audited = QStringLiteral("audit");

        // With no load running, each action shows its toast, reloads (loading on, documents,
        // loading off) and then loads the document's audit.
        QTest::newRow("destroy") << Action::destroy << false << destroyed
                                 << QStringList{toastShown, loading, documents, loading, audited}
                                 << QByteArrayList{destroy, list, audit};
        // While the held load runs, destroy's reload sends nothing, just as an unforced load
        // would; only the audit load follows.
        QTest::newRow("destroy while a load runs: no second load")
            << Action::destroy << true << destroyed << QStringList{toastShown, audited}
            << QByteArrayList{running, destroy, audit};
        QTest::newRow("revoke") << Action::revoke << false << revoked
                                << QStringList{toastShown, loading, documents, loading, audited}
                                << QByteArrayList{revoke, list, audit};
        // Revoke's reload goes out even during the held load, so a second list request follows.
        // The flag was already on, so it changes once, when that reload ends; the held load ends
        // after the gate opens.
        QTest::newRow("revoke while a load runs: forced load")
            << Action::revoke << true << revoked
            << QStringList{toastShown, documents, loading, audited}
            << QByteArrayList{running, revoke, list, audit};
    }

    void testActionThenReloads()
    {
        QFETCH(Action, action);
        QFETCH(bool, loadRunning);
        QFETCH(QString, toast);
        QFETCH(QStringList, order);
        QFETCH(QByteArrayList, requests);

        auto model = signedInModel();
        const auto gate = heldReply();
        // Holds the earlier load's task so that it can be finished once the gate opens at the end.
        std::optional<QCoro::Task<void>> runningLoad;
        if (loadRunning) {
            server->enqueue(held(gate, listJson({QStringLiteral("d1")})));
            runningLoad = model->loadDocuments(false);
            QVERIFY(server->waitForRequests(1));
        }
        // From here on, requests left unscripted get serviceReply: the list, the audit, and an
        // empty object for the action itself.
        server->setHandler(serviceReply);

        // Records the order in which the model's signals fire during the action.
        QStringList log;
        connect(model.get(), &AppModel::toastChanged, this, [&] { log.append(QStringLiteral("toast")); });
        connect(model.get(), &AppModel::isLoadingChanged, this, [&] { log.append(QStringLiteral("loading")); });
        connect(model.get(), &AppModel::documentsChanged, this, [&] { log.append(QStringLiteral("documents")); });
        connect(model.get(), &AppModel::auditChanged, this, [&] { log.append(QStringLiteral("audit")); });

        // Built locally but equal to the one the list holds; revoke targets its only share, lk-d1.
        const DocumentItem item = document(QStringLiteral("d1"));
        if (action == Action::destroy)
            awaitTask(model->destroy(item));
        else
            awaitTask(model->revoke(item.shares->at(0), item));

        QCOMPARE(log, order);
        QCOMPARE(paths(server->requests()), requests);
        QCOMPARE(model->toast(), std::optional(toast));
        // serviceReply's audit holds one event, so the audit load after the action stored it.
        QCOMPARE(model->audit().value(QStringLiteral("d1")).size(), 1);
        QCOMPARE(model->errorMessage(), std::nullopt);

        *gate = true;
        // Finishes the held load so that it does not outlive the test.
        if (runningLoad)
            awaitTask(std::move(*runningLoad));
    }

    void testFailedActionIsShown_data()
    {
        QTest::addColumn<Action>("action");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("signedOut");

        const QString expired = QStringLiteral("Votre session a expiré. Reconnectez-vous.");
        // A 500 shows the server's text. A 401 shows the expired-session text instead of the
        // body's and also signs out.
        QTest::newRow("destroy refused") << Action::destroy << 500
                                         << QStringLiteral("Stockage indisponible") << false;
        QTest::newRow("revoke refused") << Action::revoke << 500
                                        << QStringLiteral("Stockage indisponible") << false;
        QTest::newRow("destroy, session refused") << Action::destroy << 401 << expired << true;
        QTest::newRow("revoke, session refused") << Action::revoke << 401 << expired << true;
    }

    void testFailedActionIsShown()
    {
        QFETCH(Action, action);
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(bool, signedOut);

        auto model = modelShowing({QStringLiteral("d1")});
        server->enqueueJson(status, R"({"error":"Stockage indisponible"})");
        const DocumentItem item = model->documents().at(0);
        if (action == Action::destroy)
            awaitTask(model->destroy(item));
        else
            awaitTask(model->revoke(item.shares->at(0), item));

        QCOMPARE(model->errorMessage(), std::optional(message));
        QCOMPARE(model->toast(), std::nullopt);
        // Checked in the document's language: the failed action triggers neither a reload nor an
        // audit load.
        QCOMPARE(server->requestCount(), 2); // the fixture's load and the action: no reload
        QCOMPARE(model->session().has_value(), !signedOut);
        // Signing out clears the list, so an empty list goes with a lost session.
        QCOMPARE(model->documents().isEmpty(), signedOut);
    }

    void testShareURL_data()
    {
        QTest::addColumn<QUrl>("base");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QUrl>("expected");

        QTest::newRow("host only") << QUrl(QStringLiteral("https://quorvelle.app"))
                                   << QStringLiteral("abc123")
                                   << QUrl(QStringLiteral("https://quorvelle.app/v/abc123"));
        // The base path is kept, and "v/" plus the token is appended whether or not the base ends
        // in a slash.
        QTest::newRow("path without final slash")
            << QUrl(QStringLiteral("http://127.0.0.1:8080/service")) << QStringLiteral("abc123")
            << QUrl(QStringLiteral("http://127.0.0.1:8080/service/v/abc123"));
        QTest::newRow("path with final slash")
            << QUrl(QStringLiteral("http://127.0.0.1:8080/service/")) << QStringLiteral("abc123")
            << QUrl(QStringLiteral("http://127.0.0.1:8080/service/v/abc123"));
    }

    void testShareURL()
    {
        QFETCH(QUrl, base);
        QFETCH(QString, token);
        QFETCH(QUrl, expected);

        ShareLinkInfo link;
        link.token = token;
        // The share URL depends only on the base: a model without a session and one with a session
        // give the same result.
        AppModel signedOut(*store, base, *clock);
        // Saved between the two constructions, so only the second model starts signed in.
        store->save(alice());
        AppModel signedIn(*store, base, *clock);
        QVERIFY(signedIn.session());
        QCOMPARE(signedOut.shareURL(link), expected);
        QCOMPARE(signedIn.shareURL(link), expected);
    }

    // Toast

    void testNewerToastCancelsTheOlderClearing()
    {
        auto model = makeModel();
        QSignalSpy changes(model.get(), &AppModel::toastChanged);

        // Each toast lasts 2500 ms from when it was shown. The second toast, shown at 1000 ms,
        // clears at 3500 ms, not at 2500 ms.
        model->showToast(QStringLiteral("Un"));
        clock->advance(1000ms);
        model->showToast(QStringLiteral("Deux"));
        QCOMPARE(model->toast(), std::optional(QStringLiteral("Deux")));
        // The second toast replaced the first one's pending clearing rather than adding another.
        QCOMPARE(clock->pendingCount(), 1);

        clock->advance(1500ms); // 2.5 s after the first toast
        QCOMPARE(model->toast(), std::optional(QStringLiteral("Deux")));
        clock->advance(999ms);
        QCOMPARE(model->toast(), std::optional(QStringLiteral("Deux")));
        clock->advance(1ms); // 2.5 s after the second
        QCOMPARE(model->toast(), std::nullopt);
        // Three changes: the first text, the second text, then none.
        QCOMPARE(changes.count(), 3);
        QCOMPARE(clock->pendingCount(), 0);
    }

    void testSameToastAgainRestartsItsTimeSilently()
    {
        auto model = makeModel();
        QSignalSpy changes(model.get(), &AppModel::toastChanged);

        model->showToast(QStringLiteral("Lien copié"));
        clock->advance(2000ms);
        // The same text again leaves the toast unchanged, so no signal, but restarts its 2500 ms.
        // It still shows at 4000 ms and clears at 4500 ms (2000 + 2500).
        model->showToast(QStringLiteral("Lien copié"));
        QCOMPARE(changes.count(), 1);
        clock->advance(2000ms);
        QCOMPARE(model->toast(), std::optional(QStringLiteral("Lien copié")));
        clock->advance(500ms);
        QCOMPARE(model->toast(), std::nullopt);
        QCOMPARE(changes.count(), 2);
    }

    void testToastClearingEndsWithTheModel()
    {
        auto model = makeModel();
        model->showToast(QStringLiteral("Lien révoqué"));
        QCOMPARE(clock->pendingCount(), 1);
        // Destroying the model removes its pending clearing, so the later advance runs nothing for
        // a model that is gone.
        model.reset();
        QCOMPARE(clock->pendingCount(), 0);
        clock->advance(3000ms);
    }

    // Error policy

    void testErrorPolicy_data()
    {
        QTest::addColumn<ErrorKind>("kind");
        QTest::addColumn<bool>("quiet");
        QTest::addColumn<bool>("signedOut");
        QTest::addColumn<QString>("message"); // empty: no alert

        const QString expired = QStringLiteral("Votre session a expiré. Reconnectez-vous.");
        // A cancellation never alerts. A 401 signs out and shows the expired text, quiet or loud,
        // instead of its own. Other API errors show their text only when loud, and a network error
        // shows its description.
        QTest::newRow("cancellation, loud") << ErrorKind::cancellation << false << false << QString();
        QTest::newRow("401, quiet") << ErrorKind::unauthorized << true << true << expired;
        QTest::newRow("401, loud") << ErrorKind::unauthorized << false << true << expired;
        QTest::newRow("server text, quiet") << ErrorKind::serverText << true << false << QString();
        QTest::newRow("server text, loud")
            << ErrorKind::serverText << false << false << QStringLiteral("Document introuvable.");
        QTest::newRow("other error, loud")
            << ErrorKind::network << false << false << QStringLiteral("Connexion refusée");
    }

    void testErrorPolicy()
    {
        QFETCH(ErrorKind, kind);
        QFETCH(bool, quiet);
        QFETCH(bool, signedOut);
        QFETCH(QString, message);

        auto model = signedInModel();
        QSignalSpy alerts(model.get(), &AppModel::errorMessageChanged);
        switch (kind) {
        case ErrorKind::cancellation:
            model->handleError(CancellationError(), quiet);
            break;
        case ErrorKind::unauthorized:
            model->handleError(APIError(401, QStringLiteral("Session expirée, reconnectez-vous.")), quiet);
            break;
        case ErrorKind::serverText:
            model->handleError(APIError(404, QStringLiteral("Document introuvable.")), quiet);
            break;
        case ErrorKind::network:
            model->handleError(NetworkError(1, QStringLiteral("Connexion refusée")), quiet);
            break;
        }

        QCOMPARE(model->errorMessage(),
                 message.isEmpty() ? std::nullopt : std::optional(message));
        QCOMPARE(alerts.count(), message.isEmpty() ? 0 : 1);
        QCOMPARE(model->session().has_value(), !signedOut);
        // Signing out also removes the session from the store, not only from the model.
        QCOMPARE(store->load().has_value(), !signedOut);
    }

    // Session re-read

    void testReloadSessionIfChanged_data()
    {
        QTest::addColumn<QString>("stored"); // "same", "other" or "none"
        QTest::newRow("equal session") << QStringLiteral("same");
        QTest::newRow("another owner") << QStringLiteral("other");
        QTest::newRow("empty store") << QStringLiteral("none");
    }

    void testReloadSessionIfChanged()
    {
        QFETCH(QString, stored);

        auto model = modelShowing({QStringLiteral("d1")});
        // The audit load gives the model state that the empty-store row checks is kept.
        server->enqueueJson(200, auditJson);
        awaitTask(model->loadAudit(QStringLiteral("d1")));
        const AuditByDocument audit = model->audit();
        if (stored == u"same")
            store->save(alice());
        else if (stored == u"other")
            store->save(bob());
        else
            store->clear();
        // This list reply is taken only if the model starts a load, which only the other-owner row
        // expects.
        server->enqueueJson(200, listJson({QStringLiteral("b1")}));
        QSignalSpy sessions(model.get(), &AppModel::sessionChanged);
        QSignalSpy loading(model.get(), &AppModel::isLoadingChanged);

        // An equal stored session does nothing, a different one is taken and loaded, and an empty
        // store signs out.
        model->reloadSessionIfChanged();

        if (stored == u"same") {
            QCOMPARE(sessions.count(), 0);
            QCOMPARE(loading.count(), 0); // no load started
            QCOMPARE(model->session(), std::optional(alice()));
        } else if (stored == u"other") {
            QCOMPARE(model->session(), std::optional(bob()));
            QVERIFY(model->isLoading());
            // The load is already under way when reloadSessionIfChanged returns; QTRY waits for it
            // to end.
            QTRY_VERIFY(!model->isLoading());
            QCOMPARE(ids(model->documents()), QStringList{QStringLiteral("b1")});
            QCOMPARE(server->requests().last().header("Authorization"), QByteArray("Bearer tok-bob"));
        } else {
            // An empty store changes only the session: the list and audit stay as they were and no
            // load starts.
            QCOMPARE(model->session(), std::nullopt);
            QCOMPARE(sessions.count(), 1);
            QCOMPARE(loading.count(), 0);
            QCOMPARE(ids(model->documents()), QStringList{QStringLiteral("d1")});
            QCOMPARE(model->audit(), audit);
        }
        // Two requests from the fixture's list and audit loads, plus the other-owner reload.
        QCOMPARE(server->requestCount(), stored == u"other" ? 3 : 2);
    }

    // Sign-in and account creation

    void testRepliesForASessionLeftBehindAreDropped_data()
    {
        QTest::addColumn<bool>("signInAsAnother"); // false: sign out
        QTest::addColumn<int>("status");           // of the first account's held replies
        QTest::newRow("sign-out, lists") << false << 200;
        QTest::newRow("sign-out, refused session") << false << 401;
        QTest::newRow("another account, lists") << true << 200;
        QTest::newRow("another account, refused session") << true << 401;
    }

    void testRepliesForASessionLeftBehindAreDropped()
    {
        QFETCH(bool, signInAsAnother);
        QFETCH(int, status);
        auto model = signedInModel(alice());
        const auto gate = heldReply();
        FakeResponse aliceDocuments = held(gate, listJson({QStringLiteral("a1")}));
        FakeResponse aliceAudit = held(gate, auditJson);
        // Both held replies share this status: 200 carries data for the old session, and 401 is a
        // refusal that would sign a session out if it were applied.
        aliceDocuments.status = aliceAudit.status = status;
        server->enqueue(aliceDocuments);
        server->enqueue(aliceAudit);

        auto documentsLoad = model->loadDocuments(false);
        auto auditLoad = model->loadAudit(QStringLiteral("a1"));
        QVERIFY(server->waitForRequests(2));
        QVERIFY(model->isLoading());

        if (signInAsAnother) {
            // The sign-in reply is the session's JSON; the next reply is the new account's list.
            server->enqueueJson(200, bob().toJsonBytes());
            server->enqueueJson(200, listJson({QStringLiteral("b1")}));
            awaitTask(model->signIn(QStringLiteral("bob@exemple.fr"), QStringLiteral("pw")));
            // The new account's own load is not held back by the first account's.
            QTRY_COMPARE(ids(model->documents()), QStringList{QStringLiteral("b1")});
            // Indices 0 and 1 are the held loads and 2 the sign-in, so 3 is the new account's list
            // load.
            QCOMPARE(server->requests().value(3).header("Authorization"), QByteArray("Bearer tok-bob"));
        } else {
            model->signOut();
        }
        // Changing session ends the loading state even though the old loads are still held.
        QVERIFY(!model->isLoading());

        // The spies start before the gate opens, so they count only what the late replies cause,
        // which must be nothing.
        QSignalSpy documentsChanges(model.get(), &AppModel::documentsChanged);
        QSignalSpy auditChanges(model.get(), &AppModel::auditChanged);
        QSignalSpy sessionChanges(model.get(), &AppModel::sessionChanged);
        *gate = true;
        awaitTask(std::move(documentsLoad));
        awaitTask(std::move(auditLoad));

        QCOMPARE(ids(model->documents()), signInAsAnother ? QStringList{QStringLiteral("b1")} : QStringList());
        QVERIFY(model->audit().isEmpty());
        QCOMPARE(model->session(), signInAsAnother ? std::optional(bob()) : std::nullopt);
        QCOMPARE(store->load(), signInAsAnother ? std::optional(bob()) : std::nullopt);
        QVERIFY(!model->isLoading());
        QVERIFY(!model->errorMessage());
        QCOMPARE(documentsChanges.count(), 0);
        QCOMPARE(auditChanges.count(), 0);
        QCOMPARE(sessionChanges.count(), 0);
    }

    void testActionsOfASessionLeftBehindChangeNothing_data()
    {
        QTest::addColumn<Action>("action");
        QTest::addColumn<NextSession>("next");
        QTest::addColumn<int>("status"); // of the first session's held reply
        const QList<std::pair<Action, const char*>> actions = {
            {Action::destroy, "destroy"},
            {Action::revoke, "revoke"},
            {Action::deleteAccount, "account deletion"},
        };
        const QList<std::pair<NextSession, const char*>> nextSessions = {
            {NextSession::none, "signed out"},
            {NextSession::anotherAccount, "another account"},
            {NextSession::sameAccountAgain, "same account signed in again"},
        };
        for (const auto& [action, actionName] : actions) {
            for (const auto& [next, nextName] : nextSessions) {
                // Twenty-seven rows: three actions, three next sessions and three statuses for the
                // held reply.
                for (const int status : {200, 401, 500}) {
                    const QByteArray name = QByteArray(actionName) + ", " + nextName + ", "
                        + QByteArray::number(status);
                    QTest::newRow(name.constData()) << action << next << status;
                }
            }
        }
    }

    void testActionsOfASessionLeftBehindChangeNothing()
    {
        QFETCH(Action, action);
        QFETCH(NextSession, next);
        QFETCH(int, status);
        auto model = signedInModel(alice());
        const auto gate = heldReply();
        // A 200 carries an empty object, and the failures carry the server's error text.
        FakeResponse aliceReply = held(gate, status == 200 ? QByteArray("{}") : QByteArray(R"({"error":"Stockage indisponible"})"));
        aliceReply.status = status;
        server->enqueue(aliceReply);

        const DocumentItem secret = document(QStringLiteral("a1"));
        // Called at once, so the request goes out before the sign-out. The switch handles every
        // enum value, and the throw is reached only for any other value.
        auto aliceAction = [&]() -> QCoro::Task<void> {
            switch (action) {
            case Action::destroy:
                return model->destroy(secret);
            case Action::revoke:
                return model->revoke(secret.shares->at(0), secret);
            case Action::deleteAccount:
                return model->deleteAccount(QStringLiteral("pw"));
            }
            throw std::logic_error("no such action");
        }();
        QVERIFY(server->waitForRequests(1));

        // Sign-out comes before any new sign-in, so even the same account signing in again is a
        // new session that the held reply must not touch.
        model->signOut();
        std::optional<Session> nextSession;
        if (next != NextSession::none) {
            nextSession = next == NextSession::anotherAccount ? bob() : alice();
            server->enqueueJson(200, nextSession->toJsonBytes());
            server->enqueueJson(200, listJson({QStringLiteral("n1")}));
            awaitTask(model->signIn(nextSession->user.email, QStringLiteral("pw")));
            QTRY_COMPARE(ids(model->documents()), QStringList{QStringLiteral("n1")});
        }
        // Counted after the new session's own load, so any request the late action caused would
        // show as a difference.
        const int requestsBefore = server->requestCount();
        // A handler, so that a late reload or audit request would still be answered and counted.
        server->setHandler(serviceReply);

        QSignalSpy toastChanges(model.get(), &AppModel::toastChanged);
        QSignalSpy sessionChanges(model.get(), &AppModel::sessionChanged);
        *gate = true;
        // Destroy and revoke must end without throwing whatever the status; account deletion
        // rethrows an API failure, with the reply's status.
        try {
            awaitTask(std::move(aliceAction));
        } catch (const APIError& error) {
            // Only the account deletion hands its failure to its caller.
            QCOMPARE(action, Action::deleteAccount);
            QCOMPARE(error.status, status);
        }
        QTest::qWait(100); // a follow-up call would have arrived by now

        QCOMPARE(server->requestCount(), requestsBefore); // no reload, no audit load
        // Whichever session followed must stay as it is in both model and store.
        QCOMPARE(model->session(), nextSession);
        QCOMPARE(store->load(), nextSession);
        QCOMPARE(ids(model->documents()), nextSession ? QStringList{QStringLiteral("n1")} : QStringList());
        QVERIFY(model->audit().isEmpty());
        QCOMPARE(model->toast(), std::nullopt);
        QCOMPARE(model->errorMessage(), std::nullopt);
        QCOMPARE(toastChanges.count(), 0);
        QCOMPARE(sessionChanges.count(), 0);
    }

    void testReloadedSessionDropsTheRunningLoad()
    {
        auto model = signedInModel(alice());
        const auto gate = heldReply();
        // The held list answers the first session's load; the next list answers the load that the
        // session switch starts.
        server->enqueue(held(gate, listJson({QStringLiteral("a1")})));
        server->enqueueJson(200, listJson({QStringLiteral("b1")}));
        auto aliceLoad = model->loadDocuments(false);
        QVERIFY(server->waitForRequests(1));

        // Another process signed in as Bob: his load goes out at once.
        store->save(bob());
        model->reloadSessionIfChanged();
        QTRY_COMPARE(ids(model->documents()), QStringList{QStringLiteral("b1")});

        *gate = true;
        // The old load's late list is dropped: b1 stays and the loading flag stays off.
        awaitTask(std::move(aliceLoad));
        QCOMPARE(ids(model->documents()), QStringList{QStringLiteral("b1")});
        QVERIFY(!model->isLoading());
    }

    void testSignIn_data()
    {
        QTest::addColumn<bool>("registering");
        QTest::addColumn<QByteArray>("target");
        QTest::newRow("sign-in") << false << QByteArray("/api/auth/login");
        QTest::newRow("account creation") << true << QByteArray("/api/auth/register");
    }

    void testSignIn()
    {
        QFETCH(bool, registering);
        QFETCH(QByteArray, target);

        auto model = makeModel();
        server->enqueueJson(200, bob().toJsonBytes());
        server->enqueueJson(200, listJson({QStringLiteral("b1")}));

        if (registering)
            awaitTask(model->registerAccount(QStringLiteral("Bob"), QStringLiteral("bob@exemple.fr"),
                                             QStringLiteral(" secret ")));
        else
            awaitTask(model->signIn(QStringLiteral("bob@exemple.fr"), QStringLiteral(" secret ")));

        QCOMPARE(model->session(), std::optional(bob()));
        QCOMPARE(store->load(), std::optional(bob()));
        const RecordedRequest signIn = server->requests().value(0);
        QCOMPARE(signIn.target, target);
        // No session exists yet, so the sign-in request carries no bearer token.
        QVERIFY(!signIn.hasHeader("Authorization"));
        QCOMPARE(bodyOf(signIn).value(QStringLiteral("email")).toString(), QStringLiteral("bob@exemple.fr"));
        // Leading and trailing spaces survive, so the password reaches the server untrimmed.
        QCOMPARE(bodyOf(signIn).value(QStringLiteral("password")).toString(), QStringLiteral(" secret "));
        // Only account creation sends a name.
        QCOMPARE(bodyOf(signIn).contains(QStringLiteral("name")), registering);

        // The post-sign-in task loads the documents without being awaited.
        QTRY_COMPARE(ids(model->documents()), QStringList{QStringLiteral("b1")});
        QVERIFY(!model->isLoading());
        QCOMPARE(server->requests().value(1).header("Authorization"), QByteArray("Bearer tok-bob"));
        // With no device token known, sign-in starts no registration.
        QCOMPARE(transfersRunning(), 0); // no device registration
        QCOMPARE(server->requestCount(), 2);
    }

    void testSignInRegistersAKnownDevice()
    {
        auto model = makeModel();
        // A device token set before sign-in makes the sign-in register it, as the third request
        // after the list load.
        QVERIFY(model->setProperty("deviceToken", QVariant::fromValue(std::optional(QStringLiteral("dev-1")))));
        server->enqueueJson(200, bob().toJsonBytes());
        server->enqueueJson(200, listJson({QStringLiteral("b1")}));
        server->enqueueJson(200, "{}");

        awaitTask(model->signIn(QStringLiteral("bob@exemple.fr"), QStringLiteral("secret")));
        // signIn may return before the registration reaches the server, so the test waits for it
        // there.
        QVERIFY(server->waitForRequests(3));

        const RecordedRequest registration = server->requests().value(2);
        QCOMPARE(registration.method + ' ' + registration.target, QByteArray("POST /api/devices"));
        QCOMPARE(registration.header("Authorization"), QByteArray("Bearer tok-bob"));
        // The body carries the token together with a fixed topic and environment.
        QCOMPARE(bodyOf(registration),
                 (QJsonObject{{QStringLiteral("token"), QStringLiteral("dev-1")},
                              {QStringLiteral("topic"), QStringLiteral("app.quorvelle.ios")},
                              {QStringLiteral("environment"), QStringLiteral("production")}}));
        QCOMPARE(ids(model->documents()), QStringList{QStringLiteral("b1")});
    }

    void testSignInWhoseServerCallFailsChangesNothing()
    {
        auto model = makeModel();
        QSignalSpy sessions(model.get(), &AppModel::sessionChanged);
        server->enqueueJson(401, R"({"error":"Invalid credentials"})");

        // The error reaches the caller, and the model stays signed out with no alert and no
        // further request.
        const auto error = awaitFailure<APIError>(
            model->signIn(QStringLiteral("bob@exemple.fr"), QStringLiteral("faux")));
        QVERIFY(error);
        QCOMPARE(error->status, 401);
        QCOMPARE(sessions.count(), 0);
        QCOMPARE(model->errorMessage(), std::nullopt); // shown by the sign-in screen, not here
        QCOMPARE(transfersRunning(), 0);
        QCOMPARE(server->requestCount(), 1);
    }

    void testSignInWhoseSaveFailsStaysSignedOut()
    {
        auto model = makeModel();
        QSignalSpy sessions(model.get(), &AppModel::sessionChanged);
        QSignalSpy loading(model.get(), &AppModel::isLoadingChanged);
        // Makes adding to the fake secret store report this status, while the sign-in reply itself
        // succeeds.
        secrets->addStatus = -25308;
        server->enqueueJson(200, bob().toJsonBytes());

        // The store's failure reaches the caller as a KeychainError with the same status, and the
        // model does not take the session it could not save.
        const auto error = awaitFailure<KeychainError>(
            model->signIn(QStringLiteral("bob@exemple.fr"), QStringLiteral("secret")));
        QVERIFY(error);
        QCOMPARE(error->status, -25308);
        QCOMPARE(model->session(), std::nullopt);
        QCOMPARE(sessions.count(), 0);
        QCOMPARE(loading.count(), 0); // no post-sign-in load
        QCOMPARE(store->load(), std::nullopt);
        QCOMPARE(transfersRunning(), 0);
        QCOMPARE(server->requestCount(), 1);
    }

    // Sign-out and account deletion

    void testSignOut_data()
    {
        QTest::addColumn<std::optional<QString>>("deviceToken");
        QTest::newRow("no device token") << std::optional<QString>();
        // A token containing '/' and '?' checks that the removal path keeps it as a single encoded
        // segment.
        QTest::newRow("device token") << std::optional(QStringLiteral("dev/1?x=2"));
    }

    void testSignOut()
    {
        QFETCH(std::optional<QString>, deviceToken);

        auto model = modelShowing({QStringLiteral("d1")});
        server->enqueueJson(200, auditJson);
        awaitTask(model->loadAudit(QStringLiteral("d1")));
        QVERIFY(model->setProperty("deviceToken", QVariant::fromValue(deviceToken)));
        // The alert and toast set before sign-out must survive it, and so must the device token.
        model->setErrorMessage(QStringLiteral("Stockage indisponible"));
        model->showToast(QStringLiteral("Lien révoqué"));
        server->setHandler(serviceReply);

        model->signOut();

        QCOMPARE(model->session(), std::nullopt);
        QCOMPARE(store->load(), std::nullopt);
        QVERIFY(model->documents().isEmpty());
        QVERIFY(model->audit().isEmpty());
        // Sign-out keeps the device token, unlike account deletion.
        QCOMPARE(model->deviceToken(), deviceToken);
        QCOMPARE(model->toast(), std::optional(QStringLiteral("Lien révoqué")));
        QCOMPARE(model->errorMessage(), std::optional(QStringLiteral("Stockage indisponible")));
        // The unregistration is already under way when signOut returns, though nothing awaits it.
        QCOMPARE(transfersRunning(), deviceToken ? 1 : 0);
        if (deviceToken) {
            // The unregistration runs on by itself, with the token of the session left.
            QVERIFY(server->waitForRequests(3));
            const RecordedRequest removal = server->requests().value(2);
            QCOMPARE(removal.method + ' ' + removal.target,
                     QByteArray("DELETE /api/devices/dev%2F1%3Fx%3D2"));
            QCOMPARE(removal.header("Authorization"), QByteArray("Bearer tok-alice"));
            // The DELETE is sent without a Content-Type header.
            QVERIFY(!removal.hasHeader("Content-Type"));
            QTRY_COMPARE(transfersRunning(), 0);
        }
        QCOMPARE(server->requestCount(), deviceToken ? 3 : 2);
    }

    void testDeleteAccount()
    {
        auto model = modelShowing({QStringLiteral("d1")});
        QVERIFY(model->setProperty("deviceToken", QVariant::fromValue(std::optional(QStringLiteral("dev-1")))));
        server->setHandler(serviceReply);

        // The password's spaces must reach the body unchanged.
        awaitTask(model->deleteAccount(QStringLiteral(" mot de passe ")));

        QCOMPARE(model->session(), std::nullopt);
        QCOMPARE(store->load(), std::nullopt);
        QVERIFY(model->documents().isEmpty());
        // Deletion clears the device token and, unlike sign-out, sends no unregistration.
        QCOMPARE(model->deviceToken(), std::nullopt);
        QCOMPARE(model->toast(), std::optional(QStringLiteral("Compte supprimé")));
        // Request 0 is the fixture's list load.
        const RecordedRequest deletion = server->requests().value(1);
        QCOMPARE(deletion.method + ' ' + deletion.target, QByteArray("POST /api/account/delete"));
        QCOMPARE(deletion.header("Authorization"), QByteArray("Bearer tok-alice"));
        QCOMPARE(bodyOf(deletion).value(QStringLiteral("password")).toString(),
                 QStringLiteral(" mot de passe "));
        QCOMPARE(transfersRunning(), 0); // no device unregistration
        QCOMPARE(server->requestCount(), 2);
        // The deletion toast clears after the same 2500 ms as any other toast.
        clock->advance(2500ms);
        QCOMPARE(model->toast(), std::nullopt);
    }

    void testFailedAccountDeletionChangesNothing()
    {
        auto model = modelShowing({QStringLiteral("d1")});
        QVERIFY(model->setProperty("deviceToken", QVariant::fromValue(std::optional(QStringLiteral("dev-1")))));
        server->enqueueJson(403, R"({"error":"Mot de passe incorrect"})");

        // A 403 reaches the caller. Session, store, list and device token stay as they were, with
        // no toast and no alert.
        const auto error = awaitFailure<APIError>(model->deleteAccount(QStringLiteral("faux")));
        QVERIFY(error);
        QCOMPARE(error->status, 403);
        QCOMPARE(model->session(), std::optional(alice()));
        QCOMPARE(store->load(), std::optional(alice()));
        QCOMPARE(ids(model->documents()), QStringList{QStringLiteral("d1")});
        QCOMPARE(model->deviceToken(), std::optional(QStringLiteral("dev-1")));
        QCOMPARE(model->toast(), std::nullopt);
        QCOMPARE(model->errorMessage(), std::nullopt);
    }

    // Device registration (nothing in the application obtains a token yet)

    void testRegisterDevice()
    {
        auto signedOut = makeModel();
        // Without a session the token is only remembered, and the task is already finished.
        auto offline = signedOut->registerDevice(QStringLiteral("dev-1"));
        QVERIFY(offline.isReady()); // nothing to wait for: no session, no request
        QCOMPARE(signedOut->deviceToken(), std::optional(QStringLiteral("dev-1")));

        auto model = signedInModel();
        server->enqueueJson(500, R"({"error":"Stockage indisponible"})");
        // The 500 raises no alert, but the token is still kept.
        awaitTask(model->registerDevice(QStringLiteral("dev-2"))); // the failure is dropped

        QCOMPARE(model->deviceToken(), std::optional(QStringLiteral("dev-2")));
        QCOMPARE(model->errorMessage(), std::nullopt);
        QCOMPARE(server->requestCount(), 1);
        const RecordedRequest registration = server->requests().value(0);
        QCOMPARE(registration.target, QByteArray("/api/devices"));
        QCOMPARE(bodyOf(registration).value(QStringLiteral("token")).toString(), QStringLiteral("dev-2"));
        QCOMPARE(bodyOf(registration).value(QStringLiteral("environment")).toString(),
                 QStringLiteral("production"));
    }
};

// The model tests need no widgets, so a core application is enough.
QTEST_GUILESS_MAIN(TestAppModel)
#include "TestAppModel.moc"
