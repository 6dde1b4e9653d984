/*
 * Exercises the account-deletion sheet against the fake server held by a fresh fixture per test.
 * init builds a signed-in model before every test, openSheet builds the sheet over that model, and
 * each test drives the password field and buttons with simulated input. It then checks the sheet's
 * state, its labels and what the server received. Some tests queue replies held behind an atomic
 * flag, so the sheet can be inspected while a request is still in flight. cleanup deletes the
 * sheet, then the model, then the fixture, the reverse of the order they were made.
 */
#include "app/ui/DeleteAccountView.h"

#include "app/ui/BreakableLabel.h"
#include "app/ui/SymbolLabel.h"
#include "platform/SystemColors.h"

#include "AccountTexts.h"
#include "AppTestFixture.h"
#include "WrappedLabels.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <atomic>

class TestDeleteAccountView : public QObject {
    Q_OBJECT

    std::unique_ptr<AppTestFixture> fixture;
    std::unique_ptr<AppModel> model;
    // A QPointer, so it turns null when the sheet deletes itself on close; cleanup's delete of a
    // null pointer then does nothing.
    QPointer<DeleteAccountView> sheet;

    // Each accessor looks the widget up by object name on every call, so it always follows the
    // sheet currently held rather than a cached child.
    QLineEdit* password() const { return child<QLineEdit>(sheet, QStringLiteral("passwordField")); }
    QPushButton* deleteButton() const {
        return child<QPushButton>(sheet, QStringLiteral("deleteButton"));
    }
    SymbolLabel* errorLabel() const {
        return child<SymbolLabel>(sheet, QStringLiteral("errorLabel"));
    }

    // Needs model to be set first, since the sheet is built over it; a failed QVERIFY here returns
    // only from this helper, not from the calling test.
    void openSheet() {
        sheet = new DeleteAccountView(*model);
        sheet->show();
        QVERIFY(QTest::qWaitForWindowExposed(sheet));
    }

private Q_SLOTS:
    // Runs once before all tests, so every test starts with the URL session's connectivity set to
    // null.
    void initTestCase() { APIClient::urlSession().setConnectivity(nullptr); }

    void init() {
        fixture = std::make_unique<AppTestFixture>();
        model = fixture->signedInModel();
    }

    void cleanup() {
        delete sheet;
        model.reset();
        fixture.reset();
    }

    void testOpening() {
        openSheet();
        // Retried, because focus reaches the field through the event loop after the window is
        // shown.
        QTRY_VERIFY(password()->hasFocus());
        QCOMPARE(child<BreakableLabel>(sheet, QStringLiteral("warningHeader"))->plainText(),
                 QStringLiteral("Alice Martin · alice@exemple.fr"));
        QVERIFY(!deleteButton()->isEnabled());
        QVERIFY(!errorLabel()->isVisible());
        // An empty password cannot be submitted.
        QTest::keyClick(password(), Qt::Key_Return);
        // Return on the empty field neither starts a deletion nor sends anything to the server.
        QVERIFY(!sheet->isDeleting());
        QCOMPARE(fixture->server->requestCount(), 0);
    }

    // The red button is red while it can be pressed and dimmed while it cannot; every
    // sentence of the sheet shows whole; the controls are named for screen readers.
    void testDisabledButtonLooksDisabled() {
        openSheet();
        QVERIFY(!deleteButton()->isEnabled());
        QLabel* label = nullptr;
        // Keeps the last child label whose text matches, so label stays null if the button shows
        // no such text.
        for (QLabel* each : deleteButton()->findChildren<QLabel*>())
            label = each->text() == QStringLiteral("Supprimer définitivement mon compte") ? each
                                                                                          : label;
        QVERIFY(label);
        QVERIFY(label->palette().color(QPalette::WindowText) != SystemColors::red());
        password()->setText(QStringLiteral("secret"));
        QVERIFY(deleteButton()->isEnabled());
        QCOMPARE(label->palette().color(QPalette::WindowText), SystemColors::red());
        QCOMPARE(deleteButton()->accessibleName(),
                 QStringLiteral("Supprimer définitivement mon compte"));
        QCOMPARE(password()->accessibleName(), QStringLiteral("Mot de passe"));
        // Retried until the layout settles; an empty list means no wrapped label is cut.
        QTRY_COMPARE(clippedWrappedLabels(*sheet), QStringList());
    }

    void testWithoutSessionNoHeader() {
        // Signed out before the sheet is built, so it has no account to name in the header.
        model->signOut();
        openSheet();
        QVERIFY(!child<BreakableLabel>(sheet, QStringLiteral("warningHeader"))->isVisible());
    }

    // However long the account's name and address, every text of the sheet shows whole, at
    // the sheet's width; the header breaks inside the address rather than widen the sheet.
    void testAccountTextsShowWhole_data() { addAccountRows(); }

    // The fixture's model is dropped, a session with the row's name and address is saved, and only
    // then a new model is built, so it starts from that stored session.
    void testAccountTextsShowWhole() {
        QFETCH(QString, name);
        QFETCH(QString, email);
        model.reset();
        fixture->store->save(sampleSession(QStringLiteral("tok-long"), email, name));
        model = fixture->makeModel();
        openSheet();

        auto* header = child<BreakableLabel>(sheet, QStringLiteral("warningHeader"));
        QCOMPARE(header->plainText(), name + QStringLiteral(" · ") + email);
        QCOMPARE(header->accessibleName(), header->plainText());
        QTRY_COMPARE(cutLabels(*sheet), QStringList());
        // The sheet keeps its fixed width of 460 whatever the row's text length, and grows in
        // height instead, to at least 420.
        QCOMPARE(sheet->width(), 460);
        QVERIFY(sheet->height() >= 420);
        // The two longest warnings keep their second lines.
        for (SymbolLabel* line : sheet->findChildren<SymbolLabel*>()) {
            // A text over 80 characters must take two lines: with a line spacing of 16, the label
            // must be at least 32 pixels tall.
            if (line->text().size() > 80)
                QVERIFY2(line->height() >= 2 * line->fontMetrics().lineSpacing(),
                         qPrintable(line->text()));
        }
    }

