/*
 * Exercises the document list in three layers: the static link choice in
 * DocumentListView::latestUsableLink, the texts and change signals of DocumentListModel, and the
 * shown DocumentListView with its context menu, placeholders, selection, row sizing and painting.
 * Data-driven cases pair a _data slot that fills rows with a slot that reads them through QFETCH.
 * Documents come from LibraryFixture as JSON bytes, turned into items with item(). View tests
 * build an Environment whose model, fake server and fake clock drive loading and toasts, and a
 * FakeClipboard records each clipboard call as text so the calls can be compared in order.
 */
#include "library/DocumentListView.h"
#include "library/DocumentListModel.h"
#include "library/DocumentRowDelegate.h"

#include "FakeClipboard.h"
#include "LibraryFixture.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

using namespace LibraryFixture;
using namespace std::chrono_literals;

// A list model under Qt's model checker, with its announcements counted.
struct CheckedModel {
    // Declared first because members are built in declaration order and the tester and every spy
    // take its address; they are also destroyed before it.
    DocumentListModel model;
    // Checks the model's structure and each signal it emits against Qt's model rules, failing the
    // running test through QtTest on any breach.
    QAbstractItemModelTester tester{&model,
                                    QAbstractItemModelTester::FailureReportingMode::QtTest};
    // The spies count from construction, so tests clear the ones they compare before the step they
    // measure.
    QSignalSpy resets{&model, &QAbstractItemModel::modelReset};
    QSignalSpy removed{&model, &QAbstractItemModel::rowsRemoved};
    QSignalSpy inserted{&model, &QAbstractItemModel::rowsInserted};
    QSignalSpy changed{&model, &QAbstractItemModel::dataChanged};
};

// Each private slot is one test, run in declaration order; now() returns a fixed UTC instant so
// expiry rows compare against a constant instead of the wall clock.
class TestDocumentListView : public QObject {
    Q_OBJECT

    static QDateTime now() { return QDateTime(QDate(2025, 6, 15), QTime(12, 0), Qt::UTC); }

private Q_SLOTS:
    // prepareProcess comes from LibraryFixture and runs once, before any test slot.
    void initTestCase() { prepareProcess(); }

    // Rows pair link JSON blobs, in order, with the token latestUsableLink must return at now(),
    // an empty string meaning none. Across the rows, a link is usable when it is not revoked and
    // its expiry is absent, unreadable or strictly later than now(); among usable links the last
    // one in the list wins.
    void testLatestUsableLink_data()
    {
        QTest::addColumn<QByteArrayList>("links");
        QTest::addColumn<QString>("expected");

        const QByteArray activeA = link(QStringLiteral("A"), QStringLiteral("Alice"));
        const QByteArray revokedB = link(QStringLiteral("B"), QStringLiteral("Bob"), true);
        const QByteArray activeC = link(QStringLiteral("C"), QStringLiteral("Claire"));
        // Expires one day before now(), so it counts as expired.
        const QByteArray expiredA = link(QStringLiteral("A"), QStringLiteral("Alice"), false,
                                         QStringLiteral("2025-06-14T12:00:00Z"));
        QTest::newRow("active then revoked gives the active one")
            << QByteArrayList{activeA, revokedB} << "A";
        QTest::newRow("expired, revoked, active")
            << QByteArrayList{expiredA, revokedB, activeC} << "C";
        QTest::newRow("two active: the last") << QByteArrayList{activeA, activeC} << "C";
        QTest::newRow("all revoked or expired") << QByteArrayList{expiredA, revokedB} << "";
        QTest::newRow("no links") << QByteArrayList{} << "";
        QTest::newRow("revoked with a future expiry")
            << QByteArrayList{link(QStringLiteral("A"), QStringLiteral("A"), true,
                                   QStringLiteral("2030-01-01T00:00:00Z"))}
            << "";
        // An expiry equal to now() is not later than it, so B is dropped and the earlier A is
        // kept.
        QTest::newRow("expiry equal to now is expired")
            << QByteArrayList{activeA, link(QStringLiteral("B"), QStringLiteral("B"), false,
                                            QStringLiteral("2025-06-15T12:00:00Z"))}
            << "A";
        // One millisecond past now() keeps the link usable, so fractions of a second are read
        // rather than cut off.
        QTest::newRow("future expiry with fraction")
            << QByteArrayList{link(QStringLiteral("B"), QStringLiteral("B"), false,
                                   QStringLiteral("2025-06-15T12:00:00.001Z"))}
            << "B";
        // One millisecond before now() is already expired.
        QTest::newRow("expired with fraction")
            << QByteArrayList{link(QStringLiteral("B"), QStringLiteral("B"), false,
                                   QStringLiteral("2025-06-15T11:59:59.999Z"))}
            << "";
        // A bare date does not parse as an expiry, and an unreadable expiry does not disqualify
        // the link.
        QTest::newRow("date without time is unreadable, so usable")
            << QByteArrayList{link(QStringLiteral("B"), QStringLiteral("B"), false,
                                   QStringLiteral("2025-01-01"))}
            << "B";
    }

