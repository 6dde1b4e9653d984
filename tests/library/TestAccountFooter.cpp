/*
 * Tests the account footer against the fixture's signed-in model. The process is set once to
 * French texts, and each test gets a fresh environment from init that cleanup drops. One test
 * gives the user an over-long name that holds markup and an over-long e-mail, then lays the footer
 * out at the narrowest sidebar width. The other checks the menu button's accessible name and the
 * items of the menu it opens.
 */
#include "library/AccountFooter.h"

#include "LibraryFixture.h"

#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QToolButton>

using namespace LibraryFixture;

class TestAccountFooter : public QObject {
    Q_OBJECT

    std::unique_ptr<Environment> env;

private Q_SLOTS:
    void initTestCase() { prepareProcess(); }
    void init() { env = std::make_unique<Environment>(); }
    void cleanup() { env.reset(); }

    // A long name or e-mail is cut on its one line: the footer fits the narrowest sidebar
    // and its menu button stays in view.
    void testLongIdentityKeepsOneLineEach() {
        UserInfo user = alice().user;
        user.name =
            QStringLiteral("Marie-Charlotte de La Tour d'Auvergne-Lauraguais <b>Direction</b>");
        user.email = QStringLiteral(
            "marie-charlotte.delatourdauvergnelauraguais@direction-generale.exemple.fr");
        // The empty last argument leaves the footer with no extra behaviour to call; only its
        // layout and texts are read here.
        AccountFooter footer(*env->model, user, {});
        constexpr int sidebarWidth = 190;
        // The minimum size hint has to fit 190 before the footer is sized to it, or the layout
        // could not shrink that far.
        QVERIFY(footer.minimumSizeHint().width() <= sidebarWidth);
        footer.resize(sidebarWidth, footer.sizeHint().height());
        footer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&footer));

        for (const char* name : {"name", "email"}) {
            auto* label = footer.findChild<QLabel*>(QString::fromLatin1(name));
            // Plain text stops the <b> in the name from being rendered as markup, so the label's
            // text must equal the raw name.
            QCOMPARE(label->textFormat(), Qt::PlainText);
            // A height under two line spacings means the label did not wrap onto a second line.
            QVERIFY(label->height() < 2 * label->fontMetrics().lineSpacing());
            QVERIFY(label->geometry().right() < sidebarWidth);
        }
        QCOMPARE(footer.findChild<QLabel*>(QStringLiteral("name"))->text(), user.name);
        QCOMPARE(footer.findChild<QLabel*>(QStringLiteral("email"))->text(), user.email);
        auto* menuButton = footer.findChild<QToolButton*>(QStringLiteral("accountMenuButton"));
        QVERIFY(menuButton->geometry().right() < sidebarWidth);
    }

    // The menu button shows only a symbol: readers get a name for it.
    void testMenuButtonIsNamed() {
        AccountFooter footer(*env->model, alice().user, {});
        auto* menuButton = footer.findChild<QToolButton*>(QStringLiteral("accountMenuButton"));
        QCOMPARE(menuButton->accessibleName(), QStringLiteral("Compte"));
        QCOMPARE(menuButton->menu(), footer.accountMenu());
        QStringList items;
        // Separators are written as "|" so the expected list checks the order of the items and the
        // divider between them.
        for (QAction* action : footer.accountMenu()->actions())
            items.append(action->isSeparator() ? QStringLiteral("|") : action->text());
        QCOMPARE(items, QStringList({QStringLiteral("Réglages…"), QStringLiteral("|"),
                                     QStringLiteral("Se déconnecter")}));
    }
};

QTEST_MAIN(TestAccountFooter)
#include "TestAccountFooter.moc"
