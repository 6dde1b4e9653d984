#include "library/DocumentListView.h"
#include "library/DocumentRow.h"

#include "FakeClipboard.h"
#include "LibraryFixture.h"

#include <QAction>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace LibraryFixture;
using namespace std::chrono_literals;

class TestDocumentListView : public QObject {
    Q_OBJECT

    static QDateTime now() { return QDateTime(QDate(2025, 6, 15), QTime(12, 0), Qt::UTC); }

private Q_SLOTS:
    void initTestCase() { prepareProcess(); }

    void testLatestUsableLink_data()
    {
        QTest::addColumn<QByteArrayList>("links");
        QTest::addColumn<QString>("expected");

        const QByteArray activeA = link(QStringLiteral("A"), QStringLiteral("Alice"));
        const QByteArray revokedB = link(QStringLiteral("B"), QStringLiteral("Bob"), true);
        const QByteArray activeC = link(QStringLiteral("C"), QStringLiteral("Claire"));
        const QByteArray expiredA = link(QStringLiteral("A"), QStringLiteral("Alice"), false,
                                         QStringLiteral("2025-06-14T12:00:00Z"));
        QTest::newRow("active then revoked gives the active one") << QByteArrayList{activeA, revokedB} << "A";
        QTest::newRow("expired, revoked, active") << QByteArrayList{expiredA, revokedB, activeC} << "C";
        QTest::newRow("two active: the last") << QByteArrayList{activeA, activeC} << "C";
        QTest::newRow("all revoked or expired") << QByteArrayList{expiredA, revokedB} << "";
        QTest::newRow("no links") << QByteArrayList{} << "";
        QTest::newRow("revoked with a future expiry")
            << QByteArrayList{link(QStringLiteral("A"), QStringLiteral("A"), true, QStringLiteral("2030-01-01T00:00:00Z"))}
            << "";
        QTest::newRow("expiry equal to now is expired")
            << QByteArrayList{activeA, link(QStringLiteral("B"), QStringLiteral("B"), false, QStringLiteral("2025-06-15T12:00:00Z"))}
            << "A";
        QTest::newRow("future expiry with fraction")
            << QByteArrayList{link(QStringLiteral("B"), QStringLiteral("B"), false, QStringLiteral("2025-06-15T12:00:00.001Z"))}
            << "B";
        QTest::newRow("expired with fraction")
            << QByteArrayList{link(QStringLiteral("B"), QStringLiteral("B"), false, QStringLiteral("2025-06-15T11:59:59.999Z"))}
            << "";
        QTest::newRow("date without time is unreadable, so usable")
            << QByteArrayList{link(QStringLiteral("B"), QStringLiteral("B"), false, QStringLiteral("2025-01-01"))}
            << "B";
    }

    void testLatestUsableLink()
    {
        QFETCH(QByteArrayList, links);
        QFETCH(QString, expected);
        const DocumentItem document = item(this->document(links));
        const std::optional<ShareLinkInfo> found = DocumentListView::latestUsableLink(document, now());
        QCOMPARE(found ? found->token : QString(), expected);
    }

    void testLatestUsableLinkWithAbsentSharesAndDestroyedDocument()
    {
        QVERIFY(!DocumentListView::latestUsableLink(
            item(LibraryFixture::document(QStringLiteral("d"), QStringLiteral("x"), QStringLiteral("active"), {}, false))));
        const DocumentItem destroyed = item(LibraryFixture::document(
            QStringLiteral("d"), QStringLiteral("x"), QStringLiteral("destroyed"), {link(QStringLiteral("A"), QStringLiteral("Alice"))}));
        QCOMPARE(DocumentListView::latestUsableLink(destroyed)->token, QStringLiteral("A"));
    }

    void testRowTexts_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("views");