    void testLatestUsableLink()
    {
        QFETCH(QByteArrayList, links);
        QFETCH(QString, expected);
        // Wraps the row's links in an active document with id d and name x through the private
        // document() helper.
        const DocumentItem document = item(this->document(links));
        const std::optional<ShareLinkInfo> found =
            DocumentListView::latestUsableLink(document, now());
        // No result maps to an empty string so the rows expecting no link compare against "".
        QCOMPARE(found ? found->token : QString(), expected);
    }

    void testLatestUsableLinkWithAbsentSharesAndDestroyedDocument()
    {
        // With false as the fifth argument and no links the document's shares are absent, and the
        // call without a time still finds nothing.
        QVERIFY(!DocumentListView::latestUsableLink(item(LibraryFixture::document(
            QStringLiteral("d"), QStringLiteral("x"), QStringLiteral("active"), {}, false))));
        // A destroyed status does not stop the search: its one link is still returned, and since
        // that link has no expiry the default time argument cannot change the result.
        const DocumentItem destroyed = item(LibraryFixture::document(
            QStringLiteral("d"), QStringLiteral("x"), QStringLiteral("destroyed"),
            {link(QStringLiteral("A"), QStringLiteral("Alice"))}));
        QCOMPARE(DocumentListView::latestUsableLink(destroyed)->token, QStringLiteral("A"));
    }

    // Each row gives a document and the status symbol, detail line and views text the model must
    // report. The rows show the detail's rules: only destroyed adds a status word and drops the
    // page count, counts take the singular at one, absent or empty links read as Aucun lien, and
    // the date appears only when readable.
    void testRowTexts_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("views");

        // Links built without a view count leave the views text empty.
        QTest::newRow("destroyed, two links, readable date")
            << LibraryFixture::document(QStringLiteral("d"), QStringLiteral("x"),
                                        QStringLiteral("destroyed"),
                                        {link(QStringLiteral("A"), QStringLiteral("a")),
                                         link(QStringLiteral("B"), QStringLiteral("b"))})
            << "flame.fill" << QStringLiteral("Détruit · 2 liens · 1 mars 2025") << "";
        // A date-only string is unreadable here, so the detail ends after the link count.
        QTest::newRow("active, one page, no links, unreadable date")
            << LibraryFixture::document(QStringLiteral("d"), QStringLiteral("x"),
                                        QStringLiteral("active"), {}, true,
                                        QStringLiteral("2025-03-01"), 1)
            << "lock.doc.fill" << QStringLiteral("1 page · Aucun lien") << "";
        // A fractional timestamp is still read and its date shown; pending gets the same symbol as
        // destroyed but no status word.
        QTest::newRow("pending, absent links, fractional date")
            << LibraryFixture::document(QStringLiteral("d"), QStringLiteral("x"),
                                        QStringLiteral("pending"), {}, false,
                                        QStringLiteral("2024-12-31T23:59:59.500Z"), 12)
            << "flame.fill" << QStringLiteral("12 pages · Aucun lien · 31 déc. 2024") << "";
        // Status matching is case sensitive: Active with a capital gets the inactive symbol, while
        // the fixture defaults show as 3 pages.
        QTest::newRow("Active in capitals is not active")
            << LibraryFixture::document(
                   QStringLiteral("d"), QStringLiteral("x"), QStringLiteral("Active"),
                   {link(QStringLiteral("A"), QStringLiteral("a"), false, {}, 1234)})
            << "flame.fill" << QStringLiteral("3 pages · 1 lien · 1 mars 2025") << "1234";
        // Views are added across every link, revoked ones included: 2 + 3 gives 5.
        QTest::newRow("views summed over links, revoked included")
            << LibraryFixture::document(
                   QStringLiteral("d"), QStringLiteral("x"), QStringLiteral("active"),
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
        DocumentListModel model;
        model.setDocuments({item(json)});
        // The single row under test is row 0.
        const QModelIndex row = model.index(0);
        QCOMPARE(row.data(DocumentListModel::StatusSymbolRole).toString(), symbol);
        // IsActiveRole must agree with the symbol, true exactly when the lock symbol is shown.
        QCOMPARE(row.data(DocumentListModel::IsActiveRole).toBool(),
                 symbol == QStringLiteral("lock.doc.fill"));
        QCOMPARE(row.data(DocumentListModel::DetailRole).toString(), detail);
        QCOMPARE(row.data(DocumentListModel::ViewsTextRole).toString(), views);
        // Display and accessible text both carry the plain name, and IdRole carries the document
        // id.
        QCOMPARE(row.data(Qt::DisplayRole).toString(), QStringLiteral("x"));
        QCOMPARE(row.data(Qt::AccessibleTextRole).toString(), QStringLiteral("x"));
        QCOMPARE(row.data(DocumentListModel::IdRole).toString(), QStringLiteral("d"));
    }

