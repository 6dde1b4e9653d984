/*
 * Tests the sign-in screen against an application model whose fake server comes from a test
 * fixture, and drives it through child widgets found by object name. init builds a fresh fixture,
 * model and view before each test, and cleanup destroys them in reverse order. The helpers fill
 * the three fields. showAnswerThenError runs a password reset and then a refused sign-in, answered
 * from two replies queued in order. The tests cover when the form can be sent, the trimming of
 * sent values, inline error and info labels, mode switches and their animation, layout at fixed
 * sizes, focus and tab order, and the service-page links.
 */
#include "app/ui/SignInView.h"

#include "app/ui/ServicePages.h"
#include "app/ui/SymbolLabel.h"
#include "platform/SystemColors.h"

#include "AppTestFixture.h"
#include "ManualAnimationDriver.h"
#include "UrlRecorder.h"
#include "WrappedLabels.h"

#include <QApplication>
#include <QDesktopServices>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

// Registers Mode as a metatype so it can serve as a column type in the data-driven tests through
// QTest::addColumn and QFETCH.
Q_DECLARE_METATYPE(SignInView::Mode)

class TestSignInView : public QObject {
    Q_OBJECT

    std::unique_ptr<AppTestFixture> fixture;
    // Built by the fixture in init, so it lives only as long as the fixture that produced it.
    std::unique_ptr<AppModel> model;
    // Constructed over *model, so it must be destroyed before the model; cleanup resets it first
    // for that reason.
    std::unique_ptr<SignInView> view;

    // Looks up the view's line edit with this object name; the button and label helpers below do
    // the same for their own types.
    QLineEdit* field(const char* name) const {
        return child<QLineEdit>(view.get(), QString::fromLatin1(name));
    }
    QPushButton* button(const char* name) const {
        return child<QPushButton>(view.get(), QString::fromLatin1(name));
    }
    SymbolLabel* label(const char* name) const {
        return child<SymbolLabel>(view.get(), QString::fromLatin1(name));
    }

    // Sets all three fields whatever the mode, including the name field that sign-in hides, so the
    // enabling rows can check that a name alone counts for nothing there.
    void fill(const QString& name, const QString& email, const QString& password) {
        field("nameField")->setText(name);
        field("emailField")->setText(email);
        field("passwordField")->setText(password);
    }

    // Asks for a password reset answered by answer, then signs in to a refusal with status
    // and message: the screen then shows the answer and the error together.
    void showAnswerThenError(const QByteArray& answer, int status, const QString& error) {
        // The replies are queued in the order the requests go out: the first answers the reset,
        // the second the sign-in.
        fixture->server->enqueueJson(200, answer);
        fixture->server->enqueueJson(status, AppTestFixture::errorJson(error));
        fill(QStringLiteral("Alice"), QStringLiteral("alice@exemple.fr"), QStringLiteral("x"));
        QTest::mouseClick(button("forgotPasswordButton"), Qt::LeftButton);
        // The test waits for the reset's answer and then for the view to become idle, so the
        // sign-in click starts from a view that is not working.
        QTRY_VERIFY(view->info());
        QTRY_VERIFY(!view->isWorking());
        QTest::mouseClick(button("submitButton"), Qt::LeftButton);
        QTRY_VERIFY(view->error());
        QTRY_VERIFY(!view->isWorking());
    }

private Q_SLOTS:
    // Runs once before any test; the session is reached through a static accessor, so the setting
    // holds for every test in this class.
    void initTestCase() { APIClient::urlSession().setConnectivity(nullptr); }

    // Runs before each test. The fixture comes first because the model is made from it, then the
    // view over the model; showing the view lets the isVisible checks reflect the layout.
    void init() {
        fixture = std::make_unique<AppTestFixture>();
        model = fixture->makeModel();
        view = std::make_unique<SignInView>(*model);
        view->show();
    }

    // Tears down in the reverse order of init, so no object outlives what it was built on.
    void cleanup() {
        view.reset();
        model.reset();
        fixture.reset();
    }

    // modeFromText matches the exact shown text only: "connexion" in lower case gives nullopt. The
    // selector's tab 0 is sign-in and tab 1 is account creation.
    void testModeTexts() {
        QCOMPARE(SignInView::modeText(SignInView::Mode::signIn), QStringLiteral("Connexion"));
        QCOMPARE(SignInView::modeFromText(QStringLiteral("Créer un compte")),
                 std::optional(SignInView::Mode::registerAccount));
        QCOMPARE(SignInView::modeFromText(QStringLiteral("connexion")), std::nullopt);
        auto* selector = child<QTabBar>(view.get(), QStringLiteral("modeSelector"));
        QCOMPARE(selector->tabText(0), QStringLiteral("Connexion"));
        QCOMPARE(selector->tabText(1), QStringLiteral("Créer un compte"));
    }

