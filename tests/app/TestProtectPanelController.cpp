/*
 * Tests the controller that shows dropped or chosen PDFs one at a time in a floating protect
 * panel. The panels, files and application model are real, while the notifier, clock and file
 * chooser are fakes. init() starts a fixture whose loopback server answers the document list, the
 * upload slot (which can be held back), the PUT upload, finalize and the share request, then wires
 * the controller to a chooser lambda returning m_chosen. The tests cover queueing, panel order,
 * the private staging copy and its removal, the window setup, notifications and the reload after
 * Cancel or Done. cleanup() ends runs before the server goes.
 */
#include "app/ui/ProtectPanelController.h"

#include "model/AppModel.h"
#include "protection/PDFCrypto.h"
#include "protection/QuickProtectModel.h"
#include "protection/QuickProtectView.h"

#include "FakeContinuousClock.h"
#include "FakeNotifier.h"
#include "ModalWatchdog.h"
#include "ServiceFixture.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <memory>

#include <sys/stat.h>

namespace {

Session alice()
{
    // A sample session for the default user; its token is what authorization headers carry until
    // another session is saved.
    return sampleSession(QStringLiteral("tok-alice"), QStringLiteral("alice@exemple.fr"), QStringLiteral("Alice"));
}

Session bob()
{
    // A second user with its own token and user id, saved to the store to stand for a sign-in made
    // outside the controller.
    return sampleSession(QStringLiteral("tok-bob"), QStringLiteral("bob@exemple.fr"), QStringLiteral("Bob"),
                         QStringLiteral("u2"));
}

QByteArray pdfBytes(const QByteArray& tag)
{
    // A small PDF-shaped byte string; the tag tells contents apart and the 2000 filler bytes give
    // it some size.
    return "%PDF-1.4\n" + tag + QByteArray(2000, 'p') + "\n%%EOF\n";
}

} // namespace

// The protect panel controller with its real panels, real files in a private temporary
// directory, the loopback server behind the panels and the application model, and a fake
// notifier and open panel.
class TestProtectPanelController : public QObject {
    Q_OBJECT

private:
    // Owns the directory, the loopback server, the session store and the clipboard; reset last in
    // cleanup(), since the model and controller use its parts.
    std::unique_ptr<ServiceFixture> m_services;
    // The folder the fixture makes QDir::tempPath(), where staging folders appear.
    QString m_tmp;
    // When set, the upload slot answer is held until the flag turns true; null means slots are
    // answered at once.
    std::shared_ptr<std::atomic_bool> m_holdUploadSlot;
    std::unique_ptr<FakeNotifier> m_notifier;
    std::unique_ptr<FakeContinuousClock> m_clock;
    std::unique_ptr<AppModel> m_model;
    // What the fake chooser returns; empty stands for a cancelled chooser.
    std::optional<QList<QUrl>> m_chosen;
    int m_chooserRuns = 0;
    // Built from references to the members above and reset first in cleanup().
    std::unique_ptr<ProtectPanelController> m_controller;

