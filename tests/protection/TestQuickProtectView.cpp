/*
 * Drives QuickProtectView on real widgets shown in an active window, over a QuickProtectModel
 * connected to the fixture's scripted server. Tests find widgets by object name, type with key
 * events, and press buttons or Return and Escape. They then read back the model, the clipboard,
 * the server's recorded requests and focus. Finish callbacks collect into m_finished, which init
 * empties, so a test can count how often the panel asked to close and with which result.
 */
#include "protection/QuickProtectView.h"

#include "core/LinkExpiry.h"
#include "protection/MiddleElidedLabel.h"

#include "AwaitTask.h"
#include "ServiceFixture.h"
#include "WrappedLabels.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace {

// The model's text after a 401; the sign-in error label must show it unchanged.
const QString expiredText = QStringLiteral("Votre session a expiré. Reconnectez-vous.");

} // namespace

// The quick-protect panel on real widgets (offscreen), over a real model talking to the
// scripted loopback server.
class TestQuickProtectView : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ServiceFixture> m_services;
    QString m_pdfPath;
    // Every result passed to the finish callback, in order; nullopt for a close without a result.
    QList<std::optional<ProtectionResult>> m_finished;

    // Stores or clears sampleSession before creating the model, since the model reads the store
    // when it is created; preview feeds the header's thumbnail and detail line.
    std::shared_ptr<QuickProtectModel> makeModel(bool signedIn, FilePreview preview = {},
                                                 std::optional<QString> name = QStringLiteral("Contrat"))
    {
        if (signedIn)
            m_services->store.save(sampleSession());
        else
            m_services->store.clear();
        auto model = QuickProtectModel::create(QUrl::fromLocalFile(m_pdfPath), std::move(name),
                                               {m_services->store, m_services->clipboard,
                                                m_services->server.baseUrl()},
                                               std::move(preview));
        return model;
    }

    void recordFinish(QuickProtectModel& model)
    {
        // Appends each reported result; tests compare the list's length with the number of
        // expected closes.
        model.setOnFinish([this](const std::optional<ProtectionResult>& result) { m_finished.append(result); });
    }

    // A view in an active window, so that focus and keys behave as on a desktop.
    std::unique_ptr<QuickProtectView> showView(std::shared_ptr<QuickProtectModel> model)
    {
        // The view shares ownership of the model and gets the clipboard, which its share menu uses
        // to copy the link again.
        auto view = std::make_unique<QuickProtectView>(std::move(model), m_services->clipboard);
        view->show();
        view->activateWindow();
        // Only warns; the test goes on, and checks that depend on focus or keys may then fail.
        if (!QTest::qWaitForWindowActive(view.get()))
            qWarning("the panel did not become active");
        return view;
    }

    template <typename T = QWidget>
    static T* child(QWidget& view, const QString& name)
    {
        // Searches all descendants by object name and returns nullptr when no widget matches,
        // which some tests check on purpose.
        return view.findChild<T*>(name);
    }

    static QWidget* focused() { return QApplication::focusWidget(); }

    // Select-all and Backspace clear any earlier text, so the field ends with exactly the typed
    // text and the model sees it through real edits.
    static void type(QLineEdit* field, const QString& text)
    {
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }

    // The four replies of a good protect run.
    void enqueueGoodRun()
    {
        // Plain ids here; escaping is covered by the model tests.
        m_services->server.enqueueJson(200, R"({"id":"slot1","uploadUrl":"/upload/abc"})");
        m_services->server.enqueue(FakeResponse::json(200, "{}"));
        m_services->server.enqueueJson(200, R"({"id":"doc1","name":"Contrat.pdf","pageCount":1})");
        m_services->server.enqueueJson(200, R"({"shareId":"s1","token":"tok-XYZ","url":"x"})");
    }