    // Each row sets a mode and the three fields and states whether the form may be sent. The same
    // rows also check the button and the Return key.
    void testEnabling_data() {
        QTest::addColumn<SignInView::Mode>("mode");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("valid");

        const auto signIn = SignInView::Mode::signIn;
        const auto create = SignInView::Mode::registerAccount;
        const QString mail = QStringLiteral("a@b.fr");
        // "é" written as e + combining accent: two code points, one character.
        const QString accented = QStringLiteral("e\u0301");
        // Sign-in only needs a non-empty e-mail and password; one password character is enough.
        QTest::newRow("sign-in, one character")
            << signIn << QString() << mail << QStringLiteral("x") << true;
        QTest::newRow("sign-in, no password") << signIn << QString() << mail << QString() << false;
        QTest::newRow("sign-in, no e-mail")
            << signIn << QString() << QString() << QStringLiteral("x") << false;
        // Three spaces still count as a filled e-mail for enabling, although the reset test shows
        // that a blank e-mail is refused once the request is made.
        QTest::newRow("sign-in, blank e-mail")
            << signIn << QString() << QStringLiteral("   ") << QStringLiteral("x") << true;
        // A name cannot stand in for the missing e-mail in sign-in mode.
        QTest::newRow("sign-in ignores the name")
            << signIn << QStringLiteral("Alice") << QString() << QStringLiteral("x") << false;
        // Creating an account needs at least 8 password characters: 7 keeps the button off and 8
        // turns it on.
        QTest::newRow("create, 7 characters")
            << create << QStringLiteral("Alice") << mail << QStringLiteral("1234567") << false;
        QTest::newRow("create, 8 characters")
            << create << QStringLiteral("Alice") << mail << QStringLiteral("12345678") << true;
        QTest::newRow("create, no name")
            << create << QString() << mail << QStringLiteral("12345678") << false;
        QTest::newRow("create, 8 accented characters")
            << create << QStringLiteral("Alice") << mail << accented.repeated(8) << true;
        QTest::newRow("create, 7 accented characters in 14 code points")
            << create << QStringLiteral("Alice") << mail << accented.repeated(7) << false;
    }

    void testEnabling() {
        QFETCH(SignInView::Mode, mode);
        QFETCH(QString, name);
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(bool, valid);
        // Every request gets a 401, so a valid submission ends in a refusal instead of a session
        // and the next row starts signed out.
        fixture->server->setHandler([](const RecordedRequest&) {
            return FakeResponse::json(401, AppTestFixture::errorJson(QStringLiteral("Refusé")));
        });

        view->setMode(mode);
        fill(name, email, password);
        // canSubmit and the button's enabled state must always agree.
        QCOMPARE(view->canSubmit(), valid);
        QCOMPARE(button("submitButton")->isEnabled(), valid);

        // Return in a field submits only a valid form; the request starts at once.
        QTest::keyClick(field("passwordField"), Qt::Key_Return);
        QCOMPARE(view->isWorking(), valid);
        if (valid) {
            // The test waits for the request to reach the server and for the view to go idle
            // before the test ends and cleanup destroys the view.
            QVERIFY(fixture->server->waitForRequests(1));
            QTRY_VERIFY(!view->isWorking());
        }
        // An invalid form sends nothing, even when Return is pressed.
        QCOMPARE(fixture->server->requestCount(), valid ? 1 : 0);
    }

    void testTrimming_data() {
        QTest::addColumn<SignInView::Mode>("mode");
        QTest::addColumn<QByteArray>("path");
        // Each mode posts to its own endpoint; the row checks which one the first request used.
        QTest::newRow("sign-in") << SignInView::Mode::signIn << QByteArray("/api/auth/login");
        QTest::newRow("create") << SignInView::Mode::registerAccount
                                << QByteArray("/api/auth/register");
    }

