/*
 * Tests QuickProtectModel against the scripted loopback server held by ServiceFixture. Each test
 * queues canned replies, builds a model over the staged PDF that init writes, and runs protect()
 * or signIn() to the end through awaitTask. It then checks the phases the model passed through,
 * the requests the server recorded, and the session store, secrets and clipboard. A good protect
 * run makes four requests in a fixed order: upload slot, PUT of the encrypted blob, finalize with
 * key and IV, then share. The helpers re-serialise JSON so bodies compare by content, and openBlob
 * decrypts the uploaded blob to prove that the finalize key and IV open it.
 */
#include "protection/QuickProtectModel.h"

#include "core/Json.h"
#include "protection/PDFCrypto.h"

#include "AwaitTask.h"
#include "ServiceFixture.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <openssl/evp.h>

#include <atomic>
#include <memory>

namespace {

// Exact sign-in error the model must show after a 401 during a run; compared character for
// character.
const QString expiredText = QStringLiteral("Votre session a expiré. Reconnectez-vous.");

// Login reply for the sign-in tests; its token replaces the sample session's, and later requests
// must carry it as their bearer token.
QByteArray loginReply()
{
    return R"({"token":"fresh-token","user":{"id":"u2","email":"marie@example.com","name":"Marie"}})";
}

// JSON text with sorted keys and no spaces, so that two bodies compare by content.
QString canonical(const Json::Value& value)
{
    return QString::fromStdString(value.dump());
}

QString canonical(const QByteArray& body)
{
    // Parses the raw recorded body and dumps it again, so a request body and an expected literal
    // go through the same serialisation before comparing.
    return canonical(Json::Value::parse(body.toStdString()));
}

QString uploadSlotRequest(const QString& name, qint64 size)
{
    // The size sent for the slot is the plaintext length; testSuccessfulRun passes
    // m_pdfBytes.size(), which is 5016, not the 16-byte-longer uploaded size.
    return canonical(Json::Value{{"name", name}, {"size", size}});
}

// Opens a blob (tag first) with the key and IV that the finalize request carried.
std::optional<QByteArray> openBlob(const QByteArray& blob, const QByteArray& key,
                                   const QByteArray& iv)
{
    // The context is freed at the end on every path, because the chain of calls below
    // short-circuits into ok instead of returning early.
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    // The blob is the 16-byte GCM tag followed by the ciphertext, so the plaintext is 16 bytes
    // shorter: a 5032-byte upload gives back 5016 bytes.
    QByteArray plaintext(blob.size() - 16, Qt::Uninitialized);
    QByteArray tag = blob.first(16);
    int written = 0;
    unsigned char rest[16];
    // The IV length is set before the key and IV because the finalize IV is 16 bytes, not the GCM
    // default of 12. The tag must be set before the final call, which fails on a tag mismatch, so
    // a wrong key, IV or blob yields nullopt.
    const bool ok =
        EVP_DecryptInit_ex(context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN, int(iv.size()), nullptr) == 1
        && EVP_DecryptInit_ex(context, nullptr, nullptr,
                              reinterpret_cast<const unsigned char*>(key.constData()),
                              reinterpret_cast<const unsigned char*>(iv.constData()))
            == 1
        && EVP_DecryptUpdate(context, reinterpret_cast<unsigned char*>(plaintext.data()),
                             &written, reinterpret_cast<const unsigned char*>(blob.constData() + 16),
                             int(plaintext.size()))
            == 1
        && EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1
        && EVP_DecryptFinal_ex(context, rest, &written) == 1;
    EVP_CIPHER_CTX_free(context);
    if (!ok)
        return std::nullopt;
    // GCM adds no bytes at the final step, so the count written there is not used and the buffer
    // already holds the whole plaintext.
    return plaintext;
}

// Gives each phase readable text for QCOMPARE failure messages; each case reads only the accessor
// that belongs to its kind, such as stage() for working.
QString describe(const QuickProtectPhase& phase)
{
    switch (phase.kind()) {
    case QuickProtectPhase::Case::working:
        return QStringLiteral("working(%1)").arg(ProtectStages::rawValue(*phase.stage()));
    case QuickProtectPhase::Case::done:
        return QStringLiteral("done(%1)").arg(phase.link()->toString());
    case QuickProtectPhase::Case::failed:
        return QStringLiteral("failed(%1)").arg(*phase.failureText());
    case QuickProtectPhase::Case::signIn:
        return QStringLiteral("signIn");
    case QuickProtectPhase::Case::form:
        return QStringLiteral("form");
    }
    return {};
}

} // namespace