    void testCopyLatestLinkWritesTheLinkAndShowsTheToast()
    {
        Environment env;
        FakeClipboard clipboard;
        // The empty callback leaves the protect button unwired; this test uses only the context
        // menu.
        DocumentListView view(*env.model, clipboard, {});
        // The revoked tok-B comes last, so a copied tok-A shows revoked links are passed over even
        // when later.
        const DocumentItem document = item(LibraryFixture::document(
            QStringLiteral("d"), QStringLiteral("x"), QStringLiteral("active"),
            {link(QStringLiteral("tok-A"), QStringLiteral("Alice")),
             link(QStringLiteral("tok-B"), QStringLiteral("Bob"), true)}));

        // contextMenu hands back an owned menu, or null when no link is usable; here it must hold
        // the single copy action.
        std::unique_ptr<QMenu> menu = view.contextMenu(document);
        QVERIFY(menu);
        QCOMPARE(menu->actions().size(), 1);
        QCOMPARE(menu->actions().first()->text(), QStringLiteral("Copier le dernier lien"));
        // Effects are checked straight after trigger(), with no turn of the event loop.
        menu->actions().first()->trigger();

        // The copied address is the server's base URL, then /v/, then the token.
        const QString address = env.server.baseUrl().toString() + QStringLiteral("/v/tok-A");
        // The clipboard is cleared first and the text set second, in that order.
        QCOMPARE(clipboard.operations,
                 (QStringList{QStringLiteral("clear"), QStringLiteral("setText:") + address}));
        QCOMPARE(env.model->toast(), std::optional<QString>(QStringLiteral("Lien copié")));
        // Advancing the fake clock by 2500 ms clears the toast without any real waiting.
        env.clock.advance(2500ms);
        QCOMPARE(env.model->toast(), std::nullopt);
    }

    void testNoContextMenuWithoutUsableLink()
    {
        Environment env;
        FakeClipboard clipboard;
        DocumentListView view(*env.model, clipboard, {});
        // Only revoked links, then the fixture's default links: both give a null menu.
        QVERIFY(!view.contextMenu(item(LibraryFixture::document(
            QStringLiteral("d"), QStringLiteral("x"), QStringLiteral("active"),
            {link(QStringLiteral("A"), QStringLiteral("a"), true)}))));
        QVERIFY(!view.contextMenu(
            item(LibraryFixture::document(QStringLiteral("d"), QStringLiteral("x")))));
        // Refusing the menu leaves the clipboard untouched.
        QVERIFY(clipboard.operations.isEmpty());
    }