        QTest::newRow("destroyed, two links, readable date")
            << LibraryFixture::document(QStringLiteral("d"), QStringLiteral("x"), QStringLiteral("destroyed"),
                                        {link(QStringLiteral("A"), QStringLiteral("a")), link(QStringLiteral("B"), QStringLiteral("b"))})
            << "flame.fill" << QStringLiteral("Détruit · 2 liens · 1 mars 2025") << "";
        QTest::newRow("active, one page, no links, unreadable date")
            << LibraryFixture::document(QStringLiteral("d"), QStringLiteral("x"), QStringLiteral("active"), {}, true,
                                        QStringLiteral("2025-03-01"), 1)
            << "lock.doc.fill" << QStringLiteral("1 page · Aucun lien") << "";
        QTest::newRow("pending, absent links, fractional date")
            << LibraryFixture::document(QStringLiteral("d"), QStringLiteral("x"), QStringLiteral("pending"), {}, false,
                                        QStringLiteral("2024-12-31T23:59:59.500Z"), 12)
            << "flame.fill" << QStringLiteral("12 pages · Aucun lien · 31 déc. 2024") << "";
        QTest::newRow("Active in capitals is not active")
            << LibraryFixture::document(QStringLiteral("d"), QStringLiteral("x"), QStringLiteral("Active"),
                                        {link(QStringLiteral("A"), QStringLiteral("a"), false, {}, 1234)})
            << "flame.fill" << QStringLiteral("3 pages · 1 lien · 1 mars 2025") << "1234";
        QTest::newRow("views summed over links, revoked included")
            << LibraryFixture::document(QStringLiteral("d"), QStringLiteral("x"), QStringLiteral("active"),
                                        {link(QStringLiteral("A"), QStringLiteral("a"), true, {}, 2),
                                         link(QStringLiteral("B"), QStringLiteral("b"), false, {}, 3)})
            << "lock.doc.fill" << QStringLiteral("3 pages · 2 liens · 1 mars 2025") << "5";
    }

    void testRowTexts()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, symbol);
        QFETCH(QString, detail);
        QFETCH(QString, views);
        const DocumentRow row(item(json));
        QCOMPARE(DocumentRow::statusSymbol(row.document()), symbol);
        QCOMPARE(row.detailText(), detail);
        QCOMPARE(row.viewsText(), views);
        QCOMPARE(row.nameText(), QStringLiteral("x"));
    }

    void testCopyLatestLinkWritesTheLinkAndShowsTheToast()
    {
        Environment env;
        FakeClipboard clipboard;
        DocumentListView view(*env.model, clipboard, {});
        const DocumentItem document = item(LibraryFixture::document(
            QStringLiteral("d"), QStringLiteral("x"), QStringLiteral("active"),
            {link(QStringLiteral("tok-A"), QStringLiteral("Alice")), link(QStringLiteral("tok-B"), QStringLiteral("Bob"), true)}));

        std::unique_ptr<QMenu> menu = view.contextMenu(document);
        QVERIFY(menu);
        QCOMPARE(menu->actions().size(), 1);
        QCOMPARE(menu->actions().first()->text(), QStringLiteral("Copier le dernier lien"));
        menu->actions().first()->trigger();

        const QString address = env.server.baseUrl().toString() + QStringLiteral("/v/tok-A");
        QCOMPARE(clipboard.operations, (QStringList{QStringLiteral("clear"), QStringLiteral("setText:") + address}));
        QCOMPARE(env.model->toast(), std::optional<QString>(QStringLiteral("Lien copié")));
        env.clock.advance(2500ms);
        QCOMPARE(env.model->toast(), std::nullopt);
    }

    void testNoContextMenuWithoutUsableLink()
    {
        Environment env;
        FakeClipboard clipboard;
        DocumentListView view(*env.model, clipboard, {});
        QVERIFY(!view.contextMenu(item(LibraryFixture::document(
            QStringLiteral("d"), QStringLiteral("x"), QStringLiteral("active"),
            {link(QStringLiteral("A"), QStringLiteral("a"), true)}))));
        QVERIFY(!view.contextMenu(item(LibraryFixture::document(QStringLiteral("d"), QStringLiteral("x")))));
        QVERIFY(clipboard.operations.isEmpty());
    }

    void testPlaceholders()
    {
        Environment env;
        FakeClipboard clipboard;
        int chooserOpened = 0;
        DocumentListView view(*env.model, clipboard, [&] { ++chooserOpened; });

        view.setDocuments({}, false);
        QCOMPARE(view.placeholder(), DocumentListView::Placeholder::noDocument);
        auto* button = view.findChild<QPushButton*>(QStringLiteral("protectButton"));
        QVERIFY(button);
        QCOMPARE(button->text(), QStringLiteral("Protéger un PDF…"));
        button->click();
        QCOMPARE(chooserOpened, 1);

        // A load held by the server: the list shows its progress while it runs.
        auto gate = std::make_shared<std::atomic_bool>(false);
        FakeResponse held = FakeResponse::json(200, list({LibraryFixture::document(QStringLiteral("d1"), QStringLiteral("x"))}));
        held.heldUntil = gate;
        env.server.enqueue(held);
        QCoro::Task<void> load = env.model->loadDocuments(true);
        QTRY_VERIFY(env.model->isLoading());
        QCOMPARE(view.placeholder(), DocumentListView::Placeholder::loading);
        view.setDocuments({}, true);
        QCOMPARE(view.placeholder(), DocumentListView::Placeholder::noSearchResults);
        *gate = true;
        awaitTask(std::move(load));
        QCOMPARE(view.placeholder(), DocumentListView::Placeholder::noSearchResults);
        view.setDocuments(env.model->documents(), true);
        QCOMPARE(view.placeholder(), DocumentListView::Placeholder::none);
        QCOMPARE(view.list()->count(), 1);
    }

    void testSelectionByIdAndPick()
    {
        Environment env;
        FakeClipboard clipboard;
        DocumentListView view(*env.model, clipboard, {});
        view.setDocuments({item(LibraryFixture::document(QStringLiteral("d1"), QStringLiteral("Un"))),
                           item(LibraryFixture::document(QStringLiteral("d2"), QStringLiteral("Deux")))},
                          false);
        QSignalSpy picked(&view, &DocumentListView::selectionPicked);
        view.setSelection(QStringLiteral("d2"));
        QCOMPARE(picked.count(), 0);
        QCOMPARE(view.list()->selectedItems().size(), 1);
        QCOMPARE(view.list()->row(view.list()->selectedItems().first()), 1);

        view.list()->item(0)->setSelected(true);
        QCOMPARE(picked.count(), 1);
        QCOMPARE(picked.last().first().value<std::optional<QString>>(), std::optional<QString>(QStringLiteral("d1")));
        QCOMPARE(view.row(0)->nameText(), QStringLiteral("Un"));

        view.setSelection(QStringLiteral("absent"));
        QVERIFY(view.list()->selectedItems().isEmpty());
    }

private:
    static QByteArray document(const QByteArrayList& links)
    {
        return LibraryFixture::document(QStringLiteral("d"), QStringLiteral("x"), QStringLiteral("active"), links);
    }
};

QTEST_MAIN(TestDocumentListView)
#include "TestDocumentListView.moc"
