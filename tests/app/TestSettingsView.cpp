/*
 * Tests SettingsView, built on a signed-in AppModel from AppTestFixture and on the link of a
 * FakePrintMenu kept in memory. The tests cover the print-menu switch and its error text, tab and
 * window heights, the account texts, the tab order of the web links, and the account deletion
 * sheet. init gives every test a fresh fixture, model and fake. The view is built only when a test
 * calls openView, so a test can set the fake's state before the view reads it. cleanup destroys
 * the view before the model and fixture it was built on.
 */
#include "app/ui/SettingsView.h"

#include "app/ui/BreakableLabel.h"
#include "core/Error.h"
#include "platform/SystemColors.h"

#include "AccountTexts.h"
#include "AppTestFixture.h"
#include "WrappedLabels.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>

namespace {

// A print-menu entry in memory: installing fails while failure holds a text.
struct FakePrintMenu {
    // What isInstalled reports; install sets it only when no failure is set, and remove clears it.
    bool installed = false;
    // While this holds a text, install throws FileSystemError with it before setting installed, so
    // a failed install leaves installed unchanged.
    std::optional<QString> failure;
    // Counted on every call, including calls that throw, so the tests can tell whether the view
    // called install or remove at all.
    int installs = 0;
    int removals = 0;

    // Each lambda captures this, so the link stays tied to this object's address and must not
    // outlive it.
    PrintMenuLink link() {
        return PrintMenuLink{
            .isInstalled = [this] { return installed; },
            .install =
                [this] {
                    ++installs;
                    if (failure)
                        throw FileSystemError(*failure);
                    installed = true;
                },
            .remove =
                [this] {
                    ++removals;
                    installed = false;
                },
        };
    }
};

} // namespace

class TestSettingsView : public QObject {
    Q_OBJECT

    std::unique_ptr<AppTestFixture> fixture;
    std::unique_ptr<AppModel> model;
    FakePrintMenu printMenu;
    std::unique_ptr<SettingsView> view;

    QCheckBox* printSwitch() const {
        return child<QCheckBox>(view.get(), QStringLiteral("printMenuSwitch"));
    }
    QLabel* printError() const {
        return child<QLabel>(view.get(), QStringLiteral("printMenuError"));
    }
    QString text(const char* name) const {
        return child<QLabel>(view.get(), QString::fromLatin1(name))->text();
    }

    // The switch reflects the fake's state at the moment of opening, so set printMenu before
    // calling this.
    void openView() {
        view = std::make_unique<SettingsView>(*model, printMenu.link());
        view->show();
    }

private Q_SLOTS:
    void initTestCase() { APIClient::urlSession().setConnectivity(nullptr); }

    void init() {
        fixture = std::make_unique<AppTestFixture>();
        model = fixture->signedInModel();
        // Assigns fresh values into the same object instead of replacing it, so the address
        // captured by a link stays valid.
        printMenu = FakePrintMenu();
    }

    void cleanup() {
        view.reset();
        model.reset();
        fixture.reset();
    }

    void testSwitchShowsTheLink_data() {
        QTest::addColumn<bool>("installed");
        QTest::newRow("in place") << true;
        QTest::newRow("missing") << false;
    }

    void testSwitchShowsTheLink() {
        QFETCH(bool, installed);
        printMenu.installed = installed;
        openView();
        QCOMPARE(printSwitch()->isChecked(), installed);
        // Opening the view only reads the link; it never installs or removes.
        QCOMPARE(printMenu.installs + printMenu.removals, 0);
        QVERIFY(!printError()->isVisible());
    }

    void testFailedInstallationShowsTheError() {
        openView();
        // The failure is set after opening, so only the click meets it.
        printMenu.failure = QStringLiteral("Permission non accordée");
        printSwitch()->click();
        QCOMPARE(printMenu.installs, 1);
        QVERIFY(printError()->isVisible());
        QCOMPARE(printError()->text(), QStringLiteral("Permission non accordée"));
        QCOMPARE(printError()->palette().color(QPalette::WindowText), SystemColors::red());
        // The switch shows that the link is not there, and nothing was removed.
        QVERIFY(!printSwitch()->isChecked());
        QCOMPARE(printMenu.removals, 0);

        printMenu.failure.reset();
        // Once the failure is cleared, a second click installs, ticks the switch and hides the
        // error.
        printSwitch()->click();
        QCOMPARE(printMenu.installs, 2);
        QVERIFY(printMenu.installed);
        QVERIFY(printSwitch()->isChecked());
        QVERIFY(!printError()->isVisible());
    }