// QTest picks up this overload for QuickProtectPhase when a QCOMPARE fails, so the message shows
// describe's text instead of raw bytes.
char* toString(const QuickProtectPhase& phase)
{
    return QTest::toString(describe(phase));
}

// Every private slot is a QtTest case, with init run before it and cleanup after it, so no state
// carries over between cases.
class TestQuickProtectModel : public QObject {
    Q_OBJECT

private:
    // Rebuilt for every test, it owns the server, session store, secrets, clipboard and temporary
    // directory. By default it starts with sampleSession stored, so a model starts signed in.
    std::unique_ptr<ServiceFixture> m_services;
    QString m_pdfPath;
    // The exact staged bytes, kept to compare against what the server can decrypt.
    QByteArray m_pdfBytes;

    // The default name "Contrat" gives the file name "Contrat.pdf". base lets a test point links
    // at another address; otherwise the fixture server's own base URL is used.
    std::shared_ptr<QuickProtectModel> makeModel(std::optional<QString> name = QStringLiteral("Contrat"),
                                                 std::optional<QUrl> base = std::nullopt)
    {
        return QuickProtectModel::create(QUrl::fromLocalFile(m_pdfPath), std::move(name),
                                         {m_services->store, m_services->clipboard,
                                          base.value_or(m_services->server.baseUrl())});
    }

    // The four replies of a good run.
    void enqueueGoodRun(const QString& uploadUrl = QStringLiteral("/upload/abc"))
    {
        // Slot reply. The id "slot/1" contains a slash so the finalize path must percent-encode
        // it, and uploadUrl may be relative or absolute (see testLinkAddress).
        m_services->server.enqueueJson(200, QByteArray("{\"id\":\"slot/1\",\"uploadUrl\":\"")
                                       + uploadUrl.toUtf8() + "\"}");
        m_services->server.enqueue(FakeResponse::json(200, "{}"));
        // Finalize reply. The id "doc 1" contains a space to check the %20 in the share path, and
        // its name and pageCount become the result.
        m_services->server.enqueueJson(200, R"({"id":"doc 1","name":"Contrat signé.pdf","pageCount":3})");
        // Share reply. Its url points elsewhere on purpose: the expected link is built from the
        // base URL, "/v/" and the token, never from this field.
        m_services->server.enqueueJson(200, R"({"shareId":"s1","token":"tok-XYZ","url":"https:\/\/elsewhere\/x"})");
    }