    // Two refusals are queued: the first is answered at once, the second waits until gate is set,
    // so the second attempt can be seen mid-flight.
    void testRefusedPasswordKeepsTheAccount() {
        const QString serverText = QStringLiteral("Mot de passe refusé par le serveur");
        fixture->server->enqueueJson(403, AppTestFixture::errorJson(serverText));
        auto gate = std::make_shared<std::atomic_bool>(false);
        FakeResponse second = FakeResponse::json(403, AppTestFixture::errorJson(serverText));
        second.heldUntil = gate;
        fixture->server->enqueue(second);
        openSheet();

        // Blank but not empty: enabled, and sent exactly as typed.
        password()->setText(QStringLiteral("   "));
        QVERIFY(deleteButton()->isEnabled());
        QTest::mouseClick(deleteButton(), Qt::LeftButton);
        // Still deleting right after the click, before any reply is handled, and the button is
        // disabled meanwhile.
        QVERIFY(sheet->isDeleting());
        QVERIFY(!deleteButton()->isEnabled());
        QTRY_VERIFY(!sheet->isDeleting());

        // Derived through userMessage from the server's text and the 403 status, so the test
        // follows that function's wording.
        const QString expected = APIClient::userMessage(serverText, 403);
        QCOMPARE(sheet->error(), std::optional(expected));
        QVERIFY(errorLabel()->isVisible());
        QCOMPARE(errorLabel()->text(), expected);
        QCOMPARE(errorLabel()->symbol(), QStringLiteral("exclamationmark.circle.fill"));
        QCOMPARE(errorLabel()->color(), SystemColors::red());
        QCOMPARE(AppTestFixture::bodyOf(fixture->server->requests().first())
                     .value(QStringLiteral("password"))
                     .toString(),
                 QStringLiteral("   "));
        QVERIFY(sheet->isVisible());
        QCOMPARE(password()->text(), QStringLiteral("   "));
        // A refusal leaves the session in place, both in the model and in the store.
        QCOMPARE(model->session(), std::optional(AppTestFixture::alice()));
        QCOMPARE(fixture->store->load(), std::optional(AppTestFixture::alice()));

        // A second attempt first clears the error.
        QTest::keyClick(password(), Qt::Key_Return);
        QVERIFY(sheet->isDeleting());
        QVERIFY(!sheet->error());
        QVERIFY(!errorLabel()->isVisible());
        *gate = true;
        QTRY_VERIFY(!sheet->isDeleting());
        QVERIFY(sheet->error());
    }

    // One success is queued but held back by gate, keeping the sheet in its deleting state while
    // closing is tried.
    void testWhileDeletingOnlyCancelCloses() {
        auto gate = std::make_shared<std::atomic_bool>(false);
        FakeResponse held = FakeResponse::json(200, "{}");
        held.heldUntil = gate;
        fixture->server->enqueue(held);
        openSheet();
        password()->setText(QStringLiteral("secret"));

        QTest::keyClick(password(), Qt::Key_Return);
        // The second Return arrives while deleting; the final count of one request shows it sent
        // nothing more.
        QTest::keyClick(password(), Qt::Key_Return);
        QVERIFY(fixture->server->waitForRequests(1));
        QVERIFY(sheet->isDeleting());

        // Escape and the window's close button are refused while deleting.
        QTest::keyClick(sheet, Qt::Key_Escape);
        // close returns false, as the sheet refuses to close while deleting.
        QVERIFY(!sheet->close());
        QVERIFY(sheet->isVisible());

        // Makes the cancel button's close destroy the sheet, which the QPointer shows by turning
        // null.
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        QTest::mouseClick(child<QPushButton>(sheet, QStringLiteral("cancelButton")),
                          Qt::LeftButton);
        QTRY_VERIFY(!sheet);

        // The deletion goes on to its end and signs out all the same.
        *gate = true;
        // The held reply is handled after the sheet is gone and still clears the session.
        QTRY_VERIFY(!model->session());
        QCOMPARE(fixture->server->requestCount(), 1);
    }

    void testSuccessClosesAndSignsOut() {
        fixture->server->enqueueJson(200, "{}");
        openSheet();
        password()->setText(QStringLiteral("secret"));
        QTest::mouseClick(deleteButton(), Qt::LeftButton);
        QTRY_VERIFY(!sheet->isVisible());
        QVERIFY(!sheet->isDeleting());
        // The sheet closes with the Rejected result even though the deletion succeeded.
        QCOMPARE(sheet->result(), int(QDialog::Rejected));
        QVERIFY(!model->session());
        QVERIFY(!fixture->store->load());
        QCOMPARE(model->toast(), std::optional(QStringLiteral("Compte supprimé")));
        const RecordedRequest sent = fixture->server->requests().first();
        QCOMPARE(sent.path, QByteArray("/api/account/delete"));
        // The request carries the signed-in session's token as a bearer authorization header.
        QCOMPARE(sent.header("authorization"), QByteArray("Bearer tok-alice"));
        QVERIFY(child<QGroupBox>(sheet, QStringLiteral("warningSection"))->title().isEmpty());
    }
};

QTEST_MAIN(TestDeleteAccountView)
#include "TestDeleteAccountView.moc"