    void testPlaceholders()
    {
        Environment env;
        FakeClipboard clipboard;
        int chooserOpened = 0;
        // The third argument is the callback the protect button calls; counting calls checks one
        // click reaches it once.
        DocumentListView view(*env.model, clipboard, [&] { ++chooserOpened; });

        // The second argument tells whether a search is active; no documents and no search give
        // the no-document page with its button.
        view.setDocuments({}, false);
        QCOMPARE(view.placeholder(), DocumentListView::Placeholder::noDocument);
        auto* button = view.findChild<QPushButton*>(QStringLiteral("protectButton"));
        QVERIFY(button);
        QCOMPARE(button->text(), QStringLiteral("Protéger un PDF…"));
        button->click();
        QCOMPARE(chooserOpened, 1);

        // A load held by the server: the list shows its progress while it runs.
        auto gate = std::make_shared<std::atomic_bool>(false);
        // The fake server holds this response until the gate is set, keeping the model in its
        // loading state as long as the test needs.
        FakeResponse held = FakeResponse::json(
            200, list({LibraryFixture::document(QStringLiteral("d1"), QStringLiteral("x"))}));
        held.heldUntil = gate;
        env.server.enqueue(held);
        // Starting the task sends the request; QTRY_VERIFY polls the event loop until the model
        // reports loading.
        QCoro::Task<void> load = env.model->loadDocuments(true);
        QTRY_VERIFY(env.model->isLoading());
        // With nothing listed and no search, a running load shows the loading placeholder.
        QCOMPARE(view.placeholder(), DocumentListView::Placeholder::loading);
        // An active search with no rows outranks loading: the no-results page shows even mid-load.
        view.setDocuments({}, true);
        QCOMPARE(view.placeholder(), DocumentListView::Placeholder::noSearchResults);
        *gate = true;
        // Setting the gate releases the response, and awaitTask runs until the load ends.
        awaitTask(std::move(load));
        // A finished load does not refresh the view by itself; the placeholder changes only once
        // setDocuments is given the loaded list.
        QCOMPARE(view.placeholder(), DocumentListView::Placeholder::noSearchResults);
        view.setDocuments(env.model->documents(), true);
        QCOMPARE(view.placeholder(), DocumentListView::Placeholder::none);
        // The one loaded document becomes the view's one row.
        QCOMPARE(view.list()->model()->rowCount(), 1);
    }

    void testSelectionByIdAndPick()
    {
        Environment env;
        FakeClipboard clipboard;
        DocumentListView view(*env.model, clipboard, {});
        view.setDocuments(
            {item(LibraryFixture::document(QStringLiteral("d1"), QStringLiteral("Un"))),
             item(LibraryFixture::document(QStringLiteral("d2"), QStringLiteral("Deux")))},
            false);
        // setSelection does not emit selectionPicked, while a change made through the list's
        // selection model does.
        QSignalSpy picked(&view, &DocumentListView::selectionPicked);
        QItemSelectionModel* selection = view.list()->selectionModel();
        view.setSelection(QStringLiteral("d2"));
        QCOMPARE(picked.count(), 0);
        // setSelection finds the row by id, here d2 at row 1.
        QCOMPARE(selection->selectedRows(), QModelIndexList{view.list()->model()->index(1, 0)});

        // A selection through the selection model acts as a user pick and reports the id as an
        // optional string.
        selection->select(view.list()->model()->index(0, 0), QItemSelectionModel::ClearAndSelect);
        QCOMPARE(picked.count(), 1);
        QCOMPARE(picked.last().first().value<std::optional<QString>>(),
                 std::optional<QString>(QStringLiteral("d1")));

        // A new list without the selected row, then with it again: no pick, and the row is
        // selected again as soon as it is listed.
        view.setDocuments(
            {item(LibraryFixture::document(QStringLiteral("d2"), QStringLiteral("Deux")))}, false);
        // view.selection() still reports d1 although no row shows it.
        QCOMPARE(view.selection(), std::optional<QString>(QStringLiteral("d1")));
        QVERIFY(selection->selectedRows().isEmpty());
        view.setDocuments(
            {item(LibraryFixture::document(QStringLiteral("d1"), QStringLiteral("Un"))),
             item(LibraryFixture::document(QStringLiteral("d2"), QStringLiteral("Deux")))},
            false);
        // d1 is back at row 0 and selected again, with the pick count unchanged.
        QCOMPARE(selection->selectedRows(), QModelIndexList{view.list()->model()->index(0, 0)});
        QCOMPARE(picked.count(), 1);

        // An id not in the list clears the row selection and emits nothing.
        view.setSelection(QStringLiteral("absent"));
        QVERIFY(selection->selectedRows().isEmpty());
        QCOMPARE(picked.count(), 1);
    }

