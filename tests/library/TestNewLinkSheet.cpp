/*
 * Drives the sheet that creates a share link for one document against the fake server, clipboard
 * and model of a fresh Environment, set up again before every test and every data row. Each test
 * opens a sheet for the document with id "d/1" through openSheet and finds its widgets by object
 * name. It fills them in, clicks create, then checks the requests the server recorded, the sheet's
 * own state and what reached the model and clipboard. Scripted replies are queued before the
 * click, and serveDocuments answers the reload once the queue is empty. cleanup deletes any sheet
 * still open before the Environment it was built from is destroyed.
 */
#include "library/NewLinkSheet.h"

#include "DocumentScreenFixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

using namespace DocumentScreenFixture;

// env is replaced by init before each test function and each data row, so no queued reply,
// recorded request or clipboard operation carries over from one case to the next.
class TestNewLinkSheet : public QObject {
    Q_OBJECT

    std::unique_ptr<Environment> env;

    // Returns a QPointer so tests can see the sheet being deleted: once it closes on success or
    // Escape, the guarded pointer reads as null, which QTRY_VERIFY(!sheet) waits for. The sheet
    // has no parent, so it is either deleted by its own closing or deleted by cleanup.
    QPointer<NewLinkSheet> openSheet(const QString& name = QStringLiteral("Contrat.pdf"))
    {
        auto* sheet = new NewLinkSheet(*env->model, env->clipboard,
                                       decode<DocumentItem>(document(QStringLiteral("d/1"), name)));
        sheet->open();
        return sheet;
    }

    // Widgets are looked up by object name, so renaming one in NewLinkSheet makes these lookups
    // return null instead of failing a comparison.
    static QPushButton* createButton(NewLinkSheet* sheet)
    {
        return sheet->findChild<QPushButton*>(QStringLiteral("createButton"));
    }

    static QString errorText(NewLinkSheet* sheet)
    {
        auto* label = sheet->findChild<QLabel*>(QStringLiteral("error"));
        // Only a label visible within the sheet counts, so hidden text, whatever it holds, reads
        // as no error and the check matches what the user sees.
        return label->isVisibleTo(sheet) ? label->text() : QString();
    }