    static void recordPhases(QuickProtectModel& model, QList<QuickProtectPhase>& phases)
    {
        // Uses the model as the context object, so the connection ends when the model is
        // destroyed; phases must outlive the model.
        QObject::connect(&model, &QuickProtectModel::phaseChanged, &model,
                         [&model, &phases] { phases.append(model.phase()); });
    }

private Q_SLOTS:
    void init()
    {
        m_services = std::make_unique<ServiceFixture>();
        QVERIFY(m_services->dir.isValid());

        m_pdfPath = m_services->dir.filePath(QStringLiteral("staged.pdf"));
        // 9 header bytes, 5000 filler bytes and 7 trailer bytes make 5016 bytes, the plaintext
        // size used in the slot request.
        m_pdfBytes = QByteArray("%PDF-1.4\n") + QByteArray(5000, 'p') + QByteArray("\n%%EOF\n");
        QFile file(m_pdfPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The QFile closes when it leaves scope, so the bytes are on disk before any model reads
        // the path.
        file.write(m_pdfBytes);
    }

    void cleanup()
    {
        // Destroys the server and temporary directory after each test, so queued replies and
        // recorded requests never leak into the next case.
        m_services.reset();
    }

    void testInitialState()
    {
        const auto model = makeModel();
        QCOMPARE(model->phase(), QuickProtectPhase::form());
        // The fixture stored sampleSession, so the model is signed in and opens on the form.
        QCOMPARE(model->session(), std::optional(sampleSession()));
        QCOMPARE(model->recipient(), QString());
        QCOMPARE(model->limitViews(), false);
        QCOMPARE(model->maxViews(), 5);
        QCOMPARE(model->appOnly(), false);
        QCOMPARE(model->expiry(), LinkExpiry::never);
        QCOMPARE(model->signInError(), std::nullopt);
        QCOMPARE(model->isSigningIn(), false);
        QCOMPARE(model->result(), std::nullopt);
        // canProtect is false here only because the recipient is still empty.
        QCOMPARE(model->canProtect(), false);

        // The store is cleared before the second model is created, because a model reads the
        // session from the store when it is created.
        m_services->store.clear();
        const auto signedOut = makeModel();
        QCOMPARE(signedOut->phase(), QuickProtectPhase::signIn());
        QCOMPARE(signedOut->session(), std::nullopt);
    }

    // From the rows: ".pdf" is appended unless the name already ends with it in any case, an empty
    // name gives just ".pdf", and no name at all falls back to the staged file's name.
    void testFileName_data()
    {
        QTest::addColumn<std::optional<QString>>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("name without extension") << std::optional(QStringLiteral("Contrat")) << QStringLiteral("Contrat.pdf");
        QTest::newRow("upper-case extension") << std::optional(QStringLiteral("SCAN.PDF")) << QStringLiteral("SCAN.PDF");
        QTest::newRow("other extension") << std::optional(QStringLiteral("notes.txt")) << QStringLiteral("notes.txt.pdf");
        QTest::newRow("empty name") << std::optional(QString()) << QStringLiteral(".pdf");
        QTest::newRow("no name: the staged file's") << std::optional<QString>() << QStringLiteral("staged.pdf");
    }

    void testFileName()
    {
        QFETCH(std::optional<QString>, name);
        QFETCH(QString, expected);
        QCOMPARE(makeModel(name)->fileName(), expected);
    }

    // Every writable field stores and notifies only on a real change; result and the two
    // callbacks notify on every write.
    void testSettersNotifyOnChangeOnly()
    {
        const auto model = makeModel();
        QuickProtectModel& m = *model;

        // Each probe writes the first value twice, then the second. A change-only setter emits 2
        // signals: the first value differs from the default and the repeat is ignored. A setter
        // that notifies on every write emits 3.
        const auto check = [&m](auto signal, auto write, auto first, auto second) {
            QSignalSpy spy(&m, signal);
            write(first);
            write(first);
            write(second);
            return spy.count();
        };
        using M = QuickProtectModel;
        // Two failed phases with different texts count as a change, so comparison looks at the
        // payload, not only the kind.
        QCOMPARE(check(&M::phaseChanged, [&](auto v) { m.setPhase(v); },
                       QuickProtectPhase::failed(QStringLiteral("a")), QuickProtectPhase::failed(QStringLiteral("b"))),
                 2);
        QCOMPARE(check(&M::phaseChanged, [&](auto v) { m.setPhase(v); },
                       QuickProtectPhase::working(ProtectStage::uploading),
                       QuickProtectPhase::working(ProtectStage::linking)),
                 2);
        // "Jo" and "Jo " differ, so the recipient is stored untrimmed; the property read at the
        // end confirms "Jo " was kept.
        QCOMPARE(check(&M::recipientChanged, [&](auto v) { m.setRecipient(v); }, QStringLiteral("Jo"), QStringLiteral("Jo ")), 2);
        QCOMPARE(check(&M::limitViewsChanged, [&](auto v) { m.setLimitViews(v); }, true, false), 2);
        QCOMPARE(check(&M::maxViewsChanged, [&](auto v) { m.setMaxViews(v); }, qint64(12), qint64(13)), 2);
        QCOMPARE(check(&M::appOnlyChanged, [&](auto v) { m.setAppOnly(v); }, true, false), 2);
        QCOMPARE(check(&M::expiryChanged, [&](auto v) { m.setExpiry(v); }, LinkExpiry::week, LinkExpiry::day), 2);
        QCOMPARE(check(&M::emailChanged, [&](auto v) { m.setEmail(v); }, QStringLiteral("a@b"), QStringLiteral("a@c")), 2);
        QCOMPARE(check(&M::passwordChanged, [&](auto v) { m.setPassword(v); }, QStringLiteral("x"), QStringLiteral("y")), 2);
        QCOMPARE(check(&M::signInErrorChanged, [&](auto v) { m.setSignInError(v); },
                       std::optional(QStringLiteral("e")), std::optional<QString>()),
                 2);
        QCOMPARE(check(&M::isSigningInChanged, [&](auto v) { m.setIsSigningIn(v); }, true, false), 2);
        QCOMPARE(check(&M::sessionChanged, [&](auto v) { m.setSession(v); },
                       std::optional<Session>(), std::optional(sampleSession())),
                 2);
        const ProtectionResult result{QStringLiteral("d"), QStringLiteral("n"), 1, QUrl(QStringLiteral("https://x/v/t"))};
        // The same result written twice still notifies every time.
        QCOMPARE(check(&M::resultChanged, [&](auto v) { m.setResult(v); }, std::optional(result), std::optional(result)), 3);
        // Empty callbacks notify on each of the three writes, the same as result.
        QCOMPARE(check(&M::onSuccessChanged, [&](auto v) { m.setOnSuccess(v); },
                       M::SuccessCallback(), M::SuccessCallback()),
                 3);
        QCOMPARE(check(&M::onFinishChanged, [&](auto v) { m.setOnFinish(v); },
                       M::FinishCallback(), M::FinishCallback()),
                 3);
        QCOMPARE(m.property("recipient").toString(), QStringLiteral("Jo "));
    }

    // The rows pin down the rule: two counted characters are needed. Letters and digits count, and
    // so does a combining accent after a letter. Spaces, punctuation and emoji do not count.
    void testCanProtect_data()
    {
        QTest::addColumn<QString>("recipient");
        QTest::addColumn<bool>("valid");
        QTest::newRow("two letters") << QStringLiteral("Jo") << true;
        QTest::newRow("letter and digit") << QStringLiteral("a1") << true;
        QTest::newRow("two digits") << QStringLiteral("42") << true;
        QTest::newRow("one letter") << QStringLiteral("J") << false;
        QTest::newRow("one letter and a full stop") << QStringLiteral("J.") << false;
        QTest::newRow("spaced letters") << QStringLiteral("  a b \n") << true;
        QTest::newRow("e and combining acute") << QStringLiteral("e\u0301") << true;
        QTest::newRow("two hyphens") << QStringLiteral("--") << false;
        QTest::newRow("two emoji") << QStringLiteral("\U0001F600\U0001F600") << false;
        QTest::newRow("empty") << QString() << false;
    }

    void testCanProtect()
    {
        QFETCH(QString, recipient);
        QFETCH(bool, valid);
        const auto model = makeModel();
        QSignalSpy spy(model.get(), &QuickProtectModel::recipientChanged);
        model->setRecipient(recipient);
        QCOMPARE(model->canProtect(), valid);
        // Reads through the Qt property as well, so the meta-object read agrees with the C++
        // getter.
        QCOMPARE(model->property("canProtect").toBool(), valid);
    }

    void testProtectWithoutSessionOrValidRecipientDoesNothing()
    {
        const auto model = makeModel();
        // A one-letter recipient is invalid, so protect returns without changing the phase.
        model->setRecipient(QStringLiteral("J"));
        QSignalSpy spy(model.get(), &QuickProtectModel::phaseChanged);
        awaitTask(model->protect());
        QCOMPARE(spy.count(), 0);

        // Signed out with a valid recipient, protect still does nothing: the phase stays signIn
        // and no request reaches the server.
        m_services->store.clear();
        const auto signedOut = makeModel();
        signedOut->setRecipient(QStringLiteral("Jean"));
        QSignalSpy signedOutSpy(signedOut.get(), &QuickProtectModel::phaseChanged);
        awaitTask(signedOut->protect());
        QCOMPARE(signedOutSpy.count(), 0);
        QCOMPARE(signedOut->phase(), QuickProtectPhase::signIn());
        QCOMPARE(m_services->server.requestCount(), 0);
    }

    void testSuccessfulRun()
    {
        enqueueGoodRun();
        const auto model = makeModel();
        // Padding around the name is trimmed in the share body, while the double space inside is
        // kept.
        model->setRecipient(QStringLiteral(" Jean  Dupont\n"));
        QList<QuickProtectPhase> phases;
        recordPhases(*model, phases);
        int successCalls = 0;
        QString clipboardAtSuccess;
        std::optional<ProtectionResult> resultAtSuccess;
        QString clipboardAtDone;
        // Captures the clipboard at the moment the phase turns done, which proves the link is
        // copied before done is published.
        connect(model.get(), &QuickProtectModel::phaseChanged, this, [&] {
            if (model->phase().kind() == QuickProtectPhase::Case::done)
                clipboardAtDone = m_services->clipboard.text;
        });
        // The success callback runs once, after the copy, and receives the same result the model
        // stores.
        model->setOnSuccess([&](const ProtectionResult& result) {
            ++successCalls;
            clipboardAtSuccess = m_services->clipboard.text;
            resultAtSuccess = result;
        });

        awaitTask(model->protect());

        // The link is the server's base URL, "/v/" and the share token; the url in the share reply
        // is ignored.
        const QUrl link(m_services->server.baseUrl().toString() + QStringLiteral("/v/tok-XYZ"));
        const ProtectionResult expected{QStringLiteral("doc 1"), QStringLiteral("Contrat signé.pdf"), 3, link};
        // Stages follow this exact order, and each is published once before done.
        QCOMPARE(phases,
                 (QList<QuickProtectPhase>{QuickProtectPhase::working(ProtectStage::encrypting),
                                           QuickProtectPhase::working(ProtectStage::uploading),
                                           QuickProtectPhase::working(ProtectStage::verifying),
                                           QuickProtectPhase::working(ProtectStage::linking),
                                           QuickProtectPhase::done(link)}));
        QCOMPARE(model->result(), std::optional(expected));
        // The clipboard is cleared, then set to the link, once each and in that order.
        QCOMPARE(m_services->clipboard.operations,
                 (QStringList{QStringLiteral("clear"), QStringLiteral("setText:") + link.toString()}));
        QCOMPARE(clipboardAtDone, link.toString());
        QCOMPARE(successCalls, 1);
        QCOMPARE(clipboardAtSuccess, link.toString());
        QCOMPARE(resultAtSuccess, std::optional(expected));

        const QList<RecordedRequest> requests = m_services->server.requests();
        QCOMPARE(requests.size(), 4);
        QCOMPARE(requests[0].method, QByteArray("POST"));
        QCOMPARE(requests[0].target, QByteArray("/api/documents/uploads"));
        // The slot request carries the file name and the plaintext size, here "Contrat.pdf" and
        // 5016.
        QCOMPARE(canonical(requests[0].body), uploadSlotRequest(QStringLiteral("Contrat.pdf"), m_pdfBytes.size()));
        QCOMPARE(requests[1].method, QByteArray("PUT"));
        QCOMPARE(requests[1].target, QByteArray("/upload/abc"));
        // The uploaded body is the plaintext size plus the 16-byte tag, 5032 bytes.
        QCOMPARE(requests[1].body.size(), m_pdfBytes.size() + 16);
        QCOMPARE(requests[2].method, QByteArray("POST"));
        // Ids from replies are percent-encoded as one path segment, so "slot/1" becomes
        // "slot%2F1".
        QCOMPARE(requests[2].target, QByteArray("/api/documents/slot%2F1/finalize"));
        QCOMPARE(requests[3].method, QByteArray("POST"));
        QCOMPARE(requests[3].target, QByteArray("/api/documents/doc%201/share"));
        QCOMPARE(canonical(requests[3].body),
                 canonical(Json::Value{{"watermarkText", "Jean  Dupont"}, {"appOnly", false}}));
        // The PUT to the upload URL (index 1) is not checked for the bearer header; the three API
        // calls carry sampleSession's token.
        for (const int index : {0, 2, 3})
            QCOMPARE(requests[index].header("Authorization"), QByteArray("Bearer tok-123"));

        // The server can open what was uploaded with the key and IV it was given.
        const Json::Value finalize = Json::Value::parse(requests[2].body.toStdString());
        // The finalize body holds exactly two members.
        QCOMPARE(finalize.size(), std::size_t(2));
        // Key and IV travel as hex; they decode to 32 bytes (AES-256) and 16 bytes.
        const QByteArray key = QByteArray::fromHex(QByteArray::fromStdString(finalize.at("key").get<std::string>()));
        const QByteArray iv = QByteArray::fromHex(QByteArray::fromStdString(finalize.at("iv").get<std::string>()));
        QCOMPARE(key.size(), 32);
        QCOMPARE(iv.size(), 16);
        QCOMPARE(openBlob(requests[1].body, key, iv), std::optional(m_pdfBytes));
    }

    // A base with or without a trailing slash must give the same link, with no doubled slash.
    void testLinkAddress_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("base without final slash") << QString();
        QTest::newRow("base with final slash") << QStringLiteral("/");
    }