    void testTrimming() {
        QFETCH(SignInView::Mode, mode);
        QFETCH(QByteArray, path);
        // The queued reply answers the sign-in or registration request; later requests fall
        // through to the handler below.
        fixture->server->enqueueJson(200, AppTestFixture::authJson());
        // What the post-sign-in load asks for.
        fixture->server->setHandler(
            [](const RecordedRequest&) { return FakeResponse::json(200, "[]"); });

        view->setMode(mode);
        // The e-mail is padded with a tab, a no-break space and an em space, so Unicode
        // whitespace, not only ASCII, must be trimmed before sending.
        const QString typedEmail = QStringLiteral(" \t\u00a0alice@exemple.fr\u2003\t ");
        // The password keeps its leading and trailing spaces and tab; the body must carry it
        // exactly as typed.
        const QString password = QStringLiteral("  mot de passe\t ");
        fill(QStringLiteral("\t Alice Martin \u00a0"), typedEmail, password);
        QTest::mouseClick(button("submitButton"), Qt::LeftButton);
        // The model receives a session only after the auth reply; the view then has to finish
        // working before the request is inspected.
        QTRY_VERIFY(model->session().has_value());
        QTRY_VERIFY(!view->isWorking());

        // The first recorded request is the auth one; later ones belong to the post-sign-in load.
        const RecordedRequest sent = fixture->server->requests().first();
        QCOMPARE(sent.path, path);
        const QJsonObject body = AppTestFixture::bodyOf(sent);
        QCOMPARE(body.value(QStringLiteral("email")).toString(),
                 QStringLiteral("alice@exemple.fr"));
        QCOMPARE(body.value(QStringLiteral("password")).toString(), password);
        if (mode == SignInView::Mode::registerAccount)
            QCOMPARE(body.value(QStringLiteral("name")).toString(), QStringLiteral("Alice Martin"));
        // Trimming applies only to what is sent: the field still shows what was typed.
        QCOMPARE(field("emailField")->text(), typedEmail);
        // After a successful sign-in the password field is emptied.
        QVERIFY(field("passwordField")->text().isEmpty());
        QVERIFY(!view->error());
    }

    void testFailureShownInline() {
        // A session stored meanwhile by another deliverable must survive the refusal.
        fixture->store->save(AppTestFixture::alice());
        const QString serverText = QStringLiteral("Identifiants refusés par le serveur");
        // The 401 carries a server message; the view must show it through APIClient::userMessage
        // rather than as raw text.
        fixture->server->enqueueJson(401, AppTestFixture::errorJson(serverText));

        fill(QString(), QStringLiteral("alice@exemple.fr"), QStringLiteral("faux"));
        QTest::mouseClick(button("submitButton"), Qt::LeftButton);
        QTRY_VERIFY(!view->isWorking());

        // The expected text is computed with the same function and status, so the test follows
        // whatever wording that mapping produces.
        const QString expected = APIClient::userMessage(serverText, 401);
        QCOMPARE(view->error(), std::optional(expected));
        // The error label shows the message with a warning-triangle symbol in the system red.
        SymbolLabel* error = label("errorLabel");
        QVERIFY(error->isVisible());
        QCOMPARE(error->text(), expected);
        QCOMPARE(error->symbol(), QStringLiteral("exclamationmark.triangle.fill"));
        QCOMPARE(error->color(), SystemColors::red());
        // A refused password stays in its field, unlike after a success.
        QCOMPARE(field("passwordField")->text(), QStringLiteral("faux"));
        // The refusal stays on the screen: the model gets neither a session nor a global error
        // message.
        QVERIFY(!model->session());
        QVERIFY(!model->errorMessage());
        // The session saved earlier in the store is still there, and exactly one request was made.
        QCOMPARE(fixture->store->load(), std::optional(AppTestFixture::alice()));
        QCOMPARE(fixture->server->requestCount(), 1);
    }

    void testModeSwitchKeepsFieldsAndTexts() {
        auto* selector = child<QTabBar>(view.get(), QStringLiteral("modeSelector"));
        // Switching tabs in the selector changes the view's mode directly.
        selector->setCurrentIndex(1);
        QCOMPARE(view->mode(), SignInView::Mode::registerAccount);
        QVERIFY(field("nameField")->isVisible());
        QCOMPARE(field("passwordField")->placeholderText(),
                 QStringLiteral("Mot de passe (8 caractères minimum)"));
        QCOMPARE(button("submitButton")->text(), QStringLiteral("Créer le compte"));
        // The legal text shows only when creating an account, and the forgot-password button shows
        // only when signing in.
        QVERIFY(child(view.get(), QStringLiteral("legalText"))->isVisible());
        QVERIFY(!button("forgotPasswordButton")->isVisible());

        // An error from the reset rule, then back to sign-in.
        fill(QStringLiteral("Alice"), QString(), QStringLiteral("x"));
        // A blank e-mail fails at once, without a request.
        auto reset = view->requestPasswordReset();
        // The reset rule fails at once, so the error is already set before any event processing.
        QVERIFY(view->error());
        selector->setCurrentIndex(0);
        QCOMPARE(view->mode(), SignInView::Mode::signIn);
        QVERIFY(!field("nameField")->isVisible());
        QCOMPARE(field("passwordField")->placeholderText(), QStringLiteral("Mot de passe"));
        QCOMPARE(button("submitButton")->text(), QStringLiteral("Se connecter"));
        QVERIFY(!child(view.get(), QStringLiteral("legalText"))->isVisible());
        QVERIFY(button("forgotPasswordButton")->isVisible());
        // The error from the reset rule survives the switch back to sign-in.
        QVERIFY(label("errorLabel")->isVisible());

        selector->setCurrentIndex(1);
        // The name typed earlier is still there when the field reappears, even though sign-in hid
        // it.
        QCOMPARE(field("nameField")->text(), QStringLiteral("Alice"));
        QVERIFY(field("nameField")->isVisible());
    }

