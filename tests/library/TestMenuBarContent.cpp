/*
 * Tests the tray menu that MenuBarContent builds from a fixture environment and a fake clipboard,
 * reading the menu back as flat text lists and triggering its actions. The helpers shown, describe
 * and findAction turn a QMenu tree into strings and look items up by their displayed text,
 * recursing into submenus. Each test builds a fresh Tray, whose hook lambdas count calls, feeds
 * document lists through env.show and compares the menu's text against expected lists. The cases
 * cover the fixed items and shortcuts, which documents and links appear and in what order,
 * copying, reloads while the menu is open, and ampersand escaping.
 */
#include "library/MenuBarContent.h"

#include "FakeClipboard.h"
#include "LibraryFixture.h"

#include <QAction>
#include <QMenu>
#include <QTest>

using namespace LibraryFixture;

namespace {

// An item's text as the menu shows it: "&&" is one "&", a single "&" marks the next
// character as the keyboard mnemonic and is not shown.
QString shown(const QAction* action)
{
    const QString text = action->text();
    QString result;
    for (qsizetype index = 0; index < text.size(); ++index) {
        // The pre-increment skips the marker and appends the character after it, so "R&&D" yields
        // "R&D" and "&Quit" yields "Quit"; a lone "&" at the very end is dropped by the break.
        if (text.at(index) == QLatin1Char('&') && ++index == text.size())
            break;
        result.append(text.at(index));
    }
    return result;
}

// The menu's items as texts: "-" for a separator, "[Récents]" for a section, the submenu's
// title followed by its items in braces.
QStringList describe(const QMenu* menu)
{
    QStringList items;
    for (const QAction* action : menu->actions()) {
        // A separator with text is a section heading, so the separator's empty text is what tells
        // a plain "-" from a "[...]" entry.
        if (action->isSeparator())
            items.append(action->text().isEmpty()
                             ? QStringLiteral("-")
                             : QLatin1Char('[') + shown(action) + QLatin1Char(']'));
        else if (action->menu())
            items.append(shown(action) + QStringLiteral(" {") +
                         describe(action->menu()).join(QStringLiteral(", ")) + QLatin1Char('}'));
        else
            items.append(shown(action));
    }
    return items;
}

// Depth-first in menu order: a submenu's own title is checked first, then its items, before any
// later sibling, so the first match wins and nullptr means no item anywhere shows that text.
QAction* findAction(const QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions()) {
        if (shown(action) == text)
            return action;
        if (action->menu()) {
            if (QAction* found = findAction(action->menu(), text))
                return found;
        }
    }
    return nullptr;
}

// Passed as the fourth argument of link; the tests expect links built with it to be left out of
// the menu and of activeLinks.
const QString expired = QStringLiteral("2020-01-01T00:00:00Z");

} // namespace

class TestMenuBarContent : public QObject {
    Q_OBJECT

    struct Tray {
        Environment env;
        FakeClipboard clipboard;
        // Each hook lambda bumps one counter, so a count shows how many times that hook ran.
        int chooser = 0, mainWindow = 0, settings = 0, quits = 0;
        // Declared after env and clipboard so those members are built first; the lambdas capture
        // this, so a Tray must stay where it was created.
        MenuBarContent content{*env.model, clipboard,
                               MenuBarHooks{.openChooser = [this] { ++chooser; },
                                            .openMainWindow = [this] { ++mainWindow; },
                                            .openSettings = [this] { ++settings; },
                                            .quit =
                                                [this] {
                                                    ++quits;
                                                }}};
    };

private Q_SLOTS:
    // Runs once before any test function.
    void initTestCase() { prepareProcess(); }

    void testWithoutActiveDocuments()
    {
        Tray tray;
        const QStringList fixed{QStringLiteral("Protéger un PDF…"),
                                QStringLiteral("-"),
                                QStringLiteral("Ouvrir Quorvelle"),
                                QStringLiteral("Réglages…"),
                                QStringLiteral("-"),
                                QStringLiteral("Quitter Quorvelle")};
        // With no documents the menu holds only the fixed items.
        QCOMPARE(describe(tray.content.menu()), fixed);
        tray.env.show({document(QStringLiteral("d"), QStringLiteral("Détruit.pdf"),
                                QStringLiteral("destroyed")),
                       document(QStringLiteral("p"), QStringLiteral("Attente.pdf"),
                                QStringLiteral("pending"))});
        // Destroyed and pending documents alone add no recent section, so the menu matches the
        // empty case.
        QCOMPARE(describe(tray.content.menu()), fixed);

        QCOMPARE(findAction(tray.content.menu(), QStringLiteral("Protéger un PDF…"))->shortcut(),
                 QKeySequence(Qt::CTRL | Qt::Key_O));
        QCOMPARE(findAction(tray.content.menu(), QStringLiteral("Réglages…"))->shortcut(),
                 QKeySequence(Qt::CTRL | Qt::Key_Comma));
        QCOMPARE(findAction(tray.content.menu(), QStringLiteral("Quitter Quorvelle"))->shortcut(),
                 QKeySequence(Qt::CTRL | Qt::Key_Q));
        // Each fixed action is triggered once; expecting every counter at 1 shows each action
        // reaches its own hook and no other.
        for (const QString& text :
             {QStringLiteral("Protéger un PDF…"), QStringLiteral("Ouvrir Quorvelle"),
              QStringLiteral("Réglages…"), QStringLiteral("Quitter Quorvelle")})
            findAction(tray.content.menu(), text)->trigger();
        QCOMPARE((QList<int>{tray.chooser, tray.mainWindow, tray.settings, tray.quits}),
                 (QList<int>{1, 1, 1, 1}));
    }