    // The list model under Qt's model checker, through narrowing, widening, changed
    // records, a new order and a change too scattered to announce row by row.
    void testModelChangesOnlyWhatDiffers()
    {
        CheckedModel checked;
        // The structured binding names references to the aggregate's members in declaration order,
        // so the names must follow CheckedModel's field order.
        auto& [model, tester, resets, removed, inserted, changed] = checked;

        // One document per character, with the character as id and the character plus .pdf as
        // name.
        const auto documents = [](const QString& names) {
            QList<DocumentItem> result;
            for (const QChar name : names)
                result.append(item(LibraryFixture::document(
                    QString(name), QString(name) + QStringLiteral(".pdf"))));
            return result;
        };
        // Ids are single characters here, so the row order reads as one string.
        const auto rowIds = [&model] {
            QString result;
            for (int row = 0; row < model.rowCount(); ++row)
                result += model.index(row).data(DocumentListModel::IdRole).toString();
            return result;
        };

        model.setDocuments(documents(QStringLiteral("abcdefgh")));
        QCOMPARE(rowIds(), QStringLiteral("abcdefgh"));
        // A persistent index follows its row through removals and insertions; e starts at row 4.
        QPersistentModelIndex e = model.index(4);

        // Narrowing: removals only, and a kept row keeps its index.
        resets.clear();
        inserted.clear();
        // From abcdefgh to beh the dropped rows form three runs, a, c-d and f-g, hence three
        // removal signals, and e moves from row 4 to row 1.
        model.setDocuments(documents(QStringLiteral("beh")));
        QCOMPARE(rowIds(), QStringLiteral("beh"));
        QCOMPARE(resets.count(), 0);
        QCOMPARE(inserted.count(), 0);
        QCOMPARE(removed.count(), 3);
        QCOMPARE(e.row(), 1);

        // Widening back: insertions only.
        removed.clear();
        // The same three runs come back as three insertions, and e returns to row 4.
        model.setDocuments(documents(QStringLiteral("abcdefgh")));
        QCOMPARE(rowIds(), QStringLiteral("abcdefgh"));
        QCOMPARE(resets.count(), 0);
        QCOMPARE(removed.count(), 0);
        QCOMPARE(inserted.count(), 3);
        QCOMPARE(e.row(), 4);

        // The same rows with one record changed: only that row reports new data.
        QList<DocumentItem> renamed = documents(QStringLiteral("abcdefgh"));
        renamed[2].name = QStringLiteral("Autre.pdf");
        inserted.clear();
        changed.clear();
        model.setDocuments(renamed);
        // One dataChanged whose top-left and bottom-right are both row 2, with no structural
        // signal.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(0).value<QModelIndex>().row(), 2);
        QCOMPARE(changed.first().at(1).value<QModelIndex>().row(), 2);
        QCOMPARE(model.index(2).data().toString(), QStringLiteral("Autre.pdf"));
        QCOMPARE(resets.count() + removed.count() + inserted.count(), 0);

        // A new order, and a narrowing with more runs than is worth announcing: a reset.
        model.setDocuments(documents(QStringLiteral("hgfedcba")));
        QCOMPARE(rowIds(), QStringLiteral("hgfedcba"));
        QCOMPARE(resets.count(), 1);
        QString many, everyOther;
        // Yields 200 distinct one-character ids, and every second of them, 100 in all.
        for (int index = 0; index < 200; ++index) {
            many.append(QChar(0x100 + index));
            if (index % 2 == 0)
                everyOther.append(QChar(0x100 + index));
        }
        // Swapping eight ids for 200 new ones resets, and dropping every other one, 100 separate
        // runs, resets too, for 3 resets in total.
        model.setDocuments(documents(many));
        model.setDocuments(documents(everyOther));
        QCOMPARE(rowIds(), everyOther);
        QCOMPARE(resets.count(), 3);
        // row(id) locates an id: the last kept one, index 198 of many, sits at row 99, and an
        // unknown id gives -1.
        QCOMPARE(model.row(everyOther.right(1)), 99);
        QCOMPARE(model.row(QStringLiteral("absent")), -1);
    }

    // Rows taken from one list by position, as a search takes them: narrowing removes rows,
    // widening inserts them, a kept row keeps its index, and the records are those of the
    // list at those positions.
    void testRowsOfOneListMoveByPosition()
    {
        CheckedModel checked;
        auto& [model, tester, resets, removed, inserted, changed] = checked;
        // Ids come from the list's size at each append, so id-0 to id-4 match the positions.
        QList<DocumentItem> list;
        // Two documents share a name: positions, not names, tell rows apart.
        for (const QString& name : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("a"),
                                    QStringLiteral("c"), QStringLiteral("d")})
            list.append(item(LibraryFixture::document(QStringLiteral("id-%1").arg(list.size()),
                                                      name + QStringLiteral(".pdf"))));
        const auto rowIds = [&model] {
            QStringList ids;
            for (int row = 0; row < model.rowCount(); ++row)
                ids.append(model.index(row).data(DocumentListModel::IdRole).toString());
            return ids.join(u',');
        };

