/*
 * Tests the library window: a sidebar of filters with badge counts, a searchable document list, a
 * detail pane for the selected document, a toolbar, an account footer, drag and drop, and a toast.
 * Each test builds a Screen that pairs the fake Environment (model, server, store, clock) with a
 * LibraryView whose hooks only record what they are asked to do. Documents reach the view in two
 * ways: env.show() for a list delivered directly, or replies queued on the fake server that the
 * view loads itself when shown, refreshed or activated. The checks read the view's accessors
 * (filter, selection, visibleDocuments, titles, badges) and, where layout or focus matters, the
 * real shown window.
 */
#include "library/AccountFooter.h"
#include "library/DocumentDetailView.h"
#include "library/DocumentListView.h"
#include "library/LibraryView.h"

#include "FakeClipboard.h"
#include "LibraryFixture.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWindow>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

#include <algorithm>

using namespace LibraryFixture;
using namespace std::chrono_literals;

namespace {

// Four fixture documents: two active ones with one link each, a destroyed one whose link to Zoé
// the search data treats as revoked, and a "pending" one with no links. Only the destroyed name
// carries accents.
const QByteArray contrat =
    document(QStringLiteral("c"), QStringLiteral("Contrat.pdf"), QStringLiteral("active"),
             {link(QStringLiteral("l1"), QStringLiteral("Alice"))});
const QByteArray devis =
    document(QStringLiteral("v"), QStringLiteral("Devis.pdf"), QStringLiteral("active"),
             {link(QStringLiteral("l2"), QStringLiteral("Bob"))});
const QByteArray resume =
    document(QStringLiteral("r"), QStringLiteral("Résumé.pdf"), QStringLiteral("destroyed"),
             {link(QStringLiteral("l3"), QStringLiteral("Zoé"), true)});
const QByteArray pending = document(QStringLiteral("p"), QStringLiteral("Brouillon.pdf"),
                                    QStringLiteral("pending"), {}, false);

} // namespace

// Each test builds its own Screen, so no state carries over between tests.
class TestLibraryView : public QObject {
    Q_OBJECT

    struct Screen {
        Environment env;
        FakeClipboard clipboard;
        QList<QList<QUrl>> enqueued;
        int chooserOpened = 0;
        std::unique_ptr<LibraryView> view;

        Screen()
        {
            // openSettings is left empty; no test here triggers it.
            view = std::make_unique<LibraryView>(
                *env.model, clipboard, env.clock,
                LibraryHooks{.enqueue = [this](const QList<QUrl>& urls) { enqueued.append(urls); },
                             .openChooser = [this] { ++chooserOpened; },
                             .openSettings = {}});
            view->resize(1100, 680);
        }
        // The view is destroyed before env and clipboard, the objects it was built from.
        ~Screen() { view.reset(); }
    };

private Q_SLOTS:
    void initTestCase() { prepareProcess(); }

    void testFiltersAndCounts()
    {
        Screen screen;
        screen.env.show({contrat, pending, resume, devis});
        LibraryView& view = *screen.view;

        // Pending counts in "all" (4) but in neither "active" (2) nor "destroyed" (1).
        QCOMPARE(view.badgeText(LibraryFilter::all), QStringLiteral("4"));
        QCOMPARE(view.badgeText(LibraryFilter::active), QStringLiteral("2"));
        QCOMPARE(view.badgeText(LibraryFilter::destroyed), QStringLiteral("1"));
        QCOMPARE(view.listTitle(), QStringLiteral("Tous les documents"));
        QCOMPARE(view.listSubtitle(), QStringLiteral("4 documents"));

        // Sidebar rows 0, 1 and 2 are all, active and destroyed; selecting a row sets the filter.
        view.sidebar()->item(1)->setSelected(true);
        QCOMPARE(view.filter(), std::optional(LibraryFilter::active));
        // Results keep the order in which the documents were given, not the order of their names.
        QCOMPARE(ids(view.visibleDocuments()),
                 (QStringList{QStringLiteral("c"), QStringLiteral("v")}));
        QCOMPARE(ids(view.documentList()->documents()), ids(view.visibleDocuments()));
        QCOMPARE(view.listTitle(), QStringLiteral("Protégés"));

        view.sidebar()->item(2)->setSelected(true);
        QCOMPARE(ids(view.visibleDocuments()), QStringList{QStringLiteral("r")});
        QCOMPARE(view.listTitle(), QStringLiteral("Détruits"));
        QCOMPARE(view.listSubtitle(), QStringLiteral("1 document"));
        // The badges count all documents, not what the search leaves.
        view.setSearch(QStringLiteral("zzz"));
        QCOMPARE(view.listSubtitle(), QString());
        QCOMPARE(view.badgeText(LibraryFilter::destroyed), QStringLiteral("1"));
        view.setSearch({});

        // Clearing the sidebar selection counts as all; no row stays highlighted.
        view.sidebar()->clearSelection();
        QCOMPARE(view.filter(), std::nullopt);
        QVERIFY(view.sidebar()->selectedItems().isEmpty());
        QCOMPARE(view.listTitle(), QStringLiteral("Tous les documents"));
        QCOMPARE(view.visibleDocuments().size(), 4);
    }