    void testLinkAddress()
    {
        QFETCH(QString, suffix);
        // Here the upload URL is absolute on the same server, instead of the relative default.
        enqueueGoodRun(m_services->server.baseUrl().toString() + QStringLiteral("/upload/abc"));
        const QUrl base(m_services->server.baseUrl().toString() + suffix);
        const auto model = makeModel(QStringLiteral("Contrat"), base);
        model->setRecipient(QStringLiteral("Jean"));
        awaitTask(model->protect());
        const QUrl link(m_services->server.baseUrl().toString() + QStringLiteral("/v/tok-XYZ"));
        QCOMPARE(model->phase(), QuickProtectPhase::done(link));
        QCOMPARE(m_services->clipboard.text, link.toString());
    }

    // From the rows: maxViews is sent only when limitViews is on, expiresInHours is left out for
    // never, and otherwise it is 1 for an hour, 168 (7×24) for a week and 720 (30×24) for a month.
    void testShareBody_data()
    {
        QTest::addColumn<bool>("limitViews");
        QTest::addColumn<qint64>("maxViews");
        QTest::addColumn<bool>("appOnly");
        QTest::addColumn<LinkExpiry>("expiry");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("limit off, never")
            << false << qint64(5) << false << LinkExpiry::never
            << QByteArray(R"({"watermarkText":"Jean","appOnly":false})");
        QTest::newRow("limit on at 12, week, app only")
            << true << qint64(12) << true << LinkExpiry::week
            << QByteArray(R"({"watermarkText":"Jean","appOnly":true,"maxViews":12,"expiresInHours":168})");
        // With the limit off, a changed maxViews of 12 is still not sent.
        QTest::newRow("limit off at 12, hour")
            << false << qint64(12) << false << LinkExpiry::hour
            << QByteArray(R"({"watermarkText":"Jean","appOnly":false,"expiresInHours":1})");
        QTest::newRow("month") << false << qint64(5) << false << LinkExpiry::month
                               << QByteArray(R"({"watermarkText":"Jean","appOnly":false,"expiresInHours":720})");
    }