private Q_SLOTS:
    void init()
    {
        // Signed in or not is up to each test, through makeModel.
        m_services = std::make_unique<ServiceFixture>(std::nullopt);
        QVERIFY(m_services->dir.isValid());
        m_finished.clear();
        m_pdfPath = m_services->dir.filePath(QStringLiteral("staged.pdf"));
        QFile file(m_pdfPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Staged PDF of 3016 bytes, small enough to stay under the size limit.
        file.write(QByteArray("%PDF-1.4\n") + QByteArray(3000, 'p') + QByteArray("\n%%EOF\n"));
    }

    void cleanup()
    {
        m_services.reset();
    }

    void testHeader()
    {
        // Blank page image used as the preview thumbnail.
        QImage page(30, 40, QImage::Format_RGB32);
        page.fill(Qt::white);
        auto withPreview = showView(makeModel(true, FilePreview{QVariant(page), QStringLiteral("2 pages · 4 ko")}));
        QCOMPARE(child<MiddleElidedLabel>(*withPreview, QStringLiteral("fileName"))->text(), QStringLiteral("Contrat.pdf"));
        QCOMPARE(child<QLabel>(*withPreview, QStringLiteral("detail"))->text(), QStringLiteral("2 pages · 4 ko"));
        auto* slot = child<QLabel>(*withPreview, QStringLiteral("thumbnail"));
        // The thumbnail slot is a fixed 44×52, and the panel is 420 wide.
        QCOMPARE(slot->size(), QSize(44, 52));
        // With a preview image the slot has no symbol name set.
        QCOMPARE(slot->property("symbol").toString(), QString());
        QCOMPARE(withPreview->width(), 420);

        auto bare = showView(makeModel(true));
        // Without a preview the slot shows a drawn symbol, so its pixmap is not null.
        QCOMPARE(child<QLabel>(*bare, QStringLiteral("thumbnail"))->property("symbol").toString(),
                 QStringLiteral("doc.richtext"));
        QVERIFY(!child<QLabel>(*bare, QStringLiteral("thumbnail"))->pixmap().isNull());
        // Without detail text, no detail label is created at all.
        QCOMPARE(child<QLabel>(*bare, QStringLiteral("detail")), nullptr);
    }

    void testLongFileNameIsCutInTheMiddle_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        // 200 filler characters force the name past two lines, so it is cut in the middle; the
        // start and end parts of the name must both stay visible.
        QTest::newRow("words") << QStringLiteral("Rapport annuel ") + QString(200, QLatin1Char('x')) + QStringLiteral(" fin")
                               << QStringLiteral("Rapport annuel") << QStringLiteral(" fin.pdf");
        QTest::newRow("no spaces") << QStringLiteral("Rapport_annuel_") + QString(200, QLatin1Char('x'))
                                          + QStringLiteral("_fin")
                                   << QStringLiteral("Rapport_annuel_") << QStringLiteral("_fin.pdf");
    }

    void testLongFileNameIsCutInTheMiddle()
    {
        QFETCH(QString, name);
        QFETCH(QString, start);
        QFETCH(QString, end);
        auto view = showView(makeModel(true, {}, name));
        auto* label = child<MiddleElidedLabel>(*view, QStringLiteral("fileName"));
        QVERIFY(label->isElided());
        QVERIFY(label->text().startsWith(start));
        QVERIFY(label->text().endsWith(end));
        // U+2026, the ellipsis, marks where the name was cut.
        QVERIFY(label->text().contains(QChar(0x2026)));
        // The full name, with ".pdf", stays available even though the shown text is cut.
        QCOMPARE(label->fullText(), name + QStringLiteral(".pdf"));
        // Both lines on screen, and no third.
        QCOMPARE(MiddleElidedLabel::lineCount(label->text(), label->font(), label->width()), 2);
        // The label is at least as tall as it asks for at its width, and within two line spacings,
        // give or take a pixel or two for rounding.
        QVERIFY(label->height() >= label->heightForWidth(label->width()));
        QVERIFY(label->height() >= 2 * QFontMetrics(label->font()).lineSpacing() - 1);
        QVERIFY(label->height() <= 2 * QFontMetrics(label->font()).lineSpacing() + 2);
    }

    // Each screen in its panel (as high as the view asks at its width): every sentence on
    // all of its lines, every button wider than its text with room on both sides, and the
    // fields named for screen readers.
    void testScreensShowTheirTextsWhole_data()
    {
        // Long enough to need several lines in the panel, for the error and failure screens.
        const QString longText = QStringLiteral("Impossible de joindre Quorvelle. Vérifiez votre connexion, puis "
                                                "réessayez dans quelques instants.");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<std::optional<QString>>("signInError");
        QTest::addColumn<QString>("failure");
        QTest::newRow("sign-in") << false << std::optional<QString>() << QString();
        QTest::newRow("sign-in error") << false << std::optional(longText) << QString();
        QTest::newRow("form") << true << std::optional<QString>() << QString();
        QTest::newRow("failed") << true << std::optional<QString>() << longText;
    }

    void testScreensShowTheirTextsWhole()
    {
        QFETCH(bool, signedIn);
        QFETCH(std::optional<QString>, signInError);
        QFETCH(QString, failure);
        // A preview with detail text but no image.
        auto model = makeModel(signedIn, FilePreview{QVariant(), QStringLiteral("2 pages · 4 ko")});
        model->setSignInError(signInError);
        if (!failure.isEmpty())
            model->setPhase(QuickProtectPhase::failed(failure));
        // Hosted as the protect panel hosts it: as large as the view asks.
        QWidget panel(nullptr, Qt::Tool);
        auto* layout = new QVBoxLayout(&panel);
        layout->setContentsMargins(0, 0, 0, 0);
        // A fixed-size constraint makes the panel exactly the size the view asks for, so any
        // clipping shows up.
        layout->setSizeConstraint(QLayout::SetFixedSize);
        auto* view = new QuickProtectView(model, m_services->clipboard, &panel);
        layout->addWidget(view);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        // Polled, because wrapped labels settle their height only after the layout runs once the
        // panel is shown.
        QTRY_COMPARE(clippedWrappedLabels(panel), QStringList());
        for (QPushButton* button : panel.findChildren<QPushButton*>()) {
            if (!button->isVisible())
                continue;
            const int textWidth = button->fontMetrics().horizontalAdvance(button->text());
            // 12 pixels of room on each side of the text.
            QVERIFY2(button->width() >= textWidth + 2 * 12, qPrintable(button->text()));
        }
        for (QLineEdit* field : panel.findChildren<QLineEdit*>()) {
            // Every visible field with a placeholder must also have an accessible name.
            if (field->isVisible() && !field->placeholderText().isEmpty())
                QVERIFY2(!field->accessibleName().isEmpty(), qPrintable(field->objectName()));
        }
    }

    // The button needs both fields non-empty; an e-mail made only of spaces still enables it.
    void testSignInEnabling_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("both empty") << QString() << QString() << false;
        QTest::newRow("empty e-mail") << QString() << QStringLiteral("secret") << false;
        QTest::newRow("empty password") << QStringLiteral("a@b.c") << QString() << false;
        QTest::newRow("e-mail of spaces") << QStringLiteral("   ") << QStringLiteral("secret") << true;
        QTest::newRow("both typed") << QStringLiteral("a@b.c") << QStringLiteral("secret") << true;
    }

    void testSignInEnabling()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(bool, enabled);
        // A 401 is queued, so an enabled press gets an answer and the sign-in ends.
        m_services->server.enqueueJson(401, R"({"error":"Identifiants invalides"})");
        auto view = showView(makeModel(false));
        auto* emailField = child<QLineEdit>(*view, QStringLiteral("email"));
        auto* passwordField = child<QLineEdit>(*view, QStringLiteral("password"));
        if (!email.isEmpty())
            type(emailField, email);
        if (!password.isEmpty())
            type(passwordField, password);
        QCOMPARE(view->model()->email(), email);
        QCOMPARE(view->model()->password(), password);
        QCOMPARE(child<QPushButton>(*view, QStringLiteral("signInButton"))->isEnabled(), enabled);

        // Return goes to the focused field; it signs in only when the button is enabled.
        QTest::keyClick(focused(), Qt::Key_Return);
        if (enabled) {
            QVERIFY(m_services->server.waitForRequests(1));
            QCOMPARE(m_services->server.requests().first().path, QByteArray("/api/auth/login"));
            // Waits for the sign-in to end before the fixture and its server are destroyed.
            QTRY_COMPARE(view->model()->isSigningIn(), false);
        } else {
            // Gives a disabled press time to show that it sent nothing.
            QTest::qWait(100);
            QCOMPARE(m_services->server.requestCount(), 0);
            QCOMPARE(view->model()->isSigningIn(), false);
        }
    }

    void testSignInButtonDisabledWhileSigningIn()
    {
        auto held = std::make_shared<std::atomic_bool>(false);
        FakeResponse reply = FakeResponse::json(401, R"({"error":"Identifiants invalides"})");
        reply.heldUntil = held;
        m_services->server.enqueue(reply);
        auto view = showView(makeModel(false));
        type(child<QLineEdit>(*view, QStringLiteral("email")), QStringLiteral("a@b.c"));
        type(child<QLineEdit>(*view, QStringLiteral("password")), QStringLiteral("secret"));
        auto* signIn = child<QPushButton>(*view, QStringLiteral("signInButton"));
        // The click returns while the reply is still held, so signing in is still under way.
        QTest::mouseClick(signIn, Qt::LeftButton);
        QVERIFY(view->model()->isSigningIn());
        QVERIFY(!signIn->isEnabled());
        *held = true;
        QTRY_VERIFY(!view->model()->isSigningIn());
        QVERIFY(signIn->isEnabled());
        // The error is shown in place, in red, under the fields.
        auto* error = child<QLabel>(*view, QStringLiteral("signInError"));
        QVERIFY(error);
        QCOMPARE(error->text(), view->model()->signInError().value_or(QString()));
        QVERIFY(!error->text().isEmpty());
    }

    void testFocusAfterSignIn()
    {
        m_services->server.enqueueJson(200, R"({"token":"fresh","user":{"id":"u2","email":"a@b.c","name":"A"}})");
        auto view = showView(makeModel(false));
        // The sign-in screen opens with the e-mail field focused.
        QCOMPARE(focused(), child<QLineEdit>(*view, QStringLiteral("email")));
        type(child<QLineEdit>(*view, QStringLiteral("email")), QStringLiteral("a@b.c"));
        type(child<QLineEdit>(*view, QStringLiteral("password")), QStringLiteral("secret"));
        QTest::keyClick(focused(), Qt::Key_Return);
        QTRY_COMPARE(view->model()->phase(), QuickProtectPhase::form());
        // After a successful sign-in, focus moves to the recipient field on the form.
        QTRY_COMPARE(focused(), child<QLineEdit>(*view, QStringLiteral("recipient")));
    }

    // Same recipient rule as the model's canProtect, seen through the protect button.
    void testRecipientEnabling_data()
    {
        QTest::addColumn<QString>("recipient");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("one letter") << QStringLiteral("a") << false;
        QTest::newRow("one letter and a stop") << QStringLiteral("a.") << false;
        QTest::newRow("punctuation and spaces") << QStringLiteral(" -- . ") << false;
        QTest::newRow("two letters") << QStringLiteral("ab") << true;
        QTest::newRow("two letters in spaces") << QStringLiteral(" a b ") << true;
    }

    void testRecipientEnabling()
    {
        QFETCH(QString, recipient);
        QFETCH(bool, enabled);
        auto view = showView(makeModel(true));
        auto* field = child<QLineEdit>(*view, QStringLiteral("recipient"));
        // The form opens with the recipient field focused.
        QCOMPARE(focused(), field);
        QTest::keyClicks(field, recipient);
        QCOMPARE(view->model()->recipient(), recipient);
        QCOMPARE(child<QPushButton>(*view, QStringLiteral("protectButton"))->isEnabled(), enabled);

        // Return starts the run at once when the button is enabled; the phase is working right
        // after the key press.
        QTest::keyClick(field, Qt::Key_Return);
        if (enabled)
            QCOMPARE(view->model()->phase().kind(), QuickProtectPhase::Case::working);
        else
            QCOMPARE(view->model()->phase(), QuickProtectPhase::form());
        // Let a started run end (it fails: nothing is scripted) before the server goes.
        QTRY_VERIFY(view->model()->phase().kind() != QuickProtectPhase::Case::working);
    }

    // From the rows: Escape finishes from sign-in, form and failed, but not from working or done.
    // Return on failed retries (back to the form) without finishing, and Return on done finishes
    // once.
    void testEscapeAndReturn_data()
    {
        QTest::addColumn<QuickProtectPhase>("phase");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("finishes");
        QTest::addColumn<QuickProtectPhase>("after");
        const auto failed = QuickProtectPhase::failed(QStringLiteral("Le serveur ne répond pas."));
        QTest::newRow("sign-in, Escape") << QuickProtectPhase::signIn() << int(Qt::Key_Escape) << 1 << QuickProtectPhase::signIn();
        QTest::newRow("form, Escape") << QuickProtectPhase::form() << int(Qt::Key_Escape) << 1 << QuickProtectPhase::form();
        QTest::newRow("failed, Escape") << failed << int(Qt::Key_Escape) << 1 << failed;
        QTest::newRow("failed, Return: retry") << failed << int(Qt::Key_Return) << 0 << QuickProtectPhase::form();
        QTest::newRow("working, Escape") << QuickProtectPhase::working(ProtectStage::uploading) << int(Qt::Key_Escape) << 0
                                         << QuickProtectPhase::working(ProtectStage::uploading);
        QTest::newRow("working, Return") << QuickProtectPhase::working(ProtectStage::uploading) << int(Qt::Key_Return) << 0
                                         << QuickProtectPhase::working(ProtectStage::uploading);
        const auto done = QuickProtectPhase::done(QUrl(QStringLiteral("http://127.0.0.1/v/tok")));
        QTest::newRow("done, Escape") << done << int(Qt::Key_Escape) << 0 << done;
        QTest::newRow("done, Return") << done << int(Qt::Key_Return) << 1 << done;
    }

    void testEscapeAndReturn()
    {
        QFETCH(QuickProtectPhase, phase);
        QFETCH(int, key);
        QFETCH(int, finishes);
        QFETCH(QuickProtectPhase, after);
        auto model = makeModel(true);
        recordFinish(*model);
        model->setPhase(phase);
        auto view = showView(model);
        // Sends the key to the focused widget, or to the view when nothing has focus.
        QTest::keyClick(focused() ? focused() : view.get(), Qt::Key(key));
        QCOMPARE(m_finished.size(), finishes);
        // Every reported result is nullopt here, even after done, because setPhase publishes no
        // result.
        for (const auto& result : m_finished)
            QCOMPARE(result, std::nullopt);
        QCOMPARE(model->phase(), after);
    }

    void testDoneAfterProtect()
    {
        enqueueGoodRun();
        auto model = makeModel(true);
        recordFinish(*model);
        auto view = showView(model);
        QTest::keyClicks(child<QLineEdit>(*view, QStringLiteral("recipient")), QStringLiteral("Jean"));
        QTest::mouseClick(child<QPushButton>(*view, QStringLiteral("protectButton")), Qt::LeftButton);
        QTRY_COMPARE(model->phase().kind(), QuickProtectPhase::Case::done);
        const QString link = m_services->server.baseUrl().toString() + QStringLiteral("/v/tok-XYZ");
        QCOMPARE(m_services->clipboard.text, link);
        // The link field is not focused after the run.
        QCOMPARE(child<QLineEdit>(*view, QStringLiteral("link"))->hasFocus(), false);
        QVERIFY(!child<QLabel>(*view, QStringLiteral("checkMark"))->pixmap().isNull());

        // "Partager…": a menu to mail the link or copy it again.
        auto* share = child<QToolButton>(*view, QStringLiteral("shareButton"));
        QCOMPARE(share->text(), QStringLiteral("Partager…"));
        QStringList entries;
        for (QAction* action : share->menu()->actions())
            entries.append(action->text());
        QCOMPARE(entries, (QStringList{QStringLiteral("Envoyer par e-mail…"), QStringLiteral("Copier le lien")}));
        m_services->clipboard.operations.clear();
        // The second entry copies the link again: a clear, then a set, as after the run.
        share->menu()->actions().at(1)->trigger();
        QCOMPARE(m_services->clipboard.operations, (QStringList{QStringLiteral("clear"), QStringLiteral("setText:") + link}));

        QTest::keyClick(focused() ? focused() : view.get(), Qt::Key_Return);
        QCOMPARE(m_finished.size(), 1);
        // Return on done finishes with the model's stored result.
        QCOMPARE(m_finished.first(), model->result());
        QVERIFY(m_finished.first().has_value());
    }

    void testLinkFieldShowsTheWholeLinkWhenFocused()
    {
        const QString link = QStringLiteral("https://quorvelle.example/v/") + QString(120, QLatin1Char('k'));
        auto model = makeModel(true);
        model->setPhase(QuickProtectPhase::done(QUrl(link)));
        auto view = showView(model);
        auto* field = child<QLineEdit>(*view, QStringLiteral("link"));
        // While unfocused, the long link is shown shortened with an ellipsis, keeping its start
        // and end.
        QVERIFY2(field->text().contains(QChar(0x2026)), qPrintable(field->text()));
        QVERIFY(field->text().startsWith(QStringLiteral("https://quorvelle")));
        QVERIFY(field->text().endsWith(QStringLiteral("kkk")));
        field->setFocus();
        // Focus shows the whole link; polled because the text changes after the focus event.
        QTRY_COMPARE(field->text(), link);
        QVERIFY(field->isReadOnly());
    }

    void testMailURL()
    {
        // The link goes into the mailto body fully percent-encoded, so its "&" and "=" stay inside
        // the body and are not read as separate query fields.
        QCOMPARE(QuickProtectView::mailURL(QUrl(QStringLiteral("https://q.example/v/a&b=c"))).toString(QUrl::FullyEncoded),
                 QStringLiteral("mailto:?body=https%3A%2F%2Fq.example%2Fv%2Fa%26b%3Dc"));
    }

    void testRetryKeepsInputsAndFocus()
    {
        auto model = makeModel(true);
        auto view = showView(model);
        QTest::keyClicks(child<QLineEdit>(*view, QStringLiteral("recipient")), QStringLiteral("Jean"));
        child<QCheckBox>(*view, QStringLiteral("limitViews"))->setChecked(true);
        child<QSpinBox>(*view, QStringLiteral("maxViews"))->setValue(12);
        // Index 3 of the picker is "Dans 7 jours", which reads back as LinkExpiry::week.
        child<QComboBox>(*view, QStringLiteral("expiry"))->setCurrentIndex(3);
        child<QCheckBox>(*view, QStringLiteral("appOnly"))->setChecked(true);
        // No reply scripted: the run fails with the server's 404 text.
        QTest::keyClick(focused(), Qt::Key_Return);
        QTRY_COMPARE(model->phase().kind(), QuickProtectPhase::Case::failed);
        // The failure label shows the failed phase's text.
        QCOMPARE(child<QLabel>(*view, QStringLiteral("failureText"))->text(), *model->phase().failureText());

        QTest::mouseClick(child<QPushButton>(*view, QStringLiteral("retryButton")), Qt::LeftButton);
        // Retry returns to the form at once.
        QCOMPARE(model->phase(), QuickProtectPhase::form());
        // After retry, focus is back in the recipient field.
        QTRY_COMPARE(focused(), child<QLineEdit>(*view, QStringLiteral("recipient")));
        QCOMPARE(child<QLineEdit>(*view, QStringLiteral("recipient"))->text(), QStringLiteral("Jean"));
        QVERIFY(child<QCheckBox>(*view, QStringLiteral("limitViews"))->isChecked());
        QCOMPARE(child<QSpinBox>(*view, QStringLiteral("maxViews"))->value(), 12);
        QCOMPARE(child<QComboBox>(*view, QStringLiteral("expiry"))->currentIndex(), 3);
        QVERIFY(child<QCheckBox>(*view, QStringLiteral("appOnly"))->isChecked());
        QCOMPARE(model->expiry(), LinkExpiry::week);
        QCOMPARE(model->maxViews(), 12);
    }

    void testExpiredSessionShowsSignInWithFocus()
    {
        // The 401 arrives on the first request, the upload slot.
        m_services->server.enqueueJson(401, R"({"error":"expired"})");
        auto model = makeModel(true);
        auto view = showView(model);
        QTest::keyClicks(child<QLineEdit>(*view, QStringLiteral("recipient")), QStringLiteral("Jean"));
        QTest::keyClick(focused(), Qt::Key_Return);
        QTRY_COMPARE(model->phase(), QuickProtectPhase::signIn());
        // After the expiry, the sign-in screen takes focus in the e-mail field and shows the
        // expiry text.
        QTRY_COMPARE(focused(), child<QLineEdit>(*view, QStringLiteral("email")));
        QCOMPARE(child<QLabel>(*view, QStringLiteral("signInError"))->text(), expiredText);
    }

    void testStepper()
    {
        auto model = makeModel(true);
        auto view = showView(model);
        auto* limit = child<QCheckBox>(*view, QStringLiteral("limitViews"));
        auto* stepper = child<QSpinBox>(*view, QStringLiteral("maxViews"));
        // The stepper is hidden until the limit is turned on.
        QVERIFY(!stepper->isVisible());
        limit->setChecked(true);
        QVERIFY(stepper->isVisible());
        // It starts at the model's default of 5, within the range 1 to 100.
        QCOMPARE(stepper->value(), 5);
        QCOMPARE(stepper->minimum(), 1);
        QCOMPARE(stepper->maximum(), 100);

        // Stepping past either end stays at the bound: 1 and 100.
        stepper->setValue(1);
        stepper->stepDown();
        QCOMPARE(model->maxViews(), 1);
        stepper->setValue(100);
        stepper->stepUp();
        QCOMPARE(model->maxViews(), 100);

        stepper->setValue(7);
        // Turning the limit off hides the stepper but keeps 7 in the model, and 7 returns when the
        // limit is turned on again.
        limit->setChecked(false);
        QVERIFY(!stepper->isVisible());
        QCOMPARE(model->limitViews(), false);
        QCOMPARE(model->maxViews(), 7);
        limit->setChecked(true);
        QVERIFY(stepper->isVisible());
        QCOMPARE(stepper->value(), 7);
    }

    void testExpiryPickerOrder()
    {
        auto model = makeModel(true);
        auto view = showView(model);
        auto* picker = child<QComboBox>(*view, QStringLiteral("expiry"));
        QStringList labels;
        for (int i = 0; i < picker->count(); ++i)
            labels.append(picker->itemText(i));
        // The picker's order maps to the expiry values: never, hour, day, week, month.
        QCOMPARE(labels, (QStringList{QStringLiteral("Jamais"), QStringLiteral("Dans 1 heure"),
                                      QStringLiteral("Dans 24 heures"), QStringLiteral("Dans 7 jours"),
                                      QStringLiteral("Dans 30 jours")}));
        QCOMPARE(picker->currentIndex(), 0);
        picker->setCurrentIndex(4);
        // The binding works both ways: picking index 4 sets month, and setting hour on the model
        // selects index 1.
        QCOMPARE(model->expiry(), LinkExpiry::month);
        model->setExpiry(LinkExpiry::hour);
        QCOMPARE(picker->currentIndex(), 1);
    }

    void testWithoutOnFinishNothingHappens_data()
    {
        QTest::addColumn<QuickProtectPhase>("phase");
        QTest::addColumn<QString>("buttonName");
        QTest::newRow("Annuler") << QuickProtectPhase::form() << QStringLiteral("cancelButton");
        QTest::newRow("Terminé") << QuickProtectPhase::done(QUrl(QStringLiteral("http://h/v/t"))) << QStringLiteral("doneButton");
    }

    void testWithoutOnFinishNothingHappens()
    {
        QFETCH(QuickProtectPhase, phase);
        QFETCH(QString, buttonName);
        auto model = makeModel(true);
        model->setPhase(phase);
        // A callback set, then taken away again: the button must look for it when pressed.
        recordFinish(*model);
        auto view = showView(model);
        // Removed after the view was built, so a press must find the callback missing at the
        // moment it is pressed.
        model->setOnFinish(nullptr);
        QTest::mouseClick(child<QPushButton>(*view, buttonName), Qt::LeftButton);
        // With no callback, the press leaves the phase as it was and the view stays visible.
        QCOMPARE(model->phase(), phase);
        QVERIFY(view->isVisible());
        QCOMPARE(m_finished.size(), 0);

        // The same press with a callback set does reach it.
        recordFinish(*model);
        QTest::mouseClick(child<QPushButton>(*view, buttonName), Qt::LeftButton);
        QCOMPARE(m_finished.size(), 1);
    }

    void testWorkingStageText()
    {
        auto model = makeModel(true);
        model->setPhase(QuickProtectPhase::working(ProtectStage::encrypting));
        auto view = showView(model);
        auto* stage = child<QLabel>(*view, QStringLiteral("stageText"));
        QCOMPARE(stage->text(), QStringLiteral("Chiffrement sur cet appareil…"));
        model->setPhase(QuickProtectPhase::working(ProtectStage::linking));
        // The same label stays and only its text changes between stages.
        QCOMPARE(child<QLabel>(*view, QStringLiteral("stageText")), stage);
        QCOMPARE(stage->text(), QStringLiteral("Création du lien…"));
        // No cancel button exists while a run is working.
        QCOMPARE(child<QPushButton>(*view, QStringLiteral("cancelButton")), nullptr);
    }
};

// Widgets need a full QApplication, unlike the model tests.
QTEST_MAIN(TestQuickProtectView)
#include "TestQuickProtectView.moc"