    // The server's answers once the scripted queue is empty: the document list.
    void serveDocuments()
    {
        // Every request that no queued reply answers gets a one-element document list, so after a
        // reload the model holds exactly one document.
        env->server.setHandler([](const RecordedRequest&) {
            return FakeResponse::json(200, "[" + toJson(document(QStringLiteral("d/1"), QStringLiteral("Contrat.pdf"))) + "]");
        });
    }

private Q_SLOTS:
    void initTestCase() { prepareProcess(); }
    void init() { env = std::make_unique<Environment>(); }
    void cleanup()
    {
        // Sheets are top-level windows not owned by the test; deleting any left open before
        // env.reset keeps them from outliving the model and clipboard passed to their constructor.
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (qobject_cast<NewLinkSheet*>(window))
                delete window;
        }
        env.reset();
    }

    void testInitialForm()
    {
        const QPointer<NewLinkSheet> sheet = openSheet();
        QCOMPARE(sheet->findChild<QLabel*>(QStringLiteral("title"))->text(), QStringLiteral("Nouveau lien pour « Contrat.pdf »"));
        QCOMPARE(sheet->findChild<QLineEdit*>(QStringLiteral("recipient"))->placeholderText(), QStringLiteral("Nom ou e-mail"));
        // Defaults: limit off with the stepper at 5 but hidden, app-only off, no expiry, and
        // create disabled because the recipient is empty.
        QVERIFY(!sheet->limitViews());
        QCOMPARE(sheet->maxViews(), 5);
        QVERIFY(!sheet->findChild<QSpinBox*>(QStringLiteral("maxViews"))->isVisibleTo(sheet));
        QVERIFY(!sheet->appOnly());
        QCOMPARE(sheet->expiry(), LinkExpiry::never);
        auto* expiry = sheet->findChild<QComboBox*>(QStringLiteral("expiry"));
        QStringList labels;
        for (int i = 0; i < expiry->count(); ++i)
            labels.append(expiry->itemText(i));
        QCOMPARE(labels, QStringList({QStringLiteral("Jamais"), QStringLiteral("Dans 1 heure"), QStringLiteral("Dans 24 heures"),
                                      QStringLiteral("Dans 7 jours"), QStringLiteral("Dans 30 jours")}));
        QVERIFY(!createButton(sheet)->isEnabled());
        QVERIFY(errorText(sheet).isEmpty());

        // Checking the limit box shows the stepper, and its label follows the value. The stepper
        // clamps to 1..100: setting 0 gives 1 and 101 gives 100.
        auto* stepper = sheet->findChild<QSpinBox*>(QStringLiteral("maxViews"));
        sheet->findChild<QCheckBox*>(QStringLiteral("limitViews"))->setChecked(true);
        QVERIFY(stepper->isVisibleTo(sheet));
        QCOMPARE(sheet->findChild<QLabel*>(QStringLiteral("maxViewsLabel"))->text(), QStringLiteral("Ouvertures maximum : 5"));
        stepper->setValue(0);
        QCOMPARE(stepper->value(), 1);
        stepper->setValue(101);
        QCOMPARE(stepper->value(), 100);
        QCOMPARE(sheet->findChild<QLabel*>(QStringLiteral("maxViewsLabel"))->text(), QStringLiteral("Ouvertures maximum : 100"));
    }

    void testCanCreate_data()
    {
        // By these rows the recipient needs at least two letters or digits, accented or not;
        // spaces, line breaks and punctuation do not count, so "  a  " and "@.-_" stay disabled.
        QTest::addColumn<QString>("recipient");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("one letter among spaces") << QStringLiteral("  a  ") << false;
        QTest::newRow("two letters") << QStringLiteral("ab") << true;
        QTest::newRow("letter and digit with a line break") << QStringLiteral("\né1 ") << true;
        QTest::newRow("punctuation") << QStringLiteral("@.-_") << false;
    }

    // The button's enabled state must agree with canCreate for every row.
    void testCanCreate()
    {
        QFETCH(QString, recipient);
        QFETCH(bool, enabled);
        const QPointer<NewLinkSheet> sheet = openSheet();
        sheet->findChild<QLineEdit*>(QStringLiteral("recipient"))->setText(recipient);
        QCOMPARE(sheet->canCreate(), enabled);
        QCOMPARE(createButton(sheet)->isEnabled(), enabled);
    }

    void testRequestBody_data()
    {
        // A positive limit means the box is checked with that count; a negative one sets the count
        // and then unchecks the box, which checks that a count left in the stepper is not sent.
        QTest::addColumn<int>("limit"); // 0: the limit is off
        QTest::addColumn<int>("expiryIndex");
        QTest::addColumn<bool>("appOnly");
        QTest::addColumn<QJsonObject>("body");
        const QString name = QStringLiteral("Alice Martin");
        // Expiry indexes follow the combo's order: 0 is "Jamais" and sends no expiresInHours, 1
        // sends 1, and 3 ("Dans 7 jours") sends 7 × 24 = 168. maxViews appears only while the
        // limit is on.
        QTest::newRow("no limit, never")
            << 0 << 0 << false
            << QJsonObject{{QStringLiteral("watermarkText"), name}, {QStringLiteral("appOnly"), false}};
        QTest::newRow("limit 12, a week, app only")
            << 12 << 3 << true
            << QJsonObject{{QStringLiteral("watermarkText"), name},
                           {QStringLiteral("appOnly"), true},
                           {QStringLiteral("maxViews"), 12},
                           {QStringLiteral("expiresInHours"), 168}};
        QTest::newRow("limit off after 12, an hour")
            << -12 << 1 << false
            << QJsonObject{{QStringLiteral("watermarkText"), name},
                           {QStringLiteral("appOnly"), false},
                           {QStringLiteral("expiresInHours"), 1}};
    }

    void testRequestBody()
    {
        QFETCH(int, limit);
        QFETCH(int, expiryIndex);
        QFETCH(bool, appOnly);
        QFETCH(QJsonObject, body);
        // The queued reply answers the POST that creates the link; the reload that follows falls
        // through to serveDocuments.
        env->server.enqueueJson(200, R"({"shareId":"s1","token":"tk","url":"ailleurs"})");
        serveDocuments();
        const QPointer<NewLinkSheet> sheet = openSheet();
        // Whitespace and line breaks around the name are expected to be trimmed, since the body
        // carries "Alice Martin" as watermarkText.
        sheet->findChild<QLineEdit*>(QStringLiteral("recipient"))->setText(QStringLiteral(" \n Alice Martin\t\n"));
        auto* limitViews = sheet->findChild<QCheckBox*>(QStringLiteral("limitViews"));
        limitViews->setChecked(limit != 0);
        // A limit of 0 leaves the default 5; std::abs turns the -12 row into 12 before the box is
        // unchecked below.
        sheet->findChild<QSpinBox*>(QStringLiteral("maxViews"))->setValue(std::abs(limit == 0 ? 5 : limit));
        if (limit < 0)
            limitViews->setChecked(false);
        sheet->findChild<QComboBox*>(QStringLiteral("expiry"))->setCurrentIndex(expiryIndex);
        sheet->findChild<QCheckBox*>(QStringLiteral("appOnly"))->setChecked(appOnly);

        QTest::mouseClick(createButton(sheet), Qt::LeftButton);
        // Checked straight after the click, before the event loop handles the reply: the sheet is
        // working and create is disabled, so a second click cannot send a second request.
        QVERIFY(sheet->isWorking());
        QVERIFY(!createButton(sheet)->isEnabled());
        QTRY_VERIFY(!sheet); // closed and deleted on success
        const QList<RecordedRequest> requests = env->server.requests();
        // Creation comes first, then the document reload. The id "d/1" is percent-encoded as d%2F1
        // in the path, and the owner's bearer token is sent.
        QCOMPARE(requestLines(requests), QByteArrayList({"POST /api/documents/d%2F1/share", "GET /api/documents"}));
        QCOMPARE(requests.first().header("authorization"), QByteArray("Bearer tok-owner"));
        QCOMPARE(QJsonDocument::fromJson(requests.first().body).object(), body);
    }

    void testSuccessReloadsThenCopiesTheLinkBuiltFromTheToken()
    {
        env->server.enqueueJson(200, R"({"shareId":"s1","token":"tk","url":"ailleurs"})");
        serveDocuments();
        int requestsWhenCopied = -1;
        // onWrite records how many requests had reached the server at the moment of the clipboard
        // write, which gives the order of reload and copy.
        env->clipboard.onWrite = [&] { requestsWhenCopied = env->server.requestCount(); };
        const QPointer<NewLinkSheet> sheet = openSheet();
        sheet->findChild<QLineEdit*>(QStringLiteral("recipient"))->setText(QStringLiteral("Alice"));
        QTest::mouseClick(createButton(sheet), Qt::LeftButton);
        QTRY_VERIFY(!sheet);

        // The copied address is the server's base URL plus "/v/" plus the token; the reply's "url"
        // field, "ailleurs", is not used.
        const QString address = env->server.baseUrl().toString() + QStringLiteral("/v/tk");
        QCOMPARE(env->clipboard.operations, QStringList({QStringLiteral("clear"), QStringLiteral("setText:") + address}));
        // 2 means the POST and the document reload had both been made before the link was written
        // to the clipboard.
        QCOMPARE(requestsWhenCopied, 2); // the document reload came first
        QCOMPARE(env->model->documents().size(), 1);
        QCOMPARE(env->model->toast(), std::optional<QString>(QStringLiteral("Lien copié dans le presse-papiers")));
    }

    void testFailureShownInline_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        // The third row has status 200, but the reply lacks token and url, so it fails to decode
        // and must surface as an inline error too.
        QTest::newRow("400 with the server's text") << 400 << QByteArray(R"({"error":"Quota de liens atteint"})");
        QTest::newRow("401") << 401 << QByteArray(R"({"error":"Unauthorized"})");
        QTest::newRow("reply that does not decode") << 200 << QByteArray(R"({"shareId":"s1"})");
    }

    void testFailureShownInline()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        env->server.enqueueJson(status, reply);
        const QPointer<NewLinkSheet> sheet = openSheet();
        sheet->findChild<QLineEdit*>(QStringLiteral("recipient"))->setText(QStringLiteral("Alice"));
        sheet->findChild<QCheckBox*>(QStringLiteral("appOnly"))->setChecked(true);
        QTest::mouseClick(createButton(sheet), Qt::LeftButton);
        // Waits until the reply has been handled and the sheet has left its working state.
        QTRY_VERIFY(!sheet->isWorking());

        QVERIFY(sheet->error());
        QVERIFY(!sheet->error()->isEmpty());
        QCOMPARE(errorText(sheet), *sheet->error());
        // Only the 400 row's server text is checked word for word; the other rows only need a
        // non-empty message.
        if (status == 400)
            QCOMPARE(*sheet->error(), QStringLiteral("Quota de liens atteint"));
        QVERIFY(sheet->isVisible());
        QVERIFY(createButton(sheet)->isEnabled());
        QCOMPARE(sheet->recipient(), QStringLiteral("Alice"));
        QVERIFY(sheet->appOnly());
        // Nothing else happens: no sign-out, no alert, no reload, no copy.
        QCOMPARE(env->model->session(), std::optional<Session>(owner()));
        QCOMPARE(env->store.load(), std::optional<Session>(owner()));
        QVERIFY(!env->model->errorMessage());
        // Exactly one request: a failed creation triggers no document reload.
        QCOMPARE(env->server.requestCount(), 1);
        QVERIFY(env->clipboard.operations.isEmpty());
    }

    void testSecondAttemptKeepsTheFirstErrorUntilItFails()
    {
        // The first refusal is answered at once; the second is held behind gate until the test
        // sets it to true.
        env->server.enqueueJson(400, R"({"error":"Premier refus"})");
        const auto gate = std::make_shared<std::atomic_bool>(false);
        env->server.enqueue(heldReply(gate, 400, R"({"error":"Second refus"})"));
        const QPointer<NewLinkSheet> sheet = openSheet();
        sheet->findChild<QLineEdit*>(QStringLiteral("recipient"))->setText(QStringLiteral("Alice"));
        QTest::mouseClick(createButton(sheet), Qt::LeftButton);
        QTRY_COMPARE(errorText(sheet), QStringLiteral("Premier refus"));

        QTest::mouseClick(createButton(sheet), Qt::LeftButton);
        // Waiting for two requests makes sure the second attempt is in flight, so the first error
        // is checked while the sheet is still working.
        QVERIFY(env->server.waitForRequests(2));
        QVERIFY(sheet->isWorking());
        QCOMPARE(errorText(sheet), QStringLiteral("Premier refus"));
        *gate = true;
        QTRY_COMPARE(errorText(sheet), QStringLiteral("Second refus"));
        QVERIFY(!sheet->isWorking());
    }

    void testCancelDuringCreationStillFinishesIt()
    {
        // The creation reply is held, so cancel is clicked while the request is pending.
        const auto gate = std::make_shared<std::atomic_bool>(false);
        env->server.enqueue(heldReply(gate, 200, R"({"shareId":"s1","token":"tk","url":"x"})"));
        serveDocuments();
        const QPointer<NewLinkSheet> sheet = openSheet();
        sheet->findChild<QLineEdit*>(QStringLiteral("recipient"))->setText(QStringLiteral("Alice"));
        QTest::mouseClick(createButton(sheet), Qt::LeftButton);
        QVERIFY(env->server.waitForRequests(1));
        auto* cancel = sheet->findChild<QPushButton*>(QStringLiteral("cancelButton"));
        // Cancel stays enabled while working. Closing deletes the sheet, yet once the gate opens
        // the link is still copied and the toast shown, so finishing the creation does not depend
        // on the sheet staying alive.
        QVERIFY(cancel->isEnabled());
        QTest::mouseClick(cancel, Qt::LeftButton);
        QTRY_VERIFY(!sheet);

        *gate = true;
        QTRY_COMPARE(env->clipboard.text, env->server.baseUrl().toString() + QStringLiteral("/v/tk"));
        QCOMPARE(env->model->toast(), std::optional<QString>(QStringLiteral("Lien copié dans le presse-papiers")));
    }

    // 420 wide once on screen, and no field takes the focus by the sheet's doing.
    void testWidthAndNoFocusOnOpening()
    {
        const QPointer<NewLinkSheet> sheet = openSheet();
        QVERIFY(QTest::qWaitForWindowExposed(sheet));
        // The short wait leaves time for layout and any focus change after exposure, before width
        // and focus are read.
        QTest::qWait(50);
        QCOMPARE(sheet->width(), 420);
        QWidget* focus = QApplication::focusWidget();
        // Focus may rest on the sheet itself or nowhere, but never on one of its fields; the
        // message names the focused widget's class.
        QVERIFY2(!focus || focus == sheet, focus ? focus->metaObject()->className() : "");
        QVERIFY(!sheet->findChild<QLineEdit*>(QStringLiteral("recipient"))->hasFocus());
    }

    void testHeightFollowsTheContent_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("titleLines");
        QTest::newRow("short name") << QStringLiteral("Contrat.pdf") << 1;
        QTest::newRow("name for a two-line title")
            << QStringLiteral("Contrat de location meublée signé par les deux parties version finale.pdf") << 2;
    }

    // At 420 wide the sheet is as tall as its rows need: the title's lines, then the
    // stepper row and the error as they appear; no row is squashed below its height.
    void testHeightFollowsTheContent()
    {
        QFETCH(QString, name);
        QFETCH(int, titleLines);
        // A long refusal is queued so the error label has to wrap over several lines when it
        // appears.
        env->server.enqueueJson(400, R"({"error":"Le serveur refuse de créer ce lien pour le moment, réessayez plus tard."})");
        const QPointer<NewLinkSheet> sheet = openSheet(name);
        QVERIFY(QTest::qWaitForWindowExposed(sheet));

        auto* title = sheet->findChild<QLabel*>(QStringLiteral("title"));
        // Returns the first widget that is shorter than it needs or whose bottom falls below the
        // sheet, as "name height/needed". For height-for-width widgets the need is computed at
        // their current width, otherwise from sizeHint. An empty string means every visible row
        // fits.
        const auto firstSquashed = [&]() -> QString {
            if (sheet->width() != 420)
                return QStringLiteral("sheet width ") + QString::number(sheet->width());
            if (title->height() < title->heightForWidth(title->width()))
                return QStringLiteral("title");
            for (const char* name : {"recipient", "limitViews", "maxViewsLabel", "maxViews", "expiry", "appOnly",
                                     "error", "cancelButton", "createButton"}) {
                auto* widget = sheet->findChild<QWidget*>(QString::fromLatin1(name));
                if (!widget->isVisibleTo(sheet))
                    continue;
                const int needed = widget->hasHeightForWidth() ? widget->heightForWidth(widget->width())
                                                               : widget->sizeHint().height();
                const int bottom = widget->mapTo(sheet, QPoint(0, widget->height())).y();
                if (widget->height() < needed || bottom > sheet->height())
                    return QString::fromLatin1(name) + u' ' + QString::number(widget->height()) + u'/'
                        + QString::number(needed);
            }
            return QString();
        };
        QTRY_COMPARE(firstSquashed(), QString());
        // A title of N lines needs (N-1) line spacings plus one font height; for 2 lines that is
        // one lineSpacing plus height. This confirms the long name wraps to exactly two lines at
        // 420 wide.
        QCOMPARE(title->heightForWidth(title->width()),
                 (titleLines - 1) * title->fontMetrics().lineSpacing() + title->fontMetrics().height());

        const int before = sheet->height();
        sheet->findChild<QCheckBox*>(QStringLiteral("limitViews"))->setChecked(true);
        QTRY_COMPARE(firstSquashed(), QString());
        // Showing the stepper row must make the sheet taller, not squeeze the other rows.
        QVERIFY(sheet->height() > before);

        sheet->findChild<QLineEdit*>(QStringLiteral("recipient"))->setText(QStringLiteral("Alice"));
        QTest::mouseClick(createButton(sheet), Qt::LeftButton);
        // The failed creation reveals the wrapped error, and the sheet must grow to hold it.
        QTRY_VERIFY(!errorText(sheet).isEmpty());
        QTRY_COMPARE(firstSquashed(), QString());

        // Without the stepper the sheet takes its smaller height again.
        const int withStepper = sheet->height();
        sheet->findChild<QCheckBox*>(QStringLiteral("limitViews"))->setChecked(false);
        // Unchecking the limit hides the stepper, and the sheet shrinks back while every row still
        // fits.
        QTRY_VERIFY(sheet->height() < withStepper);
        QCOMPARE(firstSquashed(), QString());
    }

    void testEscapeCloses()
    {
        const QPointer<NewLinkSheet> sheet = openSheet();
        // Escape closes and deletes the sheet without sending any request.
        QTest::keyClick(sheet, Qt::Key_Escape);
        QTRY_VERIFY(!sheet);
        QCOMPARE(env->server.requestCount(), 0);
    }
};

QTEST_MAIN(TestNewLinkSheet)
#include "TestNewLinkSheet.moc"