    void testResetWithBlankEmail() {
        fixture->server->enqueueJson(200, R"({"message":"Un e-mail vous a été envoyé."})");
        field("emailField")->setText(QStringLiteral("alice@exemple.fr"));
        QTest::mouseClick(button("forgotPasswordButton"), Qt::LeftButton);
        // The reset request starts on the click: the view is working at once and the forgot button
        // is disabled until it finishes.
        QVERIFY(view->isWorking());
        QVERIFY(!button("forgotPasswordButton")->isEnabled());
        QTRY_VERIFY(!view->isWorking());
        // The info label shows the server's own message with an envelope symbol.
        QCOMPARE(view->info(), std::optional(QStringLiteral("Un e-mail vous a été envoyé.")));
        QCOMPARE(label("infoLabel")->symbol(), QStringLiteral("envelope"));
        QVERIFY(label("infoLabel")->isVisible());
        const RecordedRequest sent = fixture->server->requests().first();
        QCOMPARE(sent.path, QByteArray("/api/auth/forgot"));
        // The reset request carries no authorization header.
        QVERIFY(!sent.hasHeader("authorization"));

        // A blank e-mail made of spaces and a tab is refused locally.
        field("emailField")->setText(QStringLiteral(" \t "));
        QTest::mouseClick(button("forgotPasswordButton"), Qt::LeftButton);
        QCOMPARE(view->error(),
                 std::optional(QStringLiteral(
                     "Saisissez votre e-mail, puis touchez « Mot de passe oublié ? ».")));
        QVERIFY(label("errorLabel")->isVisible());
        // The new error also clears the earlier info, and its label hides.
        QVERIFY(!view->info());
        QVERIFY(!label("infoLabel")->isVisible());
        QVERIFY(!view->isWorking());
        // The refused second reset added no request to the one already made.
        QCOMPARE(fixture->server->requestCount(), 1);
    }

    void testResetAnswerKeptByFailedSignIn() {
        showAnswerThenError(R"({"message":"Vérifiez votre boîte."})", 400,
                            QStringLiteral("Mauvaise requête"));
        // A later failed sign-in sets the error but keeps the reset answer, so both labels show
        // together.
        QCOMPARE(view->info(), std::optional(QStringLiteral("Vérifiez votre boîte.")));
        QVERIFY(label("infoLabel")->isVisible());
        QVERIFY(label("errorLabel")->isVisible());
    }

    void testResetFailureShown() {
        // A 500 on reset goes to the error through userMessage, and no info is set.
        fixture->server->enqueueJson(
            500, AppTestFixture::errorJson(QStringLiteral("Panne du serveur de courrier")));
        field("emailField")->setText(QStringLiteral("alice@exemple.fr"));
        QTest::mouseClick(button("forgotPasswordButton"), Qt::LeftButton);
        QTRY_VERIFY(!view->isWorking());
        QCOMPARE(view->error(), std::optional(APIClient::userMessage(
                                    QStringLiteral("Panne du serveur de courrier"), 500)));
        QVERIFY(!view->info());
    }