    void testShareBody()
    {
        QFETCH(bool, limitViews);
        QFETCH(qint64, maxViews);
        QFETCH(bool, appOnly);
        QFETCH(LinkExpiry, expiry);
        QFETCH(QByteArray, body);
        enqueueGoodRun();
        const auto model = makeModel();
        model->setRecipient(QStringLiteral("Jean"));
        model->setLimitViews(limitViews);
        model->setMaxViews(maxViews);
        model->setAppOnly(appOnly);
        model->setExpiry(expiry);
        awaitTask(model->protect());
        QCOMPARE(model->phase().kind(), QuickProtectPhase::Case::done);
        // Both sides are canonicalised, so key order in the expected literal does not matter.
        QCOMPARE(canonical(m_services->server.requests().at(3).body), canonical(body));
    }

    // Edits made while a run is under way do not reach it.
    void testInputsAreTakenWhenTheRunStarts()
    {
        enqueueGoodRun();
        const auto model = makeModel();
        model->setRecipient(QStringLiteral("Jean"));
        // The task is held but not awaited; the edits below happen after protect() has returned
        // it.
        auto task = model->protect();
        model->setRecipient(QStringLiteral("Paul"));
        model->setAppOnly(true);
        awaitTask(std::move(task));
        // The share body still has the recipient and appOnly from the moment protect() was called.
        QCOMPARE(canonical(m_services->server.requests().at(3).body),
                 canonical(Json::Value{{"watermarkText", "Jean"}, {"appOnly", false}}));
    }