    void testRecentDocumentsAndTheirLinks()
    {
        Tray tray;
        QByteArrayList documents{
            document(QStringLiteral("1"), QStringLiteral("Un.pdf"), QStringLiteral("active"),
                     {link(QStringLiteral("A"), QStringLiteral("Alice")),
                      link(QStringLiteral("B"), QStringLiteral("Bob"), true),
                      link(QStringLiteral("C"), QStringLiteral("  Claire "))}),
            document(QStringLiteral("x"), QStringLiteral("Détruit.pdf"),
                     QStringLiteral("destroyed")),
            document(QStringLiteral("2"), QStringLiteral("Deux.pdf"), QStringLiteral("active"), {},
                     false),
            document(QStringLiteral("3"), QStringLiteral("Trois.pdf"), QStringLiteral("active"),
                     {link(QStringLiteral("D"), QStringLiteral("Dan"), true),
                      link(QStringLiteral("E"), QStringLiteral("Eve"), false, expired)}),
            document(QStringLiteral("p"), QStringLiteral("Attente.pdf"), QStringLiteral("pending")),
            document(QStringLiteral("4"), QStringLiteral("Quatre.pdf"), QStringLiteral("active"),
                     {}),
            document(QStringLiteral("5"), QStringLiteral("Cinq.pdf")),
            document(QStringLiteral("6"), QStringLiteral("Six.pdf")),
            document(QStringLiteral("7"), QStringLiteral("Sept.pdf")),
        };
        tray.env.show(documents);
        // Of the seven documents left after the destroyed and pending ones, only the first five
        // stay, in the given order.
        QCOMPARE(ids(tray.content.recentDocuments()),
                 (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                              QStringLiteral("4"), QStringLiteral("5")}));
        // Expected: Un's usable links appear in reverse order, with B left out and Claire's spaces
        // kept; Trois, whose links are all left out, gets an empty submenu, while Deux and Quatre
        // get a placeholder.
        QCOMPARE(describe(tray.content.menu()),
                 (QStringList{
                     QStringLiteral("Protéger un PDF…"), QStringLiteral("[Récents]"),
                     QStringLiteral("Un.pdf {Copier le lien ·   Claire , Copier le lien · Alice}"),
                     QStringLiteral("Deux.pdf {Aucun lien}"), QStringLiteral("Trois.pdf {}"),
                     QStringLiteral("Quatre.pdf {Aucun lien}"),
                     QStringLiteral("Cinq.pdf {Aucun lien}"), QStringLiteral("-"),
                     QStringLiteral("Ouvrir Quorvelle"), QStringLiteral("Réglages…"),
                     QStringLiteral("-"), QStringLiteral("Quitter Quorvelle")}));
        // findAction returns the first placeholder in menu order, which is Deux's.
        QVERIFY(!findAction(tray.content.menu(), QStringLiteral("Aucun lien"))->isEnabled());