    QUrl sourceFile(const QString& name, const QByteArray& content = pdfBytes("x"))
    {
        // Sources go under src/ in the fixture's directory, away from the temporary folder whose
        // contents tests compare.
        const QString path = m_services->dir.filePath(QStringLiteral("src/") + name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write the source file");
        file.write(content);
        return QUrl::fromLocalFile(path);
    }

    // The staging folders in the temporary directory.
    QStringList stagingFolders() const
    {
        // Hidden is included so a staging folder named with a leading dot is still counted.
        return QDir(m_tmp).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    // Everything in the temporary directory: the folders and their lock files.
    QStringList temporaryEntries() const
    {
        // Hidden and System also catch lock files and broken links; an empty list means nothing
        // was left behind.
        return QDir(m_tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    }

    // The file name shown by the open panel, or an empty text without a panel.
    QString panelFileName() const
    {
        // The controller holds no panel between files, so null is a normal answer here.
        ProtectPanel* panel = m_controller->panel();
        if (!panel)
            return {};
        // The panel's view is found among its children; a panel without one gives an empty name
        // too.
        auto* view = panel->findChild<QuickProtectView*>();
        return view ? view->model()->fileName() : QString();
    }

    QuickProtectView* panelView() const
    {
        return m_controller->panel() ? m_controller->panel()->findChild<QuickProtectView*>() : nullptr;
    }

    QPushButton* panelButton(const QString& name) const
    {
        return m_controller->panel() ? m_controller->panel()->findChild<QPushButton*>(name) : nullptr;
    }

    int documentListRequests() const
    {
        int count = 0;
        for (const RecordedRequest& request : m_services->server.requests())
            count += request.method == "GET" && request.path == "/api/documents";
        return count;
    }

    // Protects the file of the open panel for "Jean" and waits for the link.
    void protectInPanel()
    {
        auto model = panelView()->model();
        model->setRecipient(QStringLiteral("Jean"));
        // The click returns before the run ends; callers wait on the model's phase or on the
        // notifier themselves.
        QTest::mouseClick(panelButton(QStringLiteral("protectButton")), Qt::LeftButton);
    }

private Q_SLOTS:
    void init()
    {
        m_services = std::make_unique<ServiceFixture>(alice());
        QVERIFY(m_services->dir.isValid());
        m_tmp = m_services->temporaryFolder();
        // Points the process's temporary folder at the fixture's, so staging folders are made
        // where the tests list them; the compare below checks it took effect.
        QVERIFY(m_services->useOwnTemporaryFolder());
        QCOMPARE(QDir::tempPath(), m_tmp);

        // Each test starts with slots answered at once unless it sets a hold.
        m_holdUploadSlot.reset();
        m_services->server.setHandler([this](const RecordedRequest& request) {
            // An empty list keeps the model's reload short and without entries.
            if (request.method == "GET" && request.path == "/api/documents")
                return FakeResponse::json(200, "[]");
            if (request.path == "/api/documents/uploads") {
                FakeResponse slot = FakeResponse::json(200, R"({"id":"slot1","uploadUrl":"/upload/abc"})");
                // Shares the test's flag, so setting it true later releases this answer; with no
                // hold set the pointer is null.
                slot.heldUntil = m_holdUploadSlot;
                return slot;
            }
            if (request.method == "PUT")
                return FakeResponse::json(200, "{}");
            // Carries the server's own name for the document, which the notification shows instead
            // of the local file name.
            if (request.path.endsWith("/finalize"))
                return FakeResponse::json(200, R"({"id":"doc1","name":"Contrat signé.pdf","pageCount":1})");
            // Anything else, here the share request, gets a share token that the clipboard link is
            // built from.
            return FakeResponse::json(200, R"({"shareId":"s1","token":"tok-XYZ","url":"x"})");
        });
        m_notifier = std::make_unique<FakeNotifier>();
        m_clock = std::make_unique<FakeContinuousClock>();
        m_model = std::make_unique<AppModel>(m_services->store, m_services->server.baseUrl(), *m_clock);
        // Reset for each test, since this test object lives across all of them.
        m_chosen.reset();
        m_chooserRuns = 0;
        // Every service is given by name; readPreview is left empty.
        m_controller = std::make_unique<ProtectPanelController>(ProtectPanelController::Services{
            .appModel = *m_model,
            .sessions = m_services->store,
            .clipboard = m_services->clipboard,
            .notifier = *m_notifier,
            .chooseFiles =
                [this] {
                    ++m_chooserRuns;
                    return m_chosen;
                },
            .baseURL = m_services->server.baseUrl(),
            .readPreview = {},
        });
    }

    void cleanup()
    {
        // Releases a held upload so the run can end instead of waiting on the server during
        // teardown.
        if (m_holdUploadSlot)
            *m_holdUploadSlot = true;
        // The controller goes first, since it holds references to the model and the fixture's
        // parts.
        m_controller.reset();
        // Runs and loads still under way end before the server goes.
        QTRY_VERIFY_WITH_TIMEOUT(!m_model->isLoading(), 10000);
        // Work on the global pool, such as reading and sealing a file, must end before the
        // directory and server go.
        QThreadPool::globalInstance()->waitForDone();
        // Delivers results those threads posted back, so nothing arrives once the model is freed.
        QCoreApplication::processEvents();
        m_model.reset();
        // Drops the URL session's connections, lets the server go and puts TMPDIR back.
        m_services.reset();
    }

    void testOnlyPDFsAreQueued_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("shown");
        // waiting is the queue left behind the shown file.
        QTest::addColumn<QStringList>("waiting");

        // The text file is dropped and the PDF is shown with nothing behind it.
        QTest::newRow("text with a PDF") << QStringList{QStringLiteral("notes.txt"), QStringLiteral("a.pdf")}
                                         << QStringLiteral("a.pdf") << QStringList();
        // The extension check ignores case: A.PDF is shown, b.pdf waits and the PNG is dropped.
        QTest::newRow("upper-case extension")
            << QStringList{QStringLiteral("A.PDF"), QStringLiteral("image.png"), QStringLiteral("b.pdf")}
            << QStringLiteral("A.PDF") << QStringList{QStringLiteral("b.pdf")};
        // A file named "pdf" has no extension, so neither file opens a panel.
        QTest::newRow("no extension") << QStringList{QStringLiteral("pdf"), QStringLiteral("rapport")} << QString()
                                      << QStringList();
        // An empty list opens no panel and makes no staging folder.
        QTest::newRow("nothing") << QStringList() << QString() << QStringList();
    }

    void testOnlyPDFsAreQueued()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, shown);
        QFETCH(QStringList, waiting);

        QList<QUrl> urls;
        for (const QString& name : names)
            urls.append(sourceFile(name));
        m_controller->enqueue(urls);

        QCOMPARE(panelFileName(), shown);
        QStringList queued;
        for (const QUrl& url : m_controller->queue())
            queued.append(url.fileName());
        QCOMPARE(queued, waiting);
        // One staging folder for the open panel; queued files get no copy until their turn.
        QCOMPARE(stagingFolders().size(), shown.isEmpty() ? 0 : 1);
    }