    void testExpiredSessionAtFinalize()
    {
        m_services->server.enqueueJson(200, R"({"id":"slot1","uploadUrl":"/upload/abc"})");
        m_services->server.enqueue(FakeResponse::json(200, "{}"));
        // The 401 arrives on the third request, finalize, after the upload succeeded.
        m_services->server.enqueueJson(401, R"({"error":"Unauthorized"})");
        const auto model = makeModel();
        model->setRecipient(QStringLiteral("Jean"));
        model->setLimitViews(true);
        model->setMaxViews(12);
        model->setExpiry(LinkExpiry::day);
        model->setEmail(QStringLiteral("marie@example.com"));
        // Watches resultChanged to prove no result was published.
        QSignalSpy successSpy(model.get(), &QuickProtectModel::resultChanged);

        awaitTask(model->protect());

        // A 401 mid-run sends the model back to sign-in with the expiry text, and drops the
        // session from the model, the store and the secrets.
        QCOMPARE(model->phase(), QuickProtectPhase::signIn());
        QCOMPARE(model->signInError(), std::optional(expiredText));
        QCOMPARE(model->session(), std::nullopt);
        QCOMPARE(m_services->store.load(), std::nullopt);
        QVERIFY(m_services->secrets.items.isEmpty());
        // Form inputs and the typed e-mail survive, so after signing in again the user need not
        // re-enter them.
        QCOMPARE(model->recipient(), QStringLiteral("Jean"));
        QCOMPARE(model->limitViews(), true);
        QCOMPARE(model->maxViews(), 12);
        QCOMPARE(model->expiry(), LinkExpiry::day);
        QCOMPARE(model->email(), QStringLiteral("marie@example.com"));
        QCOMPARE(model->result(), std::nullopt);
        QCOMPARE(successSpy.count(), 0);
        QVERIFY(m_services->clipboard.operations.isEmpty());
        // The run stops after finalize: the share request is never sent and the clipboard is never
        // touched.
        QCOMPARE(m_services->server.requestCount(), 3);
    }