    // The screen as the main window shows it: every wrapped sentence on all of its lines,
    // the legal text with both of its links.
    void testSentencesShowWhole() {
        // The main window's size; both sentences must wrap to more than one line here.
        view->resize(1100, 680);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        showAnswerThenError("{\"message\":\"Si un compte existe pour cette adresse, "
                            "un e-mail vient d'être envoyé.\"}",
                            400,
                            QStringLiteral("Impossible de joindre Quorvelle. Vérifiez votre connexion."));
        QVERIFY(label("infoLabel")->isVisible());
        // QTRY_ is used because the wrapped heights settle over several turns of the event loop;
        // an empty list means no wrapped label is cut off.
        QTRY_COMPARE(clippedWrappedLabels(*view), QStringList());
        // Two lines each at 300 points: the test would not see a clipped second line otherwise.
        for (const char* name : {"errorLabel", "infoLabel"}) {
            QLabel* text = nullptr;
            // The SymbolLabel's text is the last word-wrapping QLabel among its children; text
            // keeps its previous value for children that do not wrap.
            for (QLabel* each : label(name)->findChildren<QLabel*>())
                text = each->wordWrap() ? each : text;
            QVERIFY(text);
            // heightForWidth at the label's current width must reach two line spacings, which
            // proves the sentence needs two lines.
            QVERIFY2(text->heightForWidth(text->width()) >= 2 * text->fontMetrics().lineSpacing(),
                     qPrintable(text->text()));
        }

        // Clearing the e-mail and asking for a reset produces the local error sentence, which must
        // also show whole.
        field("emailField")->clear();
        QTest::mouseClick(button("forgotPasswordButton"), Qt::LeftButton);
        QCOMPARE(label("errorLabel")->text(),
                 QStringLiteral("Saisissez votre e-mail, puis touchez « Mot de passe oublié ? »."));
        QTRY_COMPARE(clippedWrappedLabels(*view), QStringList());

        // In account mode the legal text appears, and it too must be laid out without clipping on
        // at least two lines.
        view->setMode(SignInView::Mode::registerAccount);
        auto* legal = child<QLabel>(view.get(), QStringLiteral("legalText"));
        QTRY_VERIFY(legal->isVisible());
        QTRY_COMPARE(clippedWrappedLabels(*view), QStringList());
        QVERIFY(legal->height() >= 2 * legal->fontMetrics().lineSpacing());
    }

    // At the main window's minimum size, with the reset answer and an error both shown, in
    // either mode: every item keeps the height it needs and none covers another; what does
    // not fit scrolls.
    void testMinimumSizeScrollsRatherThanSquashes_data() {
        QTest::addColumn<SignInView::Mode>("mode");
        QTest::newRow("sign in") << SignInView::Mode::signIn;
        QTest::newRow("create an account") << SignInView::Mode::registerAccount;
    }

    void testMinimumSizeScrollsRatherThanSquashes() {
        QFETCH(SignInView::Mode, mode);
        // The main window's minimum size, where the content no longer fits and must scroll.
        view->resize(820, 500);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        showAnswerThenError("{\"message\":\"Si un compte existe pour cette adresse, "
                            "un e-mail vient d'être envoyé. Pensez à regarder "
                            "dans les courriers indésirables.\"}",
                            400,
                            QStringLiteral("Impossible de joindre Quorvelle. Vérifiez votre connexion."));
        // The mode is set after both messages are shown, so each row checks its own layout with
        // both labels present.
        view->setMode(mode);

        const auto problems = [this] {
            QList<QWidget*> items;
            // findChildren searches recursively; only visible labels, line edits, tab bars and
            // push buttons are judged.
            for (QWidget* widget : view->findChildren<QWidget*>()) {
                if (widget->isVisible() &&
                    (qobject_cast<QLabel*>(widget) || qobject_cast<QLineEdit*>(widget) ||
                     qobject_cast<QTabBar*>(widget) || qobject_cast<QPushButton*>(widget)))
                    items.append(widget);
            }
            QStringList found;
            const auto describe = [](QWidget* widget) {
                const auto* label = qobject_cast<QLabel*>(widget);
                return widget->objectName() + QLatin1Char('/') +
                       (label ? label->text().left(20) : QString());
            };
            for (QWidget* item : items) {
                // The needed height is heightForWidth at the current width when the widget
                // supports it, otherwise its minimumSizeHint height. For example, a label that
                // wraps to two lines at its width needs two lines.
                const int needed = item->hasHeightForWidth() ? item->heightForWidth(item->width())
                                                             : item->minimumSizeHint().height();
                if (item->height() < needed)
                    found.append(QStringLiteral("%1 squashed: %2 < %3")
                                     .arg(describe(item))
                                     .arg(item->height())
                                     .arg(needed));
            }
            // Each pair is compared once (j > i) in view coordinates, since mapTo gives every
            // item's origin relative to the view.
            for (qsizetype i = 0; i < items.size(); ++i) {
                const QRect first(items[i]->mapTo(view.get(), QPoint()), items[i]->size());
                for (qsizetype j = i + 1; j < items.size(); ++j) {
                    const QRect second(items[j]->mapTo(view.get(), QPoint()), items[j]->size());
                    if (first.intersects(second))
                        found.append(QStringLiteral("%1 covers %2")
                                         .arg(describe(items[i]), describe(items[j])));
                }
            }
            return found;
        };
        // The check is retried until the layout has settled; on failure, the message recomputes
        // the problems to list them.
        QTRY_VERIFY2(problems().isEmpty(), qPrintable(problems().join(QStringLiteral("; "))));
        QCOMPARE(clippedWrappedLabels(*view), QStringList());
    }