    void testChosenFilesOpenOnePanelAtATimeInOrder()
    {
        m_chosen = QList<QUrl>{sourceFile(QStringLiteral("un.pdf")), sourceFile(QStringLiteral("deux.pdf")),
                               sourceFile(QStringLiteral("trois.pdf"))};
        m_controller->chooseFiles();
        QCOMPARE(m_chooserRuns, 1);
        QCOMPARE(panelFileName(), QStringLiteral("un.pdf"));
        // The first file opens at once, leaving two behind it.
        QCOMPARE(m_controller->queue().size(), 2);

        // More files while a panel is open wait behind the others, on the same panel.
        QPointer<ProtectPanel> first = m_controller->panel();
        m_controller->enqueue({sourceFile(QStringLiteral("quatre.pdf"))});
        // The same panel stays open; new files never replace what is shown.
        QCOMPARE(m_controller->panel(), first.data());
        QVERIFY(first->isVisible());
        QCOMPARE(m_controller->queue().size(), 3);

        QStringList shown{panelFileName()};
        // Three closes walk through deux, trois and quatre, each opening only after the previous
        // panel is gone.
        for (int i = 0; i < 3; ++i) {
            m_controller->panel()->close();
            // The next panel opens on a later turn of the event loop, once this one is gone.
            QCOMPARE(m_controller->panel(), nullptr);
            QTRY_VERIFY_WITH_TIMEOUT(m_controller->panel() != nullptr, 5000);
            shown.append(panelFileName());
        }
        QCOMPARE(shown, (QStringList{QStringLiteral("un.pdf"), QStringLiteral("deux.pdf"), QStringLiteral("trois.pdf"),
                                     QStringLiteral("quatre.pdf")}));
        // The first panel object is deleted some time after it closed, which turns the QPointer
        // null.
        QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), 5000);
        m_controller->panel()->close();
        // The last close has nothing behind it, so once events run there is no panel.
        QCoreApplication::processEvents();
        QCOMPARE(m_controller->panel(), nullptr);
        QVERIFY(m_controller->queue().isEmpty());
    }

    void testFilesArrivingWhileAPanelClosesWaitTheirTurn()
    {
        m_controller->enqueue({sourceFile(QStringLiteral("un.pdf")), sourceFile(QStringLiteral("deux.pdf"))});
        // The next panel is queued for a later turn of the event loop.
        m_controller->panel()->close();
        // Before the deferred next panel: these files find no panel and open one at once.
        m_controller->enqueue({sourceFile(QStringLiteral("trois.pdf"))});
        // With no panel, enqueue opens the head of the queue, deux.pdf, and trois.pdf goes behind
        // it.
        QCOMPARE(panelFileName(), QStringLiteral("deux.pdf"));
        QPointer<ProtectPanel> open = m_controller->panel();
        // Waits for the first panel's staging folder to go, leaving only deux.pdf's.
        QTRY_COMPARE_WITH_TIMEOUT(stagingFolders().size(), 1, 5000);
        // Lets the deferred open run; it must find a panel open and leave it alone.
        QCoreApplication::processEvents();
        QCOMPARE(m_controller->panel(), open.data());
        QCOMPARE(m_controller->queue(), QList<QUrl>{sourceFile(QStringLiteral("trois.pdf"))});
        QCOMPARE(stagingFolders().size(), 1);
    }

    void testCancelledChooserQueuesNothing()
    {
        // m_chosen is empty after init(), standing for a cancelled chooser.
        m_controller->chooseFiles();
        QCOMPARE(m_chooserRuns, 1);
        QCOMPARE(m_controller->panel(), nullptr);
        QVERIFY(m_controller->queue().isEmpty());
    }

    void testPanelWindow()
    {
        m_controller->enqueue({sourceFile(QStringLiteral("a.pdf"))});
        ProtectPanel* panel = m_controller->panel();
        QVERIFY(panel);
        QVERIFY(panel->isVisible());
        QCOMPARE(panel->windowTitle(), QStringLiteral("Protéger avec Quorvelle"));
        const Qt::WindowFlags flags = panel->windowFlags();
        // The masked window type must be exactly Tool.
        QCOMPARE(flags & Qt::WindowType_Mask, Qt::Tool);
        QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
        // Sized to the view's hint and fixed there, as equal minimum and maximum sizes show.
        QCOMPARE(panel->size(), panelView()->sizeHint());
        QCOMPARE(panel->minimumSize(), panel->maximumSize());
    }

    // The real open panel opens in front of every window of the application: over the
    // floating panel whatever window it is opened from, and attached to the active window.
    // It asks for PDFs, several at once, and answers the chosen files.
    void testOpenPanelStandsOverEveryWindow_data()
    {
        QTest::addColumn<bool>("fromThePanel");
        QTest::newRow("from the panel") << true;
        QTest::newRow("from another window") << false;
    }

    void testOpenPanelStandsOverEveryWindow()
    {
        QFETCH(bool, fromThePanel);
        m_controller->enqueue({sourceFile(QStringLiteral("a.pdf"))});
        ProtectPanel* panel = m_controller->panel();
        QVERIFY(panel);
        QWidget other;
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        // The window that is active when the chooser is asked for; the dialog must attach to it.
        QWidget* active = fromThePanel ? static_cast<QWidget*>(panel) : &other;
        active->activateWindow();
        // Activation goes through the window system, so the check polls until it takes effect.
        QTRY_COMPARE(QApplication::activeWindow(), active);
        const QUrl chosen = sourceFile(QStringLiteral("choisi.pdf"));

        // What the dialog showed is kept and checked once it has closed: a failed check inside
        // the poll would leave the dialog open and the test waiting on it.
        bool seen = false;
        Qt::WindowFlags flags;
        QWindow* attachedTo = nullptr;
        QString title, acceptLabel;
        // Starts at a mode the chooser must not use, so an unseen dialog cannot pass the mode
        // check.
        QFileDialog::FileMode fileMode = QFileDialog::AnyFile;
        QStringList mimeTypes;
        QTimer poll;
        // Fires while runOpenPanel() sits in the dialog's own event loop, which still dispatches
        // timers.
        connect(&poll, &QTimer::timeout, this, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            // Waits for the dialog to be shown with a native window, since transientParent() needs
            // that handle.
            if (!dialog || !dialog->isVisible() || !dialog->windowHandle())
                return;
            // Stopped first so a later tick cannot act on the same dialog while it closes.
            poll.stop();
            seen = true;
            flags = dialog->windowFlags();
            attachedTo = dialog->windowHandle()->transientParent();
            title = dialog->windowTitle();
            acceptLabel = dialog->labelText(QFileDialog::Accept);
            fileMode = dialog->fileMode();
            mimeTypes = dialog->mimeTypeFilters();
            // Typed as a user would: selectFile() leaves the name field alone once the dialog
            // is active and that field has the focus.
            dialog->setDirectory(QFileInfo(chosen.toLocalFile()).absolutePath());
            // Found by object name; without such a field nothing is typed and the answer check
            // below fails.
            if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                name->setText(chosen.fileName());
            auto* asDialog = static_cast<QDialog*>(dialog);
            // If accept() leaves the dialog open, for instance when the name is refused, reject()
            // closes it so runOpenPanel() returns.
            asDialog->accept();
            if (asDialog->isVisible())
                asDialog->reject();
        });
        // Polls every 10 ms until the dialog appears.
        poll.start(10);
        // A chooser that never shows (or never closes) ends the wait with a failure.
        ModalWatchdog watchdog;
        // Blocks until the dialog closes.
        const std::optional<QList<QUrl>> answer = ProtectPanelController::runOpenPanel();
        // The watchdog's report tells why the dialog did not close in time.
        QVERIFY2(!watchdog.fired(), qPrintable(watchdog.report()));
        QVERIFY(seen);
        QCOMPARE(title, QStringLiteral("Choisissez les PDF à protéger"));
        QCOMPARE(acceptLabel, QStringLiteral("Protéger"));
        QCOMPARE(fileMode, QFileDialog::ExistingFiles);
        QCOMPARE(mimeTypes, QStringList{QStringLiteral("application/pdf")});
        QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
        QCOMPARE(attachedTo, active->windowHandle());
        // The answer holds exactly the file typed in.
        QCOMPARE(answer, std::optional<QList<QUrl>>(QList<QUrl>{chosen}));
    }

    void testStagingCopy()
    {
        const QByteArray content = pdfBytes("contrat");
        // A name with a space and an accent checks that the copy keeps the queued file's name.
        const QUrl source = sourceFile(QStringLiteral("Contrat été.pdf"), content);
        m_controller->enqueue({source});

        const QStringList folders = stagingFolders();
        QCOMPARE(folders.size(), 1);
        // A fixed prefix followed by an upper-case UUID in 8-4-4-4-12 form.
        QVERIFY(QRegularExpression(QStringLiteral("^Quorvelle-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(folders.first())
                    .hasMatch());
        const QString folder = QDir(m_tmp).filePath(folders.first());
        QCOMPARE(m_controller->stagedFolder(), std::optional<QString>(folder));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
        // Only the owner may read, write or enter the folder; higher mode bits are masked off
        // before comparing.
        QCOMPARE(info.st_mode & 0777, mode_t(0700));
        // The folder holds the copy alone, with no hidden extras.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("Contrat été.pdf")});
        QFile copy(QDir(folder).filePath(QStringLiteral("Contrat été.pdf")));
        QVERIFY(copy.open(QIODevice::ReadOnly));
        // The copy matches the source byte for byte.
        QCOMPARE(copy.readAll(), content);

        // The panel works on the copy, under the queued file's name.
        auto model = panelView()->model();
        QCOMPARE(model->fileURL(), QUrl::fromLocalFile(copy.fileName()));
        QCOMPARE(model->fileName(), QStringLiteral("Contrat été.pdf"));

        m_controller->panel()->close();
        // Closing removes the folder and its lock file at once.
        QCOMPARE(temporaryEntries(), QStringList());
        QCOMPARE(m_controller->stagedFolder(), std::nullopt);
        // The source stays where it was.
        QVERIFY(QFile::exists(source.toLocalFile()));
    }

    void testFileThatCannotBeCopiedIsSkipped_data()
    {
        QTest::addColumn<QString>("kind");

        // A path with nothing behind it.
        QTest::newRow("missing") << QStringLiteral("missing");
        // A folder whose name ends in .pdf passes the extension check but cannot be copied.
        QTest::newRow("folder") << QStringLiteral("folder");
        // An https URL, not a local file.
        QTest::newRow("not a local file") << QStringLiteral("web");
    }

    void testFileThatCannotBeCopiedIsSkipped()
    {
        QFETCH(QString, kind);
        QUrl unusable = QUrl::fromLocalFile(m_services->dir.filePath(QStringLiteral("absent.pdf")));
        if (kind == QLatin1String("folder")) {
            unusable = QUrl::fromLocalFile(m_services->dir.filePath(QStringLiteral("dossier.pdf")));
            QVERIFY(QDir().mkpath(unusable.toLocalFile()));
        } else if (kind == QLatin1String("web")) {
            unusable = QUrl(QStringLiteral("https://exemple.fr/a.pdf"));
        }
        const QUrl deleted = sourceFile(QStringLiteral("supprimé.pdf"));
        m_controller->enqueue({unusable, deleted, sourceFile(QStringLiteral("b.pdf"))});
        // The unusable entry is skipped and the next file opens at once.
        QCOMPARE(panelFileName(), QStringLiteral("supprimé.pdf"));

        // A queued file deleted before its turn is skipped as well.
        m_controller->enqueue({sourceFile(QStringLiteral("c.pdf"))});
        // b.pdf is deleted while it waits, so its turn is skipped and c.pdf opens next.
        QVERIFY(QFile::remove(m_services->dir.filePath(QStringLiteral("src/b.pdf"))));
        m_controller->panel()->close();
        QTRY_COMPARE_WITH_TIMEOUT(panelFileName(), QStringLiteral("c.pdf"), 5000);
        // Only c.pdf's staging folder remains.
        QCOMPARE(stagingFolders().size(), 1);
        QVERIFY(m_controller->queue().isEmpty());
    }

    void testSuccessNotification_data()
    {
        QTest::addColumn<bool>("granted");
        QTest::newRow("alerts allowed") << true;
        QTest::newRow("no notification service") << false;
    }

    void testSuccessNotification()
    {
        QFETCH(bool, granted);
        m_notifier->granted = granted;
        m_controller->enqueue({sourceFile(QStringLiteral("a.pdf"))});
        protectInPanel();
        QTRY_COMPARE_WITH_TIMEOUT(panelView()->model()->phase().kind(), QuickProtectPhase::Case::done, 10000);
        // Authorization is asked for once, whether granted or not; refused, nothing is posted.
        QCOMPARE(m_notifier->authorizationRequests, 1);
        if (!granted) {
            QCOMPARE(m_notifier->notifications.size(), 0);
            return;
        }
        QCOMPARE(m_notifier->notifications.size(), 1);
        const FakeNotifier::Notification notification = m_notifier->notifications.first();
        QCOMPARE(notification.title, QStringLiteral("Lien protégé copié"));
        // The name is the server's own name for the document.
        QCOMPARE(notification.body, QStringLiteral("« Contrat signé.pdf » est prêt à être partagé."));
        // Must be set; the second run's identifier below must differ from it.
        QVERIFY(!notification.identifier.isEmpty());

        // A second protection posts a second notification of its own.
        m_controller->enqueue({sourceFile(QStringLiteral("b.pdf"))});
        // Done finishes this panel and b.pdf opens on a later turn.
        QTest::mouseClick(panelButton(QStringLiteral("doneButton")), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(panelFileName(), QStringLiteral("b.pdf"), 5000);
        protectInPanel();
        QTRY_COMPARE_WITH_TIMEOUT(m_notifier->notifications.size(), 2, 10000);
        QVERIFY(m_notifier->notifications.at(1).identifier != notification.identifier);
    }

    void testPanelButtonsFinish_data()
    {
        QTest::addColumn<bool>("protectFirst");
        QTest::addColumn<QString>("button");

        // Each row pairs a phase with the button that finishes it: cancel before protecting, done
        // after.
        QTest::newRow("Annuler") << false << QStringLiteral("cancelButton");
        QTest::newRow("Terminé") << true << QStringLiteral("doneButton");
    }

    void testPanelButtonsFinish()
    {
        QFETCH(bool, protectFirst);
        QFETCH(QString, button);

        m_controller->enqueue({sourceFile(QStringLiteral("a.pdf")), sourceFile(QStringLiteral("b.pdf"))});
        if (protectFirst) {
            protectInPanel();
            QTRY_COMPARE_WITH_TIMEOUT(panelView()->model()->phase().kind(), QuickProtectPhase::Case::done, 10000);
        }
        QCOMPARE(panelButton(button)->text(), QString::fromUtf8(protectFirst ? "Terminé" : "Annuler"));
        // A sign-in made elsewhere (inside a panel, or another program of the group).
        m_services->store.save(bob());
        // Counted before the click, so the reload's single request is told apart from earlier
        // ones.
        const int before = documentListRequests();

        QTest::mouseClick(panelButton(button), Qt::LeftButton);
        // Finishing reads the store and the model takes the new session.
        QCOMPARE(m_model->session(), std::optional<Session>(bob()));
        QVERIFY(m_model->isLoading());
        QCOMPARE(m_controller->panel(), nullptr);
        // The panel and its copy are gone at once, not on a later turn.
        QCOMPARE(temporaryEntries(), QStringList());
        QTRY_COMPARE_WITH_TIMEOUT(documentListRequests(), before + 1, 5000);
        // The reload uses the new session's token.
        QCOMPARE(m_services->server.requests().last().header("authorization"), QByteArray("Bearer tok-bob"));
        // The queued b.pdf still opens after the finish.
        QTRY_COMPARE_WITH_TIMEOUT(panelFileName(), QStringLiteral("b.pdf"), 5000);
    }

    void testFinishWithTheSameSessionStillReloads()
    {
        m_controller->enqueue({sourceFile(QStringLiteral("a.pdf"))});
        QTest::mouseClick(panelButton(QStringLiteral("cancelButton")), Qt::LeftButton);
        // The session is unchanged, yet a reload starts anyway.
        QCOMPARE(m_model->session(), std::optional<Session>(alice()));
        QVERIFY(m_model->isLoading());
        QTRY_COMPARE_WITH_TIMEOUT(documentListRequests(), 1, 5000);
    }

    void testCloseButtonSkipsTheFinish()
    {
        m_controller->enqueue({sourceFile(QStringLiteral("a.pdf")), sourceFile(QStringLiteral("b.pdf"))});
        m_services->store.save(bob());
        // Closing from the window frame is not a finish: no session read and no document list
        // request.
        m_controller->panel()->close();
        QCOMPARE(m_model->session(), std::optional<Session>(alice()));
        QVERIFY(!m_model->isLoading());
        QCOMPARE(temporaryEntries(), QStringList());
        QTRY_COMPARE_WITH_TIMEOUT(panelFileName(), QStringLiteral("b.pdf"), 5000);
        QCOMPARE(m_model->session(), std::optional<Session>(alice()));
        QCOMPARE(documentListRequests(), 0);
    }

    void testTooLargeIsNotCopied_data()
    {
        QTest::addColumn<qint64>("size");
        // The smallest size refused.
        QTest::newRow("one byte over 50 MiB") << PDFCrypto::largestFileSize + 1;
        QTest::newRow("2 GB") << qint64(2'000'000'000);
    }

    // A file over the limit is refused from its size: no copy is made, and the panel's
    // protect ends with the limit's text before any request.
    void testTooLargeIsNotCopied()
    {
        QFETCH(qint64, size);
        const QUrl big = sourceFile(QStringLiteral("énorme.pdf"), "%PDF-1.4\n");
        // Sparse: as large as asked without taking the room.
        QVERIFY(QFile::resize(big.toLocalFile(), size));
        m_controller->enqueue({big});
        QCOMPARE(panelFileName(), QStringLiteral("énorme.pdf"));
        // No staging copy is made; the panel works on the original URL, as checked below.
        QCOMPARE(m_controller->stagedFolder(), std::nullopt);
        QCOMPARE(temporaryEntries(), QStringList());
        auto model = panelView()->model();
        QCOMPARE(model->fileURL(), big);

        protectInPanel();
        // The limit's text comes from the size alone.
        QTRY_COMPARE_WITH_TIMEOUT(model->phase(), QuickProtectPhase::failed(QStringLiteral("Ce PDF dépasse 50 Mo.")),
                                  10000);
        // The refusal reaches no server.
        QCOMPARE(m_services->server.requests().size(), 0);
        m_controller->panel()->close();
        // The original keeps its size.
        QCOMPARE(QFileInfo(big.toLocalFile()).size(), size);
    }

    // However the application quits (the tray menu, a termination signal), the open panel's
    // copy goes, though the shared controller is never destroyed.
    void testQuittingRemovesTheStagingFolder()
    {
        m_controller->enqueue({sourceFile(QStringLiteral("a.pdf"))});
        QCOMPARE(stagingFolders().size(), 1);
        // Queued before exec() starts, so the loop runs once and quits with code 0.
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        QCOMPARE(QCoreApplication::exec(), 0);
        // The controller is still alive, yet its copy is gone, so removal follows quitting, not
        // destruction.
        QCOMPARE(temporaryEntries(), QStringList());
        QCOMPARE(m_controller->stagedFolder(), std::nullopt);
    }

    void testRunGoesOnAfterItsPanelClosed()
    {
        // Made before enqueue so this run's upload slot answer is held.
        m_holdUploadSlot = std::make_shared<std::atomic_bool>(false);
        m_controller->enqueue({sourceFile(QStringLiteral("a.pdf")), sourceFile(QStringLiteral("b.pdf"))});
        // A weak pointer lets the test see whether the first run's model outlives its panel
        // without keeping it alive.
        std::weak_ptr<QuickProtectModel> firstModel = panelView()->model();
        protectInPanel();
        // The file has been read and sealed; the server holds the upload slot back.
        QVERIFY(m_services->server.waitForRequests(1));

        m_controller->panel()->close();
        // The staging copy goes at once, though the run is still under way.
        QCOMPARE(temporaryEntries(), QStringList());
        QTRY_COMPARE_WITH_TIMEOUT(panelFileName(), QStringLiteral("b.pdf"), 5000);
        QCOMPARE(stagingFolders().size(), 1);
        // The run keeps its model alive after its panel closed.
        QVERIFY(!firstModel.expired());

        *m_holdUploadSlot = true;
        QTRY_COMPARE_WITH_TIMEOUT(m_notifier->notifications.size(), 1, 10000);
        // The copied link is the base URL followed by /v/ and the share token.
        QCOMPARE(m_services->clipboard.text, m_services->server.baseUrl().toString() + QStringLiteral("/v/tok-XYZ"));
        // The closed panel's run did not finish anything: the second panel is still open.
        QCOMPARE(panelFileName(), QStringLiteral("b.pdf"));
        // A run whose panel closed starts no reload.
        QCOMPARE(documentListRequests(), 0);
        // Once the run ends, its model is freed.
        QTRY_VERIFY_WITH_TIMEOUT(firstModel.expired(), 5000);
    }
};

// QTEST_MAIN, since panels and file dialogs need a QApplication.
QTEST_MAIN(TestProtectPanelController)
#include "TestProtectPanelController.moc"