        // Signing out empties the list, and the section goes.
        tray.env.model->signOut();
        // signOut empties the recent list, so the "[Récents]" heading goes too.
        QVERIFY(!describe(tray.content.menu()).contains(QStringLiteral("[Récents]")));
    }

    void testActiveLinksNewestFirstMatchTheLatestUsableLink()
    {
        // C expires in the future with fractional seconds, D uses the past timestamp, and B
        // carries the true flag.
        const DocumentItem document = item(LibraryFixture::document(
            QStringLiteral("d"), QStringLiteral("x"), QStringLiteral("active"),
            {link(QStringLiteral("A"), QStringLiteral("a")),
             link(QStringLiteral("B"), QStringLiteral("b"), true),
             link(QStringLiteral("C"), QStringLiteral("c"), false,
                  QStringLiteral("2999-01-01T00:00:00.5Z")),
             link(QStringLiteral("D"), QStringLiteral("d"), false, expired)}));
        QStringList tokens;
        for (const ShareLinkInfo& active : MenuBarContent::activeLinks(document))
            tokens.append(active.token);
        // Only C and A remain, the later-listed one first.
        QCOMPARE(tokens, (QStringList{QStringLiteral("C"), QStringLiteral("A")}));
    }

    void testCopyWritesTheLinkWithoutToast()
    {
        Tray tray;
        tray.env.show(
            {document(QStringLiteral("1"), QStringLiteral("Un.pdf"), QStringLiteral("active"),
                      {link(QStringLiteral("tok/1"), QStringLiteral("Alice"))})});
        QAction* copy = findAction(tray.content.menu(), QStringLiteral("Copier le lien · Alice"));
        QVERIFY(copy);
        copy->trigger();
        const QString address =
            tray.env.server.baseUrl().toString() + QStringLiteral("/v/") +
            tray.env.model->shareURL(tray.env.model->documents().first().shares->first())
                .path()
                .section(QLatin1Char('/'), -1);
        // Copying should produce exactly two clipboard operations, a clear followed by the fully
        // encoded share URL.
        QCOMPARE(
            tray.clipboard.operations,
            (QStringList{
                QStringLiteral("clear"),
                QStringLiteral("setText:") +
                    tray.env.model->shareURL(tray.env.model->documents().first().shares->first())
                        .toString(QUrl::FullyEncoded)}));
        QVERIFY(tray.clipboard.text.startsWith(tray.env.server.baseUrl().toString() +
                                               QStringLiteral("/v/")));
        Q_UNUSED(address);
        // Copying from the tray leaves the model's toast unset.
        QCOMPARE(tray.env.model->toast(), std::nullopt);
    }

    // A reload that lands while the menu is open, one document's submenu showing, leaves
    // the open menus as they are; the next opening shows the new list.
    void testListChangeWhileTheMenuIsOpen()
    {
        Tray tray;
        tray.env.show(
            {document(QStringLiteral("1"), QStringLiteral("Un.pdf"), QStringLiteral("active"),
                      {link(QStringLiteral("A"), QStringLiteral("Alice"))}),
             document(QStringLiteral("2"), QStringLiteral("Deux.pdf"))});
        QMenu* menu = tray.content.menu();
        // A real popup is needed so that hover timers and submenu opening run as they would for a
        // user.
        menu->popup(QPoint(100, 100));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        QAction* un = findAction(menu, QStringLiteral("Un.pdf"));
        // Hovering Un.pdf opens its submenu after the hover delay, which QTRY_VERIFY waits out.
        QTest::mouseMove(menu, menu->actionGeometry(un).center());
        QTRY_VERIFY(un->menu()->isVisible());
        QAction* copy = findAction(un->menu(), QStringLiteral("Copier le lien · Alice"));
        QTest::mouseMove(un->menu(), un->menu()->actionGeometry(copy).center());

        // The reload lands while both menus are shown and the pointer rests on the copy item.
        tray.env.show({document(QStringLiteral("3"), QStringLiteral("Trois.pdf"))});
        // The open menus keep their items while the timers of hovering and opening run.
        QTest::mouseMove(
            menu, menu->actionGeometry(findAction(menu, QStringLiteral("Deux.pdf"))).center());
        // Waits past the hover and submenu-opening delays, so a rebuild tied to them would already
        // have happened.
        QTest::qWait(600);
        QVERIFY(menu->isVisible());
        QVERIFY(findAction(menu, QStringLiteral("Un.pdf")));
        // The action captured before the reload still works, adding the clear and setText pair.
        copy->trigger();
        QCOMPARE(tray.clipboard.operations.size(), 2);

        menu->hide();
        // Once hidden, the menu shows the new list; QTRY_VERIFY polls until the rebuild has
        // happened.
        QTRY_VERIFY(findAction(menu, QStringLiteral("Trois.pdf")));
        QVERIFY(!findAction(menu, QStringLiteral("Un.pdf")));
        // Only Trois.pdf's submenu remains as a child, so the earlier submenus were removed, not
        // merely hidden.
        QVERIFY(menu->findChildren<QMenu*>().size() == 1);
    }

    void testAmpersandsAreShownNotMnemonics()
    {
        Tray tray;
        tray.env.show({document(QStringLiteral("1"), QStringLiteral("R&D Budget.pdf"),
                                QStringLiteral("active"),
                                {link(QStringLiteral("A"), QStringLiteral("Dupont & Fils"))})});
        // Index 2 is the first document, after the first fixed item and the section heading.
        QCOMPARE(describe(tray.content.menu()).at(2),
                 QStringLiteral("R&D Budget.pdf {Copier le lien · Dupont & Fils}"));
        QAction* document = findAction(tray.content.menu(), QStringLiteral("R&D Budget.pdf"));
        QAction* copy =
            findAction(tray.content.menu(), QStringLiteral("Copier le lien · Dupont & Fils"));
        QVERIFY(document && copy);
        // QKeySequence::mnemonic returns an empty sequence when the text has no single "&" marker,
        // showing that the "&" in names and labels is escaped.
        QCOMPARE(QKeySequence::mnemonic(document->text()), QKeySequence());
        QCOMPARE(QKeySequence::mnemonic(copy->text()), QKeySequence());
    }
};

// QTEST_MAIN supplies main and the application object; the moc include is required because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestMenuBarContent)
#include "TestMenuBarContent.moc"