    // A change of mode moves like a spring of about half a second: the name field comes and
    // goes gradually, fading in as it comes, and the fields below follow; the text under the
    // button changes its height likewise. A field that leaves is gone at once.
    void testModeChangeIsAnimated() {
        // Animation time here advances only through clock.advance; clock.isRunning tells whether
        // an animation is using the clock.
        ManualAnimationDriver clock;
        view->resize(1100, 680);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QLineEdit* name = field("nameField");
        QWidget* selector = child<QTabBar>(view.get(), QStringLiteral("modeSelector"));
        QLineEdit* email = field("emailField");
        auto* legal = child<QLabel>(view.get(), QStringLiteral("legalText"));
        QPushButton* forgot = button("forgotPasswordButton");
        // The y of a widget's top edge in view coordinates, so nested widgets can be compared.
        const auto top = [this](QWidget* widget) { return widget->mapTo(view.get(), QPoint()).y(); };
        // The room above the e-mail field; and, the screen being centred, where it starts,
        // which follows its whole height.
        const auto above = [&] { return top(email) - top(selector); };
        const auto start = [&] { return top(selector); };
        // Strictly between the two bounds, in either order, so a value equal to the start or the
        // end counts as not partway.
        const auto between = [](int value, int first, int second) {
            return value > std::min(first, second) && value < std::max(first, second);
        };
        // Flushes pending layout requests and events so that the geometry read next reflects the
        // latest state.
        const auto laidOut = [] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::processEvents();
        };
        laidOut();
        const int signInAbove = above();
        const int signInStart = start();

        view->setMode(SignInView::Mode::registerAccount);
        // What comes is there at once, transparent; what goes is gone.
        QVERIFY(name->isVisible());
        QVERIFY(legal->isVisible());
        QVERIFY(!forgot->isVisible());
        laidOut();
        // Right after the switch nothing has moved yet: the room above the e-mail field and the
        // screen's start are unchanged.
        QCOMPARE(above(), signInAbove);
        QCOMPARE(start(), signInStart);
        // The fade sits on the name field's parent and starts fully transparent.
        auto* fade = qobject_cast<QGraphicsOpacityEffect*>(name->parentWidget()->graphicsEffect());
        QVERIFY(fade);
        QCOMPARE(fade->opacity(), 0.0);

        // Qt starts the clock of its animations on a later turn of the event loop.
        QTRY_VERIFY(clock.isRunning());
        // 150 ms into a spring of about half a second, both the opacity and the positions must be
        // partway.
        clock.advance(150);
        laidOut();
        const int partwayAbove = above();
        const int partwayStart = start();
        QVERIFY2(fade->opacity() > 0 && fade->opacity() < 1, qPrintable(QString::number(fade->opacity())));

        // A further 1000 ms takes the animation well past its end.
        clock.advance(1000);
        laidOut();
        const int registerAbove = above();
        const int registerStart = start();
        // The final room grows by the name field's height plus 10; with a 30-point field and 40
        // above, it becomes 80.
        QCOMPARE(registerAbove, signInAbove + name->height() + 10);
        // The opacity effect is removed once the fade is over.
        QVERIFY(!name->parentWidget()->graphicsEffect());
        QVERIFY2(between(partwayAbove, signInAbove, registerAbove),
                 qPrintable(QString::number(partwayAbove)));
        QVERIFY2(between(partwayStart, signInStart, registerStart),
                 qPrintable(QString::number(partwayStart)));
        // The test waits for the animation to stop before switching back, so the return trip
        // starts from rest.
        QTRY_VERIFY(!clock.isRunning());