    void testSwitchingOffRemovesAndClearsTheError() {
        printMenu.installed = true;
        openView();
        // The first click turns the switch off: one removal, and the fake is no longer installed.
        printSwitch()->click();
        QCOMPARE(printMenu.removals, 1);
        QVERIFY(!printMenu.installed);
        printMenu.failure = QStringLiteral("Disque plein");
        // The click turns the switch on again, and the install fails and shows its error.
        printSwitch()->click();
        QVERIFY(printError()->isVisible());
        printMenu.installed = true; // shown on, as if put in place by other means
        printSwitch()->setChecked(true);
        // The switch now shows on, so this click turns it off. Removal runs a second time, and the
        // earlier install error is hidden.
        printSwitch()->click();
        QCOMPARE(printMenu.removals, 2);
        QVERIFY(!printError()->isVisible());
    }

    // Every row's two lines show whole, also the red text under the switch.
    void testSentencesShowWhole() {
        openView();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        // An empty list means no wrapped label is cut off. The check retries because layout
        // settles after the window is exposed.
        QTRY_COMPARE(clippedWrappedLabels(*view), QStringList());
        QStringList descriptions;
        for (QLabel* label : view->findChildren<QLabel*>(QStringLiteral("description"))) {
            QVERIFY(label->isVisible());
            descriptions.append(label->text());
        }
        QVERIFY(
            descriptions.contains(QStringLiteral("Services, puis « Protéger avec Quorvelle ».")));

        // A message long enough to need wrapping in the window's width.
        printMenu.failure =
            QStringLiteral("Impossible de créer le lien dans le dossier des services PDF : "
                           "le dossier appartient à un autre utilisateur de cette machine.");
        printSwitch()->click();
        QVERIFY(printError()->isVisible());
        QTRY_COMPARE(clippedWrappedLabels(*view), QStringList());
        // At least two line spacings high: the message wraps instead of being cut to one line.
        QVERIFY(printError()->height() >= 2 * printError()->fontMetrics().lineSpacing());
    }

    // Each tab takes the height of its content, and the window that of the tab shown.
    void testTabsTakeTheHeightOfTheirContent() {
        openView();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        auto* tabs = view->findChild<QTabBar*>();
        QVERIFY(tabs);
        // A page fits when it is visible and its height equals heightForWidth at its current
        // width, or its size hint's height when it has no height-for-width.
        const auto fits = [](QWidget* page) {
            const int wanted = page->hasHeightForWidth() ? page->heightForWidth(page->width())
                                                         : page->sizeHint().height();
            return page->isVisible() && page->height() == wanted;
        };
        QTRY_VERIFY(fits(child<QWidget>(view.get(), QStringLiteral("integrationsTab"))));
        const int integrationsHeight = view->height();

        // Index 1 is the account tab, and the window title follows the tab shown.
        tabs->setCurrentIndex(1);
        QCOMPARE(view->windowTitle(), QStringLiteral("Compte"));
        QTRY_VERIFY(fits(child<QWidget>(view.get(), QStringLiteral("accountTab"))));
        QVERIFY(view->height() < integrationsHeight);

        // Signed out, the tab holds one line.
        const int signedInHeight = view->height();
        // Signed out, the account tab holds a single line, so the page and the window grow
        // shorter. The check retries because the resize comes after the model changes.
        model->signOut();
        QTRY_VERIFY(fits(child<QWidget>(view.get(), QStringLiteral("accountTab"))));
        QTRY_VERIFY(view->height() < signedInHeight);
    }

    void testPlanText_data() {
        QTest::addColumn<std::optional<QString>>("plan");
        QTest::addColumn<QString>("shown");
        // Only an absent plan or the exact lowercase "free" become "Gratuite"; any other value,
        // including "Free", is shown as it is.
        QTest::newRow("absent") << std::optional<QString>() << QStringLiteral("Gratuite");
        QTest::newRow("free") << std::optional(QStringLiteral("free"))
                              << QStringLiteral("Gratuite");
        QTest::newRow("Free") << std::optional(QStringLiteral("Free")) << QStringLiteral("Free");
        QTest::newRow("pro") << std::optional(QStringLiteral("pro")) << QStringLiteral("pro");
    }

    void testPlanText() {
        QFETCH(std::optional<QString>, plan);
        QFETCH(QString, shown);
        QCOMPARE(SettingsView::planText(plan), shown);
    }