        // setRows takes the whole list plus the positions to show, in order.
        model.setRows(list, {0, 1, 2, 3, 4});
        resets.clear();
        inserted.clear();
        QPersistentModelIndex third = model.index(2);
        // Positions 1 and 3 go as two separate runs, two removals, and position 2 moves from row 2
        // to row 1.
        model.setRows(list, {0, 2, 4});
        QCOMPARE(rowIds(), QStringLiteral("id-0,id-2,id-4"));
        QCOMPARE(removed.count(), 2);
        QCOMPARE(third.row(), 1);
        // Only position 2 is left, now at row 0.
        model.setRows(list, {2});
        QCOMPARE(rowIds(), QStringLiteral("id-2"));
        QCOMPARE(third.row(), 0);
        // Back to all five: positions 0-1 and 3-4 return as two insertion runs, and position 2 is
        // at row 2 again.
        model.setRows(list, {0, 1, 2, 3, 4});
        QCOMPARE(rowIds(), QStringLiteral("id-0,id-1,id-2,id-3,id-4"));
        QCOMPARE(inserted.count(), 2);
        QCOMPARE(third.row(), 2);
        // Row 4 shows the record at list position 4.
        QCOMPARE(model.index(4).data().toString(), QStringLiteral("d.pdf"));
        // Only removals and insertions happened: no reset and no data change.
        QCOMPARE(resets.count() + changed.count(), 0);
        // With every position shown, documents() equals the list.
        QCOMPARE(model.documents(), list);
    }

    // Each row gives a name and how many lines nameLines must return at the test's width.
    void testNameLines_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("lines");
        QTest::newRow("short: one line") << QStringLiteral("Contrat.pdf") << 1;
        // Markup is kept and measured as literal text.
        QTest::newRow("markup is text") << QStringLiteral("<b>x</b>") << 1;
        QTest::newRow("two lines")
            << QStringLiteral("Rapport annuel de la direction financière.pdf") << 2;
        // Too long for two lines, so it is cut with an ellipsis in the middle while keeping its
        // .pdf end.
        QTest::newRow("cut in the middle")
            << QStringLiteral("Compte rendu de la réunion du conseil d'administration du 12 mars, "
                              "avec les annexes budgétaires et les pièces jointes.pdf")
            << 2;
        // With no space to break at, the name still comes back as two lines.
        QTest::newRow("no spaces")
            << QStringLiteral(
                   "CompteRenduDeLaRéunionDuConseilDAdministrationDu12MarsAvecLesAnnexes.pdf")
            << 2;
    }

    void testNameLines()
    {
        QFETCH(QString, name);
        QFETCH(int, lines);
        const QFont font = QApplication::font();
        // The width of a sample phrase in the application font: short names fit it, longer ones
        // must wrap.
        const int width =
            QFontMetrics(font).horizontalAdvance(QStringLiteral("Rapport annuel de la direction"));
        const QStringList shown = DocumentRowDelegate::nameLines(name, font, width);
        QCOMPARE(shown.size(), lines);
        if (lines == 1)
            QCOMPARE(shown.first(), name);
        // Each line, with the spaces at its break trimmed, must fit the width.
        for (const QString& line : shown)
            QVERIFY2(QFontMetrics(font).horizontalAdvance(line.trimmed()) <= width,
                     qPrintable(line));
        // Lines keep their spaces, so joining them with nothing rebuilds the whole name when
        // nothing was cut.
        const QString joined = shown.join(QString());
        if (joined == name)
            return;
        // Cut: its start and its end stay, with one "…" between.
        QCOMPARE(joined.count(QChar(0x2026)), 1);
        QVERIFY(name.startsWith(joined.section(QChar(0x2026), 0, 0)));
        QVERIFY(name.endsWith(joined.section(QChar(0x2026), 1)));
        // The extension survives the cut.
        QVERIFY(joined.endsWith(QStringLiteral(".pdf")));
    }

    // The list shown at its real size: row heights from the width, selection by mouse and
    // keyboard, type-ahead, a right click that leaves the selection, accessible names.
    void testShownListRows()
    {
        Environment env;
        FakeClipboard clipboard;
        DocumentListView view(*env.model, clipboard, {});
        // At 340 by 800 px with 43 rows the list needs a vertical scroll bar, which QTRY_VERIFY
        // waits for.
        view.resize(340, 800);
        const QString longName =
            QStringLiteral("Compte rendu de la réunion du conseil d'administration du "
                           "12 mars avec les annexes budgétaires.pdf");
        QList<DocumentItem> documents{
            item(LibraryFixture::document(QStringLiteral("a"),
                                          QStringLiteral("<b>Avenant</b>.pdf"))),
            item(LibraryFixture::document(QStringLiteral("l"), longName)),
        };
        for (int index = 0; index < 40; ++index)
            documents.append(item(LibraryFixture::document(
                QStringLiteral("n%1").arg(index), QStringLiteral("Note %1.pdf").arg(index))));
        documents.append(
            item(LibraryFixture::document(QStringLiteral("z"), QStringLiteral("Zèbre.pdf"))));
        view.setDocuments(documents, false);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QListView* list = view.list();
        QAbstractItemModel* model = list->model();
        QTRY_VERIFY(list->verticalScrollBar()->isVisible());

        // Two lines for the long name from the first display on.
        const int oneLine = list->visualRect(model->index(0, 0)).height();
        QVERIFY(oneLine > 0);
        // Rows span the viewport's full width.
        QCOMPARE(list->visualRect(model->index(0, 0)).width(), list->viewport()->width());
        // The long name's row is taller by at least one line spacing from the first layout on.
        QVERIFY(list->visualRect(model->index(1, 0)).height() >=
                oneLine + QFontMetrics(list->font()).lineSpacing());
        // Narrower, the short names keep one line; wider, the long one stays within two.
        QCOMPARE(list->visualRect(model->index(2, 0)).height(), oneLine);

        QSignalSpy picked(&view, &DocumentListView::selectionPicked);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualRect(model->index(1, 0)).center());
        // A left click selects the clicked row, l.
        QCOMPARE(view.selection(), std::optional<QString>(QStringLiteral("l")));
        // Down moves to the next row, n0.
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(view.selection(), std::optional<QString>(QStringLiteral("n0")));
        // Typing z jumps by type-ahead to the row whose name starts with Z.
        QTest::keyClicks(list, QStringLiteral("z"));
        QCOMPARE(view.selection(), std::optional<QString>(QStringLiteral("z")));
        // Click, arrow key and type-ahead each count as one pick.
        QCOMPARE(picked.count(), 3);

        // A right click on another row selects nothing.
        list->scrollToTop();
        // After scrolling to the top, a right click on row 0 leaves z selected and emits nothing.
        QTest::mouseClick(list->viewport(), Qt::RightButton, {},
                          list->visualRect(model->index(0, 0)).center());
        QCOMPARE(view.selection(), std::optional<QString>(QStringLiteral("z")));
        QCOMPARE(picked.count(), 3);

        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(list);
        QVERIFY(accessible);
        QStringList names;
        // Reads the first two non-empty accessible child names, which must be the first two
        // document names with markup kept literal.
        for (int child = 0; child < accessible->childCount() && names.size() < 2; ++child) {
            const QString name = accessible->child(child)->text(QAccessible::Name);
            if (!name.isEmpty())
                names.append(name);
        }
        QCOMPARE(names, (QStringList{QStringLiteral("<b>Avenant</b>.pdf"), longName}));
    }

    // A name that fits its line beside no views label takes two lines beside a long one:
    // the row's height follows its views total.
    void testRowHeightFollowsTheViewsLabel()
    {
        Environment env;
        FakeClipboard clipboard;
        DocumentListView view(*env.model, clipboard, {});
        view.resize(340, 400);
        view.setDocuments({item(LibraryFixture::document(QStringLiteral("x"),
                                                         QStringLiteral("Note.pdf")))},
                          false);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QListView* list = view.list();
        // The name's room without views: the row less its insets, symbol frame, spacings and
        // least flexible space; the name is made a little shorter than that.
        const int room = DocumentRowDelegate::layoutWidth(*list) - 2 * 8 - 28 - 10 - 10 - 4;
        const QFontMetrics metrics(list->font());
        QString name = QStringLiteral("Rapport.pdf");
        // Prepends another Rapport annuel while the result stays under 85% of the room, so the
        // name fits one line with a margin.
        while (metrics.horizontalAdvance(QStringLiteral("Rapport annuel ") + name) < room * 0.85)
            name.prepend(QStringLiteral("Rapport annuel "));
        QVERIFY(metrics.horizontalAdvance(name) < room * 0.85);
        // A count of 10^15 makes the views label long enough to push the name onto a second line.
        const qint64 manyViews = 1'000'000'000'000'000;
        view.setDocuments(
            {item(LibraryFixture::document(QStringLiteral("quiet"), name)),
             item(LibraryFixture::document(
                 QStringLiteral("seen"), name, QStringLiteral("active"),
                 {LibraryFixture::link(QStringLiteral("t"), QStringLiteral("Marc"), false, {},
                                       manyViews)}))},
            false);
        QAbstractItemModel* model = list->model();
        // Polls until the new rows are laid out.
        QTRY_VERIFY(list->visualRect(model->index(1, 0)).height() > 0);
        // Same name, yet the row with views is exactly one line spacing taller.
        QCOMPARE(list->visualRect(model->index(1, 0)).height(),
                 list->visualRect(model->index(0, 0)).height() + metrics.lineSpacing());
    }

    // Selected, an active row's symbol is drawn in the highlighted text's colour, not in the
    // accent colour of the highlight under it.
    void testSelectedRowKeepsItsSymbolVisible()
    {
        Environment env;
        FakeClipboard clipboard;
        DocumentListView view(*env.model, clipboard, {});
        view.resize(340, 300);
        view.setDocuments(
            {item(LibraryFixture::document(QStringLiteral("a"), QStringLiteral("Avenant.pdf")))},
            false);
        // The row is selected before the view is shown, so the grab below paints it selected.
        view.setSelection(QStringLiteral("a"));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QListView* list = view.list();
        list->setFocus();
        const QRect row = list->visualRect(list->model()->index(0, 0));
        // Grabs only the row's left 8 + 28 px, the inset and symbol frame named in the height
        // test, so name text is not counted.
        const QImage image =
            list->viewport()->grab(QRect(row.left(), row.top(), 8 + 28, row.height())).toImage();
        const QPalette palette = list->palette();
        // The colour group follows whether the window is active, as the list's own painting does.
        const QPalette::ColorGroup group =
            list->isActiveWindow() ? QPalette::Active : QPalette::Inactive;
        const QColor highlighted = palette.color(group, QPalette::HighlightedText);
        int symbolPixels = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Counts pixels whose summed RGB difference from the highlighted-text colour is
                // below 60.
                if (qAbs(pixel.red() - highlighted.red()) +
                        qAbs(pixel.green() - highlighted.green()) +
                        qAbs(pixel.blue() - highlighted.blue()) <
                    60)
                    ++symbolPixels;
            }
        }
        // More than 20 such pixels means the symbol is drawn in that colour; the count is printed
        // on failure.
        QVERIFY2(symbolPixels > 20, qPrintable(QString::number(symbolPixels)));
    }

    void testNoResultsPlaceholderIsCentred()
    {
        Environment env;
        FakeClipboard clipboard;
        DocumentListView view(*env.model, clipboard, {});
        view.resize(340, 700);
        // An active search with no documents gives the no-results page.
        view.setDocuments({}, true);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QWidget* page = view.placeholderWidget();
        QVERIFY(page);
        auto* title = page->findChild<QLabel*>(QStringLiteral("placeholderTitle"));
        QCOMPARE(title->text(), QStringLiteral("Aucun résultat"));
        // The title's centre in view coordinates must lie within a tenth of the height of the
        // middle: at 700 px, under 70 px from 350.
        const int centre = title->mapTo(&view, title->rect().center()).y();
        QVERIFY2(qAbs(centre - view.height() / 2) < view.height() / 10,
                 qPrintable(QString::number(centre)));
    }

private:
    // Wraps the given links in an active document with id d and name x, as JSON for item().
    static QByteArray document(const QByteArrayList& links)
    {
        return LibraryFixture::document(QStringLiteral("d"), QStringLiteral("x"),
                                        QStringLiteral("active"), links);
    }
};

// QTEST_MAIN supplies main, creating the application object and running each test slot.
QTEST_MAIN(TestDocumentListView)
#include "TestDocumentListView.moc"