        view->setMode(SignInView::Mode::signIn);
        QVERIFY(!name->isVisible());
        QVERIFY(!legal->isVisible());
        QVERIFY(forgot->isVisible());
        laidOut();
        // Going back, the layout first keeps the account-mode room, then shrinks over the same
        // spring.
        QCOMPARE(above(), registerAbove);
        QTRY_VERIFY(clock.isRunning());
        clock.advance(150);
        laidOut();
        QVERIFY2(between(above(), signInAbove, registerAbove), qPrintable(QString::number(above())));
        QVERIFY2(between(start(), signInStart, registerStart), qPrintable(QString::number(start())));
        clock.advance(1000);
        laidOut();
        QCOMPARE(above(), signInAbove);
        QCOMPARE(start(), signInStart);
    }

    // The main button: accent colours while it can be pressed, the style's dimmed look
    // while it cannot.
    void testDisabledMainButtonLooksDisabled() {
        QPushButton* submit = button("submitButton");
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QVERIFY(!submit->isEnabled());
        // The disabled look is captured while the empty form keeps the button disabled.
        const QImage disabled = submit->grab().toImage();
        fill(QString(), QStringLiteral("alice@exemple.fr"), QStringLiteral("x"));
        QVERIFY(submit->isEnabled());
        const QImage enabled = submit->grab().toImage();
        // Filling the form must change how the button is drawn, not only its enabled flag.
        QVERIFY(disabled != enabled);
        // When enabled, the button's background takes the palette's highlight (accent) colour.
        QCOMPARE(submit->palette().color(QPalette::Active, QPalette::Button),
                 submit->palette().color(QPalette::Active, QPalette::Highlight));
        // The disabled text colour differs from the active one, so the style's dimmed look shows.
        QVERIFY(submit->palette().color(QPalette::Disabled, QPalette::ButtonText) !=
                submit->palette().color(QPalette::Active, QPalette::ButtonText));
    }

    // Shown in the window, the screen is ready for typing the e-mail; the fields are named
    // for screen readers by what they ask for.
    void testEmailFieldHasTheFocus() {
        // The view is parented to a real window, which owns it and deletes it when the window goes
        // out of scope.
        QWidget window;
        auto* screen = new SignInView(*model, &window);
        window.resize(1100, 680);
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // Once the window is active, the e-mail field holds the focus without any click.
        QTRY_COMPARE(QApplication::focusWidget(),
                     child<QLineEdit>(screen, QStringLiteral("emailField")));
        // Typed keys go to the focused widget and land in the e-mail field.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("a@b.fr"));
        QCOMPARE(child<QLineEdit>(screen, QStringLiteral("emailField"))->text(),
                 QStringLiteral("a@b.fr"));

        // Each field's accessible name matches what it asks for.
        QCOMPARE(child<QLineEdit>(screen, QStringLiteral("emailField"))->accessibleName(),
                 QStringLiteral("E-mail"));
        QCOMPARE(child<QLineEdit>(screen, QStringLiteral("nameField"))->accessibleName(),
                 QStringLiteral("Nom"));
        QCOMPARE(child<QLineEdit>(screen, QStringLiteral("passwordField"))->accessibleName(),
                 QStringLiteral("Mot de passe"));
        screen->setMode(SignInView::Mode::registerAccount);
        // In account mode the password's accessible name includes the 8-character rule, like its
        // placeholder.
        QCOMPARE(child<QLineEdit>(screen, QStringLiteral("passwordField"))->accessibleName(),
                 QStringLiteral("Mot de passe (8 caractères minimum)"));
    }

    // Tab visits the screen's controls in reading order, each once, and only what shows
    // the focus: no frame around the whole screen, and a text link takes the focus with its
    // link marked, so that the links of one text are each one stop.
    void testTabVisitsTheControlsInOrder_data() {
        // Each list starts from the e-mail field and gives the stop after each Tab press, ending
        // back on the e-mail field. Hidden widgets never appear, and a text with two links counts
        // as two stops.
        QTest::addColumn<SignInView::Mode>("mode");
        QTest::addColumn<QStringList>("forward");
        QTest::newRow("sign in") << SignInView::Mode::signIn
                                 << QStringList{u"passwordField"_s,
                                                u"submitButton"_s,
                                                u"forgotPasswordButton"_s,
                                                u"privacyLink: Confidentialité"_s,
                                                u"helpLink: Assistance"_s,
                                                u"modeSelector"_s,
                                                u"emailField"_s};
        QTest::newRow("create an account")
            << SignInView::Mode::registerAccount
            << QStringList{u"passwordField"_s,
                           u"submitButton"_s,
                           u"legalText: conditions d'utilisation"_s,
                           u"legalText: politique de confidentialité"_s,
                           u"modeSelector"_s,
                           u"nameField"_s,
                           u"emailField"_s};
    }

    void testTabVisitsTheControlsInOrder() {
        QFETCH(SignInView::Mode, mode);
        QFETCH(QStringList, forward);
        QWidget window;
        auto* screen = new SignInView(*model, &window);
        // The view fills the window with no margins, so the window adds no focus stops of its own.
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(screen);
        screen->setMode(mode);
        // Every button enabled, so that each is a stop.
        child<QLineEdit>(screen, u"nameField"_s)->setText(u"Alice"_s);
        child<QLineEdit>(screen, u"emailField"_s)->setText(u"alice@exemple.fr"_s);
        child<QLineEdit>(screen, u"passwordField"_s)->setText(u"motdepasse"_s);
        window.resize(1100, 680);
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // The starting point for both walks is the e-mail field's focus.
        QTRY_COMPARE(QApplication::focusWidget(), child<QLineEdit>(screen, u"emailField"_s));

        // What has the focus, with the marked link of a text.
        const auto focused = [] {
            QWidget* widget = QApplication::focusWidget();
            if (!widget)
                return u"(none)"_s;
            QString shown = widget->objectName();
            if (!widget->isVisible())
                shown += u" (hidden)"_s;
            // For a label that holds focus on a link, selectedText gives that link's text, so each
            // link can be told apart.
            if (auto* label = qobject_cast<QLabel*>(widget))
                shown += u": "_s + label->selectedText();
            return shown;
        };
        QStringList visited;
        for (qsizetype press = 0; press < forward.size(); ++press) {
            // Tab goes to whatever holds focus now, so each press continues from the previous
            // stop.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited.append(focused());
        }
        QCOMPARE(visited, forward);

        // Backwards, the same stops in the reverse order.
        QStringList backward = forward;
        // Reversing, dropping the first entry and appending the last: [p, s, …, m, e] becomes [m,
        // …, s, p, e], so from the e-mail field Shift+Tab reaches the mode selector first and the
        // cycle ends on the e-mail field again.
        std::reverse(backward.begin(), backward.end());
        backward.removeFirst();
        backward.append(forward.last());
        visited.clear();
        for (qsizetype press = 0; press < backward.size(); ++press) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            visited.append(focused());
        }
        QCOMPARE(visited, backward);
    }

    // The page name is appended as a last path segment, whether the base has no path, a path, or a
    // path ending in a slash. No double slash may appear.
    void testServicePageURL_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("expected");
        QTest::newRow("host only") << "https://quorvelle.app"
                                   << "https://quorvelle.app/assistance";
        QTest::newRow("path") << "https://h.fr/service"
                              << "https://h.fr/service/assistance";
        QTest::newRow("path with slash") << "https://h.fr/service/"
                                         << "https://h.fr/service/assistance";
    }

    void testServicePageURL() {
        QFETCH(QString, base);
        QFETCH(QString, expected);
        QCOMPARE(servicePageURL(QUrl(base), QStringLiteral("assistance")), QUrl(expected));
    }

    void testLinksOpenThePages() {
        UrlRecorder recorder;
        // Routes QDesktopServices::openUrl for http to the recorder's open slot, so activating a
        // link records the URL instead of opening a browser.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder, "open");
        const QUrl base = fixture->server->baseUrl();
        // Both sign-in links are checked: each must show and carry the service page for its name
        // in its text.
        for (const auto& [name, component] :
             {std::pair{"privacyLink", "confidentialite"}, std::pair{"helpLink", "assistance"}}) {
            auto* link = child<QLabel>(view.get(), QString::fromLatin1(name));
            QVERIFY(link->isVisible());
            const QString href = servicePageURL(base, QString::fromLatin1(component)).toString();
            QVERIFY2(link->text().contains(href), qPrintable(link->text()));
            // Emitting linkActivated stands in for a click and goes through the view's handling of
            // the link.
            Q_EMIT link->linkActivated(href);
        }
        view->setMode(SignInView::Mode::registerAccount);
        auto* legal = child<QLabel>(view.get(), QStringLiteral("legalText"));
        // The legal text starts with two anchors, to the conditions and the privacy page, built
        // from the same base.
        QVERIFY(legal->text().startsWith(
            QStringLiteral("En créant un compte, vous acceptez les <a href=\"") +
            servicePageURL(base, QStringLiteral("conditions")).toString() +
            QStringLiteral("\">conditions d'utilisation</a> et la <a href=\"") +
            servicePageURL(base, QStringLiteral("confidentialite")).toString() +
            QStringLiteral("\">politique de confidentialité</a>.")));
        // The handler is removed before the comparison, so a failure does not leave it installed
        // for later tests.
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        // Only the two emitted links were opened, in emission order; the legal text's links were
        // never activated.
        QCOMPARE(recorder.opened,
                 (QList<QUrl>{servicePageURL(base, QStringLiteral("confidentialite")),
                              servicePageURL(base, QStringLiteral("assistance"))}));
    }
};

// Generates the main function that creates a QApplication and runs every private slot of the test
// object.
QTEST_MAIN(TestSignInView)
#include "TestSignInView.moc"