    void testAccountFollowsTheSession() {
        openView();
        QCOMPARE(text("nameValue"), QStringLiteral("Alice Martin"));
        QCOMPARE(text("emailValue"), QStringLiteral("alice@exemple.fr"));
        QCOMPARE(text("planValue"), QStringLiteral("Gratuite"));
        QVERIFY(child<QLabel>(view.get(), QStringLiteral("termsLink"))
                    ->text()
                    .contains(QStringLiteral("/conditions\"")));

        child<QPushButton>(view.get(), QStringLiteral("signOutButton"))->click();
        // Signing out clears both the model's session and the stored one.
        QVERIFY(!model->session());
        QVERIFY(!fixture->store->load());
        // The button is removed after the click returns, so the check retries.
        QTRY_VERIFY(!child(view.get(), QStringLiteral("signOutButton")));
        QCOMPARE(text("signedOutText"), QStringLiteral("Vous n'êtes pas connecté."));
        QVERIFY(!child(view.get(), QStringLiteral("deleteAccountButton")));
        QVERIFY(!child(view.get(), QStringLiteral("helpLink")));
    }

    // However long the account's name and address, the account tab shows every text
    // whole (the row labels too) in the 520-wide window, and so does the deletion sheet
    // opened from it. The address copied from the tab is the address itself.
    void testAccountTextsShowWhole_data() { addAccountRows(); }

    void testAccountTextsShowWhole() {
        QFETCH(QString, name);
        QFETCH(QString, email);
        // The old model goes first, so the model made next loads the long session just saved in
        // the store.
        model.reset();
        fixture->store->save(sampleSession(QStringLiteral("tok-long"), email, name));
        model = fixture->makeModel();
        openView();
        view->setCurrentTab(1);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QTRY_COMPARE(cutLabels(*view), QStringList());
        QCOMPARE(view->width(), 520);
        auto* address = child<BreakableLabel>(view.get(), QStringLiteral("emailValue"));
        QCOMPARE(address->plainText(), email);
        QCOMPARE(child<BreakableLabel>(view.get(), QStringLiteral("nameValue"))->plainText(), name);

        // text() is used only for the selection's length; the copy must still give the address as
        // saved, which is what plainText() returns.
        address->setSelection(0, int(address->text().size()));
        QTest::keySequence(address, QKeySequence::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(), email);

        child<QPushButton>(view.get(), QStringLiteral("deleteAccountButton"))->click();
        QPointer<DeleteAccountView> sheet = view->deletionSheet();
        QVERIFY(sheet);
        QVERIFY(QTest::qWaitForWindowExposed(sheet));
        QTRY_COMPARE(cutLabels(*sheet), QStringList());
        QCOMPARE(sheet->width(), 460);
    }

    void testEachWebLinkIsOneTabStop() {
        openView();
        view->setCurrentTab(1);
        // The window must be active for setFocus and key clicks to move the focus.
        QApplication::setActiveWindow(view.get());
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        // What has the focus, with the link it marks.
        const auto focused = [] {
            QWidget* widget = QApplication::focusWidget();
            if (!widget)
                return QStringLiteral("(none)");
            QString shown = widget->objectName();
            if (auto* label = qobject_cast<QLabel*>(widget))
                shown += QStringLiteral(": ") + label->selectedText();
            return shown;
        };
        child<QLabel>(view.get(), QStringLiteral("helpLink"))->setFocus(Qt::TabFocusReason);
        QCOMPARE(focused(), QStringLiteral("helpLink: Assistance"));
        // Each Tab moves to the next link, so every link is exactly one tab stop, and Shift+Tab
        // below steps back by one.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(focused(), QStringLiteral("privacyLink: Confidentialité"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(focused(), QStringLiteral("termsLink: Conditions"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(focused(), QStringLiteral("privacyLink: Confidentialité"));
    }

    void testDeletionFromTheAccountTab() {
        // The queued empty JSON answer with status 200 serves the deletion request sent when
        // deleteButton is pressed.
        fixture->server->enqueueJson(200, "{}");
        openView();
        child<QPushButton>(view.get(), QStringLiteral("deleteAccountButton"))->click();
        QPointer<DeleteAccountView> sheet = view->deletionSheet();
        QVERIFY(sheet);
        QVERIFY(sheet->isVisible());
        QCOMPARE(sheet->windowModality(), Qt::WindowModal);
        // A second press while it is open opens no other sheet.
        child<QPushButton>(view.get(), QStringLiteral("deleteAccountButton"))->click();
        QCOMPARE(view->findChildren<DeleteAccountView*>().size(), 1);

        child<QLineEdit>(sheet, QStringLiteral("passwordField"))->setText(QStringLiteral("secret"));
        child<QPushButton>(sheet, QStringLiteral("deleteButton"))->click();
        // The QPointer turns null once the sheet is destroyed after a successful deletion.
        QTRY_VERIFY(!sheet);
        QVERIFY(!view->deletionSheet());
        QVERIFY(!model->session());
        QCOMPARE(text("signedOutText"), QStringLiteral("Vous n'êtes pas connecté."));
    }
};

QTEST_MAIN(TestSettingsView)
#include "TestSettingsView.moc"