    void testServerErrorAtUploadSlot()
    {
        // A non-401 error's "error" text becomes the failure text shown to the user.
        m_services->server.enqueueJson(500, R"({"error":"Quota atteint"})");
        const auto model = makeModel();
        model->setRecipient(QStringLiteral("Jean"));
        QList<QuickProtectPhase> phases;
        recordPhases(*model, phases);
        awaitTask(model->protect());
        // Only encrypting is published before the failure; the uploading stage is not reached when
        // the slot request fails.
        QCOMPARE(phases, (QList<QuickProtectPhase>{QuickProtectPhase::working(ProtectStage::encrypting),
                                                   QuickProtectPhase::failed(QStringLiteral("Quota atteint"))}));
        QCOMPARE(m_services->server.requestCount(), 1);
        // Unlike a 401, a server error keeps the session in the model and in the store.
        QCOMPARE(model->session(), std::optional(sampleSession()));
        QCOMPARE(m_services->store.load(), std::optional(sampleSession()));
    }

    void testRefusedFileFailsBeforeAnyRequest_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("over 50 MiB") << QStringLiteral("large") << QStringLiteral("Ce PDF dépasse 50 Mo.");
        QTest::newRow("staging copy deleted") << QStringLiteral("deleted")
                                              << QStringLiteral("Impossible de lire ce fichier.");
    }

    void testRefusedFileFailsBeforeAnyRequest()
    {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        const auto model = makeModel();
        model->setRecipient(QStringLiteral("Jean"));
        if (kind == u"large") {
            QFile file(m_pdfPath);
            // One byte over PDFCrypto::largestFileSize. The file is changed after the model was
            // created, so size and readability are checked when protect runs.
            QVERIFY(file.resize(PDFCrypto::largestFileSize + 1));
        } else {
            QVERIFY(QFile::remove(m_pdfPath));
        }
        awaitTask(model->protect());
        QCOMPARE(model->phase(), QuickProtectPhase::failed(text));
        // Both refusals happen before any network request.
        QCOMPARE(m_services->server.requestCount(), 0);
        QCOMPARE(model->result(), std::nullopt);
    }

    // The panel lets go of its model while the run waits for the finalize reply: the run
    // holds the model, goes on to its end, copies the link and reports success; then the
    // model goes away.
    void testRunOutlivesItsPanel()
    {
        // Shared flag; the server holds the finalize reply until it turns true.
        const auto release = std::make_shared<std::atomic_bool>(false);
        m_services->server.enqueueJson(200, R"({"id":"slot1","uploadUrl":"/upload/abc"})");
        m_services->server.enqueue(FakeResponse::json(200, "{}"));
        FakeResponse finalize = FakeResponse::json(200, R"({"id":"d1","name":"N.pdf","pageCount":1})");
        finalize.heldUntil = release;
        m_services->server.enqueue(finalize);
        m_services->server.enqueueJson(200, R"({"shareId":"s1","token":"tok-late","url":"u"})");

        auto model = makeModel();
        model->setRecipient(QStringLiteral("Jean"));
        int successCalls = 0;
        model->setOnSuccess([&successCalls](const ProtectionResult&) { ++successCalls; });
        // The weak_ptr shows when the last shared owner lets go; the QPointer shows when the
        // QObject is actually deleted.
        const std::weak_ptr<QuickProtectModel> weak = model;
        QPointer<QuickProtectModel> watched = model.get();

        // The returned task is dropped, so only the run itself can keep the model alive.
        model->protect(); // started and left running, as the panel's button does
        // Three requests received means the finalize reply is now the one being held.
        QVERIFY(m_services->server.waitForRequests(3));
        QCOMPARE(watched->phase(), QuickProtectPhase::working(ProtectStage::verifying));
        // Drops the test's only shared_ptr; the model stays alive, so the run must hold its own
        // reference.
        model.reset();
        QVERIFY(!weak.expired());

        release->store(true);
        // Success and release are polled with a 10-second timeout, since they follow the held
        // reply.
        QTRY_COMPARE_WITH_TIMEOUT(successCalls, 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(weak.expired(), 10000);
        QVERIFY(watched.isNull());
        // The late link is still copied, built from the base URL and the token "tok-late".
        QCOMPARE(m_services->clipboard.text, m_services->server.baseUrl().toString() + QStringLiteral("/v/tok-late"));
        QCOMPARE(m_services->server.requestCount(), 4);
    }

    // The rows pin down how the e-mail is trimmed before sending: a tab, a space and a no-break
    // space are removed, but a trailing newline stays.
    void testSignIn_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("sent");
        QTest::newRow("leading tab, trailing space")
            << QStringLiteral("\tmarie@example.com ") << QStringLiteral("marie@example.com");
        QTest::newRow("trailing newline stays")
            << QStringLiteral("marie@example.com\n") << QStringLiteral("marie@example.com\n");
        QTest::newRow("no-break space") << QStringLiteral("\u00A0marie@example.com")
                                        << QStringLiteral("marie@example.com");
    }

    void testSignIn()
    {
        QFETCH(QString, typed);
        QFETCH(QString, sent);
        m_services->store.clear();
        m_services->server.enqueueJson(200, loginReply());
        const auto model = makeModel();
        model->setEmail(typed);
        // The password is sent exactly as typed, spaces included.
        model->setPassword(QStringLiteral(" secret "));
        // A stale error set beforehand must be cleared by a successful sign-in.
        model->setSignInError(QStringLiteral("old"));
        QList<bool> signingIn;
        connect(model.get(), &QuickProtectModel::isSigningInChanged, this,
                [&] { signingIn.append(model->isSigningIn()); });

        awaitTask(model->signIn());

        const QList<RecordedRequest> requests = m_services->server.requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].target, QByteArray("/api/auth/login"));
        QCOMPARE(canonical(requests[0].body),
                 canonical(Json::Value{{"email", sent.toStdString()}, {"password", " secret "}}));
        // The login request carries no bearer header.
        QVERIFY(!requests[0].hasHeader("Authorization"));
        // isSigningIn is raised for the request and lowered after it, each exactly once.
        QCOMPARE(signingIn, (QList<bool>{true, false}));
        QCOMPARE(model->signInError(), std::nullopt);
        QCOMPARE(model->phase(), QuickProtectPhase::form());
        // After success the password field is emptied, while the e-mail keeps its untrimmed typed
        // form.
        QCOMPARE(model->password(), QString());
        QCOMPARE(model->email(), typed);
        QVERIFY(model->session());
        QCOMPARE(model->session()->token, QStringLiteral("fresh-token"));
        // The new session is written to the store as well as held by the model.
        QCOMPARE(m_services->store.load(), model->session());
    }

    void testSignInFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<std::optional<int>>("addStatus");
        QTest::addColumn<QString>("text");
        // A 401 shows the model's own fixed text, not the server's error message.
        QTest::newRow("wrong password") << 401 << std::optional<int>()
                                        << QStringLiteral("E-mail ou mot de passe incorrect.");
        // The login succeeds, but the secrets store is made to refuse the save with this status,
        // and the status appears in the error text.
        QTest::newRow("session not saved") << 200 << std::optional(-25308)
                                           << QStringLiteral("Impossible d'enregistrer la session (code -25308).");
    }

    void testSignInFailures()
    {
        QFETCH(int, status);
        QFETCH(std::optional<int>, addStatus);
        QFETCH(QString, text);
        m_services->store.clear();
        m_services->secrets.addStatus = addStatus;
        m_services->server.enqueueJson(status, status == 200 ? loginReply()
                                                    : QByteArray(R"({"error":"Email ou mot de passe incorrect"})"));
        const auto model = makeModel();
        model->setEmail(QStringLiteral("marie@example.com"));
        model->setPassword(QStringLiteral("secret"));

        awaitTask(model->signIn());

        QCOMPARE(model->signInError(), std::optional(text));
        QCOMPARE(model->phase(), QuickProtectPhase::signIn());
        QCOMPARE(model->session(), std::nullopt);
        // The password is kept after a failure, so the user can retry without typing it again.
        QCOMPARE(model->password(), QStringLiteral("secret"));
        QCOMPARE(model->isSigningIn(), false);
        QCOMPARE(m_services->store.load(), std::nullopt);
    }

    // After a 401 the owner signs in again in the panel and protects at once.
    void testSignInAgainAfterExpiry()
    {
        // An empty "error" text on a 401 still leads to the sign-in screen.
        m_services->server.enqueueJson(401, R"({"error":""})");
        const auto model = makeModel();
        model->setRecipient(QStringLiteral("Jean"));
        awaitTask(model->protect());
        QCOMPARE(model->phase(), QuickProtectPhase::signIn());

        m_services->server.enqueueJson(200, loginReply());
        model->setEmail(QStringLiteral("marie@example.com"));
        model->setPassword(QStringLiteral("secret"));
        awaitTask(model->signIn());
        QCOMPARE(model->phase(), QuickProtectPhase::form());
        QCOMPARE(model->signInError(), std::nullopt);

        enqueueGoodRun();
        awaitTask(model->protect());
        QCOMPARE(model->phase().kind(), QuickProtectPhase::Case::done);
        // The last request, share, uses the token from the new login, not the expired one.
        QCOMPARE(m_services->server.requests().last().header("Authorization"), QByteArray("Bearer fresh-token"));
    }
};

// No widgets are needed here, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestQuickProtectModel)
#include "TestQuickProtectModel.moc"