    void testEmptyCountsShowNoBadgeAndDestroyedFilterShowsNoDocument()
    {
        Screen screen;
        screen.env.show({contrat});
        // A count of zero shows no badge at all rather than "0".
        QCOMPARE(screen.view->badgeText(LibraryFilter::destroyed), QString());
        screen.view->setFilter(LibraryFilter::destroyed);
        // setFilter also moves the sidebar selection, here to row 2.
        QCOMPARE(screen.view->sidebar()->row(screen.view->sidebar()->selectedItems().first()), 2);
        // The list shows the "no document" placeholder here rather than "no search results",
        // because no search is typed.
        QCOMPARE(screen.view->documentList()->placeholder(),
                 DocumentListView::Placeholder::noDocument);
    }

    void testSubtitleOfTwelve()
    {
        Screen screen;
        QByteArrayList twelve;
        for (int index = 0; index < 12; ++index)
            twelve.append(document(QString::number(index), QStringLiteral("doc")));
        screen.env.show(twelve);
        QCOMPARE(screen.view->listSubtitle(), QStringLiteral("12 documents"));
    }

    void testSearch_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("expected");
        // Search is case-insensitive, covers recipients as well as names, is not trimmed, and
        // keeps accents apart: "res" does not find "Résumé".
        QTest::newRow("recipient, other case") << "ali" << QStringList{QStringLiteral("c")};
        QTest::newRow("name in capitals") << "CONTRAT" << QStringList{QStringLiteral("c")};
        QTest::newRow("not trimmed") << "contrat " << QStringList{};
        QTest::newRow("accent kept") << QStringLiteral("rés") << QStringList{QStringLiteral("r")};
        QTest::newRow("accent in capitals")
            << QStringLiteral("RÉS") << QStringList{QStringLiteral("r")};
        QTest::newRow("no accent does not find an accent") << "res" << QStringList{};
        // "e" followed by the combining U+0301 still finds the precomposed "é" of "Résumé", so
        // both sides are compared after Unicode normalisation.
        QTest::newRow("decomposed accent")
            << QStringLiteral("re\u0301s") << QStringList{QStringLiteral("r")};
        QTest::newRow("revoked link's recipient")
            << QStringLiteral("zoé") << QStringList{QStringLiteral("r")};
        // ".pdf" finds all three, in the order they were shown.
        QTest::newRow("both by .pdf")
            << ".pdf" << QStringList{QStringLiteral("c"), QStringLiteral("v"), QStringLiteral("r")};
    }

    void testSearch()
    {
        QFETCH(QString, search);
        QFETCH(QStringList, expected);
        Screen screen;
        screen.env.show({contrat, devis, resume});
        // Typing into the field is what updates search(); the view's state follows the QLineEdit.
        screen.view->searchField()->setText(search);
        QCOMPARE(screen.view->search(), search);
        QCOMPARE(ids(screen.view->visibleDocuments()), expected);
        // Only a search with no result switches the list to the "no search results" placeholder.
        if (expected.isEmpty())
            QCOMPARE(screen.view->documentList()->placeholder(),
                     DocumentListView::Placeholder::noSearchResults);
    }

    void testSelectionFollowsTheList()
    {
        Screen screen;
        LibraryView& view = *screen.view;
        QCOMPARE(view.selection(), std::nullopt);
        // With nothing selected, the detail area shows the widget named "noSelection".
        QCOMPARE(view.detailWidget()->objectName(), QStringLiteral("noSelection"));

        // The first load selects the first visible document.
        screen.env.show({contrat, devis, resume});
        QCOMPARE(view.selection(), std::optional<QString>(QStringLiteral("c")));
        QCOMPARE(view.selectedDocument()->name, QStringLiteral("Contrat.pdf"));
        auto* detailScreen = qobject_cast<DocumentDetailView*>(view.detailWidget());
        QVERIFY(detailScreen);
        QCOMPARE(detailScreen->document().id, QStringLiteral("c"));

        // A pick in the list; then a filter that hides it keeps it selected.
        QAbstractItemView* list = view.documentList()->list();
        // Selecting row 1 directly in the selection model behaves like a pick in the list:
        // selection() follows it.
        list->selectionModel()->select(list->model()->index(1, 0),
                                       QItemSelectionModel::ClearAndSelect);
        QCOMPARE(view.selection(), std::optional<QString>(QStringLiteral("v")));
        // The destroyed filter hides "v", but the selection and its detail stay on "v".
        view.setFilter(LibraryFilter::destroyed);
        QCOMPARE(view.selectedDocument()->id, QStringLiteral("v"));
        QWidget* detail = view.detailWidget();
        QCOMPARE(qobject_cast<DocumentDetailView*>(detail)->document().id, QStringLiteral("v"));

        // An equal list changes nothing.
        screen.env.show({contrat, devis, resume});
        QCOMPARE(view.selection(), std::optional<QString>(QStringLiteral("v")));
        QCOMPARE(view.detailWidget(), detail);

        // A list without the selected document selects the first visible one.
        screen.env.show({contrat, resume});
        QCOMPARE(view.selection(), std::optional<QString>(QStringLiteral("r")));
        QCOMPARE(view.detailWidget(), detail);
        QCOMPARE(qobject_cast<DocumentDetailView*>(detail)->document().name,
                 QStringLiteral("Résumé.pdf"));

        // Nothing visible: no selection, the placeholder.
        screen.env.show({contrat});
        QCOMPARE(view.selection(), std::nullopt);
        QCOMPARE(view.detailWidget()->objectName(), QStringLiteral("noSelection"));
    }

    // A list long enough to scroll at a real window size: narrowing the list takes the
    // scroll bar away, widening it back brings the bar back; the rows follow both ways.
    void testSearchNarrowingAndWideningAShownScrollingList()
    {
        Screen screen;
        QByteArrayList many;
        // 40 documents, of which the 6 with an index divisible by 7 (0, 7, 14, 21, 28, 35) are
        // named "Contrat"; that is enough to scroll at 1280×800.
        for (int index = 0; index < 40; ++index)
            many.append(document(QStringLiteral("d%1").arg(index),
                                 index % 7 == 0 ? QStringLiteral("Contrat %1.pdf").arg(index)
                                                : QStringLiteral("Facture %1.pdf").arg(index)));
        screen.env.show(many);
        screen.view->resize(1280, 800);
        screen.view->show();
        QVERIFY(QTest::qWaitForWindowExposed(screen.view.get()));
        QAbstractItemView* list = screen.view->documentList()->list();
        // QTRY is needed because the scroll bar only appears after the shown list has been laid
        // out.
        QTRY_VERIFY(list->verticalScrollBar()->isVisible());

        screen.view->searchField()->setFocus();
        // Typing "contrat" leaves 6 rows, which fit without a scroll bar.
        QTest::keyClicks(screen.view->searchField(), QStringLiteral("contrat"));
        QCOMPARE(screen.view->visibleDocuments().size(), 6);
        QTRY_VERIFY(!list->verticalScrollBar()->isVisible());
        // Seven backspaces erase the seven letters one at a time; qWait(0) lets the list relayout
        // between presses, as it would when someone types.
        for (int index = 0; index < 7; ++index) {
            QTest::keyClick(screen.view->searchField(), Qt::Key_Backspace);
            QTest::qWait(0);
        }
        QCOMPARE(screen.view->search(), QString());
        QCOMPARE(list->model()->rowCount(), 40);
        QTRY_VERIFY(list->verticalScrollBar()->isVisible());
        // Every row still has its place and height after the scroll bar came back.
        for (int row = 0; row < 40; ++row)
            QVERIFY(list->visualRect(list->model()->index(row, 0)).height() > 0);
    }

    // The window's title is the name of the document whose detail is shown, as it is.
    void testWindowTitleFollowsTheDetail()
    {
        Screen screen;
        // The view is embedded in a plain outer window, whose title is the one the view should
        // change and then restore.
        QWidget window;
        window.setWindowTitle(QStringLiteral("Quorvelle"));
        auto* layout = new QVBoxLayout(&window);
        screen.view->setParent(&window);
        layout->addWidget(screen.view.get());
        // The name includes "[*]" and HTML so that the title is shown to be passed through as it
        // is. Reading windowHandle()->title() sees the title after Qt has handled the "[*]"
        // placeholder, which it would otherwise remove.
        screen.env.server.enqueueJson(
            200, list({document(QStringLiteral("s"), QStringLiteral("Plan [*] <b>v2</b>.pdf")),
                       contrat}));
        window.resize(1280, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(screen.view->selection(), std::optional<QString>(QStringLiteral("s")));
        QCOMPARE(window.windowHandle()->title(), QStringLiteral("Plan [*] <b>v2</b>.pdf"));

        QAbstractItemView* list = screen.view->documentList()->list();
        list->selectionModel()->select(list->model()->index(1, 0),
                                       QItemSelectionModel::ClearAndSelect);
        // Picking "Contrat.pdf" in the list retitles the window at once.
        QCOMPARE(window.windowHandle()->title(), QStringLiteral("Contrat.pdf"));
        // The detail asks for the activity of the document it shows; that request must not
        // take the list reply scripted next.
        const auto auditAsked = [&screen] {
            const auto requests = screen.env.server.requests();
            return std::any_of(requests.begin(), requests.end(), [](const auto& request) {
                return request.path == "/api/documents/c/audit";
            });
        };
        QTRY_VERIFY(auditAsked());

        // No document shown: the application's title.
        screen.env.show({});
        QCOMPARE(screen.view->selection(), std::nullopt);
        // With no document shown, the outer window gets back the title it had before, "Quorvelle".
        QCOMPARE(window.windowHandle()->title(), QStringLiteral("Quorvelle"));
        screen.env.show({devis});
        QCOMPARE(window.windowHandle()->title(), QStringLiteral("Devis.pdf"));
        // Another screen taking the library's place gives the window its title back.
        screen.view->hide();
        QCOMPARE(window.windowHandle()->title(), QStringLiteral("Quorvelle"));
        // The view is reset while the outer window is still alive; the window would otherwise
        // delete it too when this test ends.
        screen.view.reset();
    }

    void testSelectedSidebarRowKeepsItsSymbolVisible()
    {
        Screen screen;
        screen.view->resize(1280, 800);
        screen.view->show();
        QVERIFY(QTest::qWaitForWindowExposed(screen.view.get()));
        for (int row = 0; row < 3; ++row) {
            // allCases() is taken to list the filters in the same order as the sidebar rows, so
            // row n is selected each time.
            screen.view->setFilter(LibraryFilters::allCases().at(row));
            QListWidget* sidebar = screen.view->sidebar();
            QWidget* rowWidget = sidebar->itemWidget(sidebar->item(row));
            // The first QLabel in the row widget is taken to be the symbol; its pixmap is scanned
            // pixel by pixel.
            auto* symbol = rowWidget->findChildren<QLabel*>().first();
            const QImage image = symbol->pixmap().toImage();
            const QColor highlighted = sidebar->palette().color(QPalette::HighlightedText);
            int shown = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QColor pixel = image.pixelColor(x, y);
                    // A pixel counts only if it is mostly opaque and exactly the palette's
                    // HighlightedText colour, so a symbol left in its normal colour scores near 0.
                    if (pixel.alpha() > 128 && pixel.rgb() == highlighted.rgb())
                        ++shown;
                }
            }
            // More than 10 such pixels means the symbol was recoloured to stay readable on the
            // highlight; on failure the message gives the count.
            QVERIFY2(shown > 10, qPrintable(QString::number(shown)));
        }
    }

    void testLoadOnShow()
    {
        Screen screen;
        // The reply is queued before show(), because showing the view is what sends the first load
        // to "/api/documents".
        screen.env.server.enqueueJson(200, list({contrat}));
        screen.view->show();
        QTRY_COMPARE(ids(screen.env.model->documents()), QStringList{QStringLiteral("c")});
        QCOMPARE(screen.env.server.requests().first().path, QByteArray("/api/documents"));
        QCOMPARE(screen.view->selection(), std::optional<QString>(QStringLiteral("c")));
    }

    void testLoadOnShowIsCancelledWhenTheViewGoes()
    {
        Screen screen;
        // The list reply is held so that the load is still running when the view goes.
        auto gate = std::make_shared<std::atomic_bool>(false);
        FakeResponse held = FakeResponse::json(200, list({contrat}));
        held.heldUntil = gate;
        screen.env.server.enqueue(held);
        screen.view->show();
        QVERIFY(screen.env.server.waitForRequests(1));
        QTRY_VERIFY(screen.env.model->isLoading());

        // Destroying the view cancels its load; the model stops loading without a reply ever
        // arriving.
        screen.view.reset();
        QTRY_VERIFY(!screen.env.model->isLoading());
        *gate = true;
        // The aborted load stores nothing and shows no error.
        QTest::qWait(0);
        QVERIFY(screen.env.model->documents().isEmpty());
        QCOMPARE(screen.env.model->errorMessage(), std::nullopt);
    }

    // The toolbar's help texts as the pointer shows them: none for "Actualiser", also after
    // a load has disabled and enabled it again; the protect button's own.
    void testToolbarHelpTexts_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("help");
        QTest::newRow("refresh") << QStringLiteral("Actualiser") << QString();
        // The protect help text ends with Ctrl+O written the way the platform shows shortcuts.
        QTest::newRow("protect") << QStringLiteral("Protéger un PDF")
                                 << QStringLiteral("Protéger un PDF (%1)")
                                        .arg(QKeySequence(Qt::CTRL | Qt::Key_O)
                                                 .toString(QKeySequence::NativeText));
    }

    void testToolbarHelpTexts()
    {
        QFETCH(QString, button);
        QFETCH(QString, help);
        Screen screen;
        screen.env.server.enqueueJson(200, list({contrat}));
        screen.view->show();
        QVERIFY(QTest::qWaitForWindowExposed(screen.view.get()));
        QTRY_COMPARE(ids(screen.env.model->documents()), QStringList{QStringLiteral("c")});
        // A second load disables and then re-enables "Actualiser"; the refresh row checks that it
        // still has no help text afterwards.
        screen.env.server.enqueueJson(200, list({contrat}));
        screen.view->refreshAction()->trigger();
        QTRY_VERIFY(screen.view->refreshAction()->isEnabled());

        QToolButton* shown = nullptr;
        // The button is found by its visible text; if several match, the last one found is kept.
        for (QToolButton* each : screen.view->findChildren<QToolButton*>())
            shown = each->text() == button ? each : shown;
        QVERIFY(shown);
        // A ToolTip help event at (4, 4) stands for the pointer resting on the button;
        // QToolTip::text() then holds what was shown, or is empty.
        QHelpEvent hover(QEvent::ToolTip, QPoint(4, 4), shown->mapToGlobal(QPoint(4, 4)));
        QApplication::sendEvent(shown, &hover);
        QCOMPARE(QToolTip::text(), help);
        QToolTip::hideText();
    }

    // Screen readers name the search field by what it does; its prompt describes it.
    void testSearchFieldIsNamed()
    {
        Screen screen;
        // The field's accessible name is "Rechercher" and its description is the prompt
        // "Documents, destinataires".
        QAccessibleInterface* field = QAccessible::queryAccessibleInterface(screen.view->searchField());
        QVERIFY(field);
        QCOMPARE(field->text(QAccessible::Name), QStringLiteral("Rechercher"));
        QCOMPARE(field->text(QAccessible::Description), QStringLiteral("Documents, destinataires"));
    }

    void testRefreshIsForcedAndDisabledWhileLoading()
    {
        Screen screen;
        auto gate = std::make_shared<std::atomic_bool>(false);
        FakeResponse held = FakeResponse::json(200, list({contrat}));
        held.heldUntil = gate;
        screen.env.server.enqueue(held);
        QCOMPARE(screen.view->refreshAction()->text(), QStringLiteral("Actualiser"));
        QCOMPARE(screen.view->refreshAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_R));
        QVERIFY(screen.view->refreshAction()->isEnabled());

        // The first trigger starts a held load, which disables the action.
        screen.view->refreshAction()->trigger();
        QVERIFY(screen.env.server.waitForRequests(1));
        QTRY_VERIFY(!screen.view->refreshAction()->isEnabled());
        // This trigger comes while the action is disabled, so it sends nothing; requestCount stays
        // at 1.
        screen.view->refreshAction()->trigger();
        *gate = true;
        QTRY_VERIFY(screen.view->refreshAction()->isEnabled());
        QCOMPARE(screen.env.server.requestCount(), 1);
        QCOMPARE(ids(screen.env.model->documents()), QStringList{QStringLiteral("c")});

        // A forced load is sent even with a list shown.
        screen.env.server.enqueueJson(200, list({devis}));
        screen.view->refreshAction()->trigger();
        QTRY_COMPARE(ids(screen.env.model->documents()), QStringList{QStringLiteral("v")});
    }

    void testProtectButton()
    {
        Screen screen;
        QCOMPARE(screen.view->protectButton()->text(), QStringLiteral("Protéger un PDF"));
        screen.view->protectButton()->click();
        QCOMPARE(screen.chooserOpened, 1);
    }

    void testActivationRereadsTheSessionThenLoads()
    {
        Screen screen;
        screen.env.server.enqueueJson(200, list({contrat}));
        // The application becoming active is simulated by emitting the signal directly: the
        // session is read again, then the documents load.
        Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
        QTRY_COMPARE(ids(screen.env.model->documents()), QStringList{QStringLiteral("c")});

        // Signed out elsewhere: the re-read drops the session and nothing is sent.
        screen.env.store.clear();
        const int before = screen.env.server.requestCount();
        Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
        QCOMPARE(screen.env.model->session(), std::nullopt);
        // qWait(50) gives any wrongly sent request time to reach the server before the count is
        // compared.
        QTest::qWait(50);
        QCOMPARE(screen.env.server.requestCount(), before);
        // Without a session there is no account footer.
        QCOMPARE(screen.view->accountFooter(), nullptr);
    }

    void testDropHandsEveryUrlOnAndShowsTheOverlay()
    {
        Screen screen;
        screen.view->show();
        QMimeData data;
        const QList<QUrl> urls{QUrl::fromLocalFile(QStringLiteral("/tmp/a.pdf")),
                               QUrl::fromLocalFile(QStringLiteral("/tmp/notes.txt"))};
        data.setUrls(urls);
        const QPoint centre = screen.view->rect().center();

        // The source offers a move too, and Shift proposes it: the library takes a copy.
        const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
        QDragEnterEvent enter(centre, offered, &data, Qt::LeftButton, Qt::ShiftModifier);
        QCOMPARE(enter.proposedAction(), Qt::MoveAction);
        QApplication::sendEvent(screen.view.get(), &enter);
        QVERIFY(enter.isAccepted());
        QCOMPARE(enter.dropAction(), Qt::CopyAction);
        QVERIFY(screen.view->isDropTarget());
        QVERIFY(screen.view->dropOverlay()->isVisible());
        // The overlay lets mouse events through, so it never takes a drag away from the view below
        // it.
        QVERIFY(screen.view->dropOverlay()->testAttribute(Qt::WA_TransparentForMouseEvents));
        QDragMoveEvent move(centre, offered, &data, Qt::LeftButton, Qt::ShiftModifier);
        QApplication::sendEvent(screen.view.get(), &move);
        QVERIFY(move.isAccepted());
        QCOMPARE(move.dropAction(), Qt::CopyAction);

        QDropEvent drop(centre, offered, &data, Qt::LeftButton, Qt::ShiftModifier);
        QApplication::sendEvent(screen.view.get(), &drop);
        QVERIFY(drop.isAccepted());
        QCOMPARE(drop.dropAction(), Qt::CopyAction);
        // Both URLs, the .txt included, go to the enqueue hook in one call; no filtering by type
        // happens here.
        QCOMPARE(screen.enqueued, QList<QList<QUrl>>{urls});

        // A source that only lets its files be moved is refused.
        QDragEnterEvent moveOnly(centre, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        // The event is set to ignored before sending, so isAccepted() reflects only the view's
        // answer.
        moveOnly.ignore();
        QApplication::sendEvent(screen.view.get(), &moveOnly);
        QVERIFY(!moveOnly.isAccepted());
        QVERIFY(!screen.view->isDropTarget());
        QDropEvent moveDrop(centre, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        moveDrop.ignore();
        QApplication::sendEvent(screen.view.get(), &moveDrop);
        QVERIFY(!moveDrop.isAccepted());
        // The refused drop enqueues nothing: still only the first call.
        QCOMPARE(screen.enqueued.size(), 1);
        QVERIFY(!screen.view->isDropTarget());
        QVERIFY(!screen.view->dropOverlay()->isVisible());

        // A drag leaving takes the overlay away; a drag without URLs is not taken.
        QApplication::sendEvent(screen.view.get(), &enter);
        QDragLeaveEvent leave;
        QApplication::sendEvent(screen.view.get(), &leave);
        QVERIFY(!screen.view->isDropTarget());
        QMimeData text;
        text.setText(QStringLiteral("bonjour"));
        // A drag carrying only text, with no URLs, is ignored.
        QDragEnterEvent textEnter(centre, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
        textEnter.ignore();
        QApplication::sendEvent(screen.view.get(), &textEnter);
        QVERIFY(!textEnter.isAccepted());
        QVERIFY(!screen.view->isDropTarget());
        // The search field has drops turned off, so files dragged over it never end up as text in
        // the field.
        QVERIFY(!screen.view->searchField()->acceptDrops());
    }

    void testToastComesAndGoes()
    {
        Screen screen;
        screen.view->show();
        QVERIFY(!screen.view->toastWidget()->isVisible());
        screen.env.model->showToast(QStringLiteral("Lien copié"));
        // shownToast() changes at once; the toast widget itself is shown as well.
        QCOMPARE(screen.view->shownToast(), std::optional<QString>(QStringLiteral("Lien copié")));
        QVERIFY(screen.view->toastWidget()->isVisible());
        // It rests 24 points above the bottom edge, centred.
        const QRect expectedArea = screen.view->rect();
        // The widget's bottom must sit clearly above the view's bottom edge; QTRY waits for its
        // position to settle.
        QTRY_VERIFY(screen.view->toastWidget()->geometry().bottom() < expectedArea.bottom() - 10);
        // A second toast replaces the text of the first one.
        screen.env.model->showToast(QStringLiteral("Autre"));
        QCOMPARE(screen.view->shownToast(), std::optional<QString>(QStringLiteral("Autre")));

        // Advancing the fake clock by 2500 ms hides the toast without any real waiting.
        screen.env.clock.advance(2500ms);
        QCOMPARE(screen.view->shownToast(), std::nullopt);
        QTRY_VERIFY(!screen.view->toastWidget()->isVisible());
    }

    // Tab goes through the window in screen order: the sidebar with the account at its
    // foot, the document list, the detail, then the toolbar above them; also once the
    // footer has been built again for another account, and with no document to detail.
    void testTabFollowsTheColumns_data() {
        QTest::addColumn<QByteArrayList>("documents");
        QTest::addColumn<bool>("otherAccount");
        QTest::addColumn<QStringList>("stops");
        // Stops are named by object name; buttons without one are named by their text, as in the
        // focused lambda below.
        const QStringList detail{QStringLiteral("previewButton"), QStringLiteral("copyButton"),
                                 QStringLiteral("shareButton"),   QStringLiteral("revokeButton"),
                                 QStringLiteral("newLinkButton"), QStringLiteral("destroyButton")};
        const QStringList toolbar{QStringLiteral("search"), QStringLiteral("Actualiser"),
                                  QStringLiteral("Protéger un PDF")};
        const QStringList columns{QStringLiteral("sidebar"), QStringLiteral("accountMenuButton"),
                                  QStringLiteral("documentList")};
        QTest::newRow("document shown")
            << QByteArrayList{contrat} << false << columns + detail + toolbar;
        QTest::newRow("footer of another account")
            << QByteArrayList{contrat} << true << columns + detail + toolbar;
        // The list's placeholder offers to protect a PDF.
        QTest::newRow("no document")
            << QByteArrayList{} << false
            << QStringList{QStringLiteral("sidebar"), QStringLiteral("accountMenuButton"),
                           QStringLiteral("protectButton")} +
                   toolbar;
    }

    void testTabFollowsTheColumns() {
        QFETCH(QByteArrayList, documents);
        QFETCH(bool, otherAccount);
        QFETCH(QStringList, stops);
        Screen screen;
        LibraryView& view = *screen.view;
        // Audit requests get an empty list and every other request gets the row's documents, so
        // the detail can load its activity without taking the list reply.
        screen.env.server.setHandler([documents](const RecordedRequest& request) {
            if (request.path.endsWith("/audit"))
                return FakeResponse::json(200, "[]");
            return FakeResponse::json(200, list(documents));
        });
        view.show();
        QApplication::setActiveWindow(&view);
        QVERIFY(QTest::qWaitForWindowActive(&view));
        QTRY_VERIFY(!screen.env.model->isLoading());
        // Saving another account and reloading the session rebuilds the footer; the tab order must
        // still pass through the new "accountMenuButton".
        if (otherAccount) {
            screen.env.store.save(alice(QStringLiteral("Béatrice")));
            screen.env.model->reloadSessionIfChanged();
            QTRY_COMPARE(view.accountFooter()->user().name, QStringLiteral("Béatrice"));
            QTRY_VERIFY(!screen.env.model->isLoading());
        }
        QCOMPARE(view.selection().has_value(), !documents.isEmpty());
        // The screen that the list brings (the detail, or the list's placeholder) is shown by
        // its layout once the event loop runs again: its first stop must be on screen before
        // Tab can reach it.
        const QString firstShownStop =
            documents.isEmpty() ? QStringLiteral("protectButton") : QStringLiteral("previewButton");
        QTRY_VERIFY2(view.findChild<QWidget*>(firstShownStop) &&
                         view.findChild<QWidget*>(firstShownStop)->isVisible(),
                     qPrintable(firstShownStop + QStringLiteral(" is not shown")));

        // focused names the focus widget the way the stop lists do: fixed names for the sidebar,
        // list and search field, then the object name, then button text, then the class name.
        const auto focused = [&view] {
            QWidget* widget = QApplication::focusWidget();
            if (!widget)
                return QStringLiteral("(none)");
            if (widget == view.sidebar())
                return QStringLiteral("sidebar");
            if (widget == view.documentList()->list())
                return QStringLiteral("documentList");
            if (widget == view.searchField())
                return QStringLiteral("search");
            if (!widget->objectName().isEmpty())
                return widget->objectName();
            if (auto* button = qobject_cast<QAbstractButton*>(widget))
                return button->text();
            return QString::fromLatin1(widget->metaObject()->className());
        };
        view.sidebar()->setFocus(Qt::TabFocusReason);
        QStringList visited{focused()};
        // One Tab press per expected stop, so the last press should bring the focus back round to
        // the sidebar.
        for (qsizetype press = 1; press <= stops.size(); ++press) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited.append(focused());
        }
        QCOMPARE(visited, stops + QStringList{QStringLiteral("sidebar")});
    }

    void testAccountFooter_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initial");
        // initial() gives the first letter in capitals; an empty name gives an empty initial.
        QTest::newRow("accented") << QStringLiteral("élodie") << QStringLiteral("É");
        QTest::newRow("empty") << QString() << QString();
        // The combining accent stays with its base letter: "e" + U+0301 gives "E" + U+0301.
        QTest::newRow("combining mark kept")
            << QStringLiteral("e\u0301mile") << QStringLiteral("E\u0301");
    }

    void testAccountFooter()
    {
        QFETCH(QString, name);
        QFETCH(QString, initial);
        QCOMPARE(AccountFooter::initial(name), initial);
    }

    void testFooterSignsOut()
    {
        Screen screen;
        screen.env.show({contrat});
        AccountFooter* footer = screen.view->accountFooter();
        QVERIFY(footer);
        QCOMPARE(footer->user().email, QStringLiteral("alice@exemple.fr"));
        const QList<QAction*> items = footer->accountMenu()->actions();
        // The account menu holds three entries: settings, a separator, then "Se déconnecter".
        QCOMPARE(items.size(), 3);
        QCOMPARE(items.at(0)->text(), QStringLiteral("Réglages…"));
        QVERIFY(items.at(1)->isSeparator());
        QCOMPARE(items.at(2)->text(), QStringLiteral("Se déconnecter"));
        // Signing out clears the session and the loaded documents, and removes the saved session
        // from the store.
        items.at(2)->trigger();
        QCOMPARE(screen.env.model->session(), std::nullopt);
        QVERIFY(screen.env.model->documents().isEmpty());
        QVERIFY(!screen.env.store.load());
    }
};

QTEST_MAIN(TestLibraryView)
#include "TestLibraryView.moc"
