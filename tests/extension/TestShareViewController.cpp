/*
 * Drives ShareViewController with scripted extension requests: FakeExtensionContext items holding
 * item providers, real source files written under the fixture directory, and a per-test temporary
 * folder that init makes QDir::tempPath(). Each test fills m_context.items, builds a controller
 * through makeController, usually waits until model() is set, then checks which PDF was picked,
 * the staging folder, the cancellations or completions the context recorded, and that the
 * temporary folder is left empty. Protect runs are answered by responses queued on the fixture's
 * server, in request order. cleanup drains the global thread pool before releasing the services,
 * so no delivery outlives them. GatedItemProvider holds a delivery on a pool thread until the test
 * opens it, so a request can end before its file arrives.
 */
#include "extension/ShareViewController.h"

#include "protection/QuickProtectModel.h"
#include "protection/QuickProtectView.h"

#include "FakeExtensionContext.h"

#include "protection/PDFCrypto.h"
#include "ServiceFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QTest>

#include <future>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Type identifiers given to the fake providers. GatedItemProvider conforms only to pdf.
const QString pdf = QStringLiteral("application/pdf");
const QString jpeg = QStringLiteral("image/jpeg");

// An attachment whose file is delivered only once the test opens the gate.
class GatedItemProvider : public ItemProvider {
public:
    // The URL is what the completion later delivers.
    explicit GatedItemProvider(QUrl file)
        : m_file(std::move(file))
    {
    }

    // Copies of this shared future are what pool tasks block on until open() is called.
    std::shared_future<void> gate() const { return m_gate; }
    // Releases every delivery waiting on the gate. A std::promise can be set once only, so a
    // second call throws std::future_error.
    void open() { m_opener.set_value(); }

    // Only the PDF type conforms, so a controller searching for a PDF attachment chooses this one.
    bool hasItemConformingToTypeIdentifier(const QString& type) const override { return type == pdf; }
    std::optional<QString> suggestedName() const override { return std::nullopt; }
    // The requested type is ignored. The completion runs on a pool thread once the gate opens,
    // with the URL and no second value. The lambda captures copies of the gate and URL rather than
    // this, so it does not depend on the provider object while it waits.
    void loadFileRepresentation(const QString&, FileCompletion completion) override
    {
        QThreadPool::globalInstance()->start([gate = m_gate, file = m_file, completion = std::move(completion)] {
            gate.wait();
            completion(file, std::nullopt);
        });
    }

private:
    QUrl m_file;
    std::promise<void> m_opener;
    // Initialised from m_opener, which is declared first and therefore already exists when
    // get_future() runs. Reordering these two fields would break that.
    std::shared_future<void> m_gate = m_opener.get_future().share();
};

} // namespace

// The extension controller on scripted requests: real files, a private temporary
// directory, the real panel, and the loopback server for protect runs.
class TestShareViewController : public QObject {
    Q_OBJECT

private:
    // Rebuilt in init for every test and released in cleanup, after the pool has drained.
    std::unique_ptr<ServiceFixture> m_services;
    // The test's own temporary folder. init checks it is QDir::tempPath(), so anything the
    // controller stages lands here and shows up in temporaryEntries().
    QString m_tmp;
    // Reassigned in init so that cancellations and completions from one test do not carry into the
    // next. Controllers hold a pointer to it.
    FakeExtensionContext m_context;

    // Writes content to src/<name> under the fixture directory, creating parent folders as needed.
    // The QFile closes when it goes out of scope, so the bytes are on disk before the returned URL
    // is used.
    QUrl sourceFile(const QString& name, const QByteArray& content)
    {
        const QString path = m_services->dir.filePath(QStringLiteral("src/") + name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(content);
        return QUrl::fromLocalFile(path);
    }

    static QByteArray pdfBytes(const QByteArray& tag)
    {
        // Wraps tag and 2000 filler bytes in a PDF header and end marker, so each tag gives
        // distinct contents. For example, tag "one" gives 9 + 3 + 2000 + 7 = 2019 bytes.
        return "%PDF-1.4\n" + tag + QByteArray(2000, 'p') + "\n%%EOF\n";
    }

    // A nullopt file is how a test makes the provider deliver no file.
    static std::shared_ptr<FakeItemProvider> provider(const QString& type, std::optional<QString> suggested,
                                                      std::optional<QUrl> file)
    {
        return std::make_shared<FakeItemProvider>(type, std::move(suggested), std::move(file));
    }

    std::unique_ptr<ShareViewController> makeController(ExtensionContext* context)
    {
        // The context may be null, as in testNoContext. The last Services member is left
        // default-constructed.
        return std::make_unique<ShareViewController>(
            context, ShareViewController::Services{m_services->store, m_services->clipboard,
                                                   m_services->server.baseUrl(), {}});
    }

    QStringList temporaryEntries() const
    {
        // Hidden entries are included, so a leftover dot-file also counts as left behind. The .
        // and .. entries are excluded.
        return QDir(m_tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    // The controller once its panel is shown.
    static bool waitForPanel(ShareViewController& controller)
    {
        // Spins the event loop for up to 5000 ms. It returns false on timeout, so the caller's
        // QVERIFY fails instead of hanging.
        return QTest::qWaitFor([&] { return controller.model() != nullptr; }, 5000);
    }

    static void waitForDeliveries()
    {
        // Pool deliveries finish first. The two event passes then run whatever they posted to the
        // main thread, with the second pass picking up events posted during the first.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    template <typename T = QWidget>
    static T* child(QWidget& view, const QString& name)
    {
        // findChild searches recursively by objectName and gives null when no child matches.
        return view.findChild<T*>(name);
    }

private Q_SLOTS:
    void init()
    {
        m_services = std::make_unique<ServiceFixture>();
        // A failed check here stops the test before anything could be staged outside m_tmp.
        QVERIFY(m_services->dir.isValid());
        m_tmp = m_services->temporaryFolder();
        QVERIFY(m_services->useOwnTemporaryFolder());
        QCOMPARE(QDir::tempPath(), m_tmp);
        m_context = FakeExtensionContext();
    }

    void cleanup()
    {
        // No pool task may still be running when the services it uses are destroyed.
        waitForDeliveries();
        // Puts TMPDIR back, then lets the server go.
        m_services.reset();
    }

    void testFirstOfTwoPdfs()
    {
        // Both attachments sit in one item, so the controller must choose between them by order.
        auto first = provider(pdf, QStringLiteral("Premier"), sourceFile(QStringLiteral("un.pdf"), pdfBytes("one")));
        auto second = provider(pdf, QStringLiteral("Second"), sourceFile(QStringLiteral("deux.pdf"), pdfBytes("two")));
        m_context.items = QList<ExtensionItem>{ExtensionItem{{first, second}}};
        auto controller = makeController(&m_context);
        // Right after construction, before any delivery, the placeholder is hosted at 420 by 120.
        QCOMPARE(controller->hostedView()->objectName(), QStringLiteral("placeholder"));
        QCOMPARE(controller->preferredContentSize(), QSize(420, 120));
        QVERIFY(waitForPanel(*controller));

        // Only the first attachment is ever loaded, and its delivery comes off the main thread.
        QCOMPARE(second->loadCalls.load(), 0);
        QVERIFY(!first->deliveredOnMainThread);
        // The suggested name "Premier" gains ".pdf", while the copy holds the first file's bytes.
        QCOMPARE(controller->model()->fileName(), QStringLiteral("Premier.pdf"));
        QFile copy(controller->model()->fileURL().toLocalFile());
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), pdfBytes("one"));

        // The staging folder: an upper-case UUID in the temporary directory, private.
        const QString folder = controller->stagedFolder().value_or(QString());
        QCOMPARE(QFileInfo(folder).absolutePath(), m_tmp);
        // Upper-case hexadecimal in groups of 8, 4, 4, 4 and 12.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(QFileInfo(folder).fileName())
                    .hasMatch());
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &status), 0);
        // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
        // file-type bits. The result must be exactly 0700.
        QCOMPARE(status.st_mode & 07777, mode_t(0700));
        QCOMPARE(QFileInfo(copy).absolutePath(), folder);
        QVERIFY(qobject_cast<QuickProtectView*>(controller->hostedView()));
        // Staging the file does not end the request.
        QCOMPARE(m_context.endings(), 0);
    }

    void testPdfInSecondItem()
    {
        auto image = provider(jpeg, QStringLiteral("Photo"), sourceFile(QStringLiteral("photo.jpg"), "jpeg"));
        auto document = provider(pdf, std::nullopt, sourceFile(QStringLiteral("contrat.pdf"), pdfBytes("c")));
        // Items are searched in order. The image item is skipped without being loaded, the empty
        // item is passed over, and the third item's PDF is used under its own file name.
        m_context.items = QList<ExtensionItem>{ExtensionItem{{image}}, ExtensionItem{}, ExtensionItem{{document}}};
        auto controller = makeController(&m_context);
        QVERIFY(waitForPanel(*controller));
        QCOMPARE(image->loadCalls.load(), 0);
        QCOMPARE(controller->model()->fileName(), QStringLiteral("contrat.pdf"));
    }

    void testNoPdfCancels_data()
    {
        QTest::addColumn<int>("request");
        // Each row's number picks a case in the switch in testNoPdfCancels.
        QTest::newRow("an image only") << 0;
        QTest::newRow("no items") << 1;
        QTest::newRow("an item without attachments") << 2;
        QTest::newRow("items of another kind") << 3;
    }

    void testNoPdfCancels()
    {
        QFETCH(int, request);
        auto image = provider(jpeg, QStringLiteral("Photo"), sourceFile(QStringLiteral("photo.jpg"), "jpeg"));
        switch (request) {
        case 0:
            m_context.items = QList<ExtensionItem>{ExtensionItem{{image}}};
            break;
        case 1:
            m_context.items = QList<ExtensionItem>();
            break;
        case 2:
            m_context.items = QList<ExtensionItem>{ExtensionItem{}};
            break;
        case 3:
            // Null items stand for the "items of another kind" row.
            m_context.items = std::nullopt;
            break;
        }
        auto controller = makeController(&m_context);
        // At once, with only the placeholder shown.
        QCOMPARE(m_context.cancellations, QList<ExtensionError>{ExtensionError::userCancelled()});
        // The domain and code that userCancelled() carries.
        QCOMPARE(m_context.cancellations.first().domain, QStringLiteral("NSCocoaErrorDomain"));
        QCOMPARE(m_context.cancellations.first().code, 3072);
        QCOMPARE(m_context.completions, 0);
        QCOMPARE(controller->hostedView()->objectName(), QStringLiteral("placeholder"));
        // Even after every delivery has drained, nothing was loaded, no model exists and nothing
        // was staged.
        waitForDeliveries();
        QCOMPARE(image->loadCalls.load(), 0);
        QCOMPARE(controller->model(), nullptr);
        QCOMPARE(temporaryEntries(), QStringList());
    }

    void testNoFileDeliveredCancels_data()
    {
        QTest::addColumn<bool>("fileExists");
        QTest::newRow("no file") << false;
        QTest::newRow("a file that cannot be copied") << true;
    }

    void testNoFileDeliveredCancels()
    {
        QFETCH(bool, fileExists);
        std::optional<QUrl> file;
        if (fileExists)
            file = QUrl::fromLocalFile(m_services->dir.filePath(QStringLiteral("src/missing.pdf")));
        m_context.items = QList<ExtensionItem>{ExtensionItem{{provider(pdf, QStringLiteral("X"), file)}}};
        auto controller = makeController(&m_context);
        // QTRY because the cancellation follows the asynchronous delivery. It waits up to 5 s by
        // default.
        QTRY_COMPARE(m_context.cancellations.size(), 1);
        QCOMPARE(m_context.cancellations.first(), ExtensionError::userCancelled());
        QCOMPARE(controller->hostedView()->objectName(), QStringLiteral("placeholder"));
        // A failed copy leaves no staging folder recorded or on disk.
        QCOMPARE(controller->stagedFolder(), std::nullopt);
        QCOMPARE(temporaryEntries(), QStringList());
    }

    void testNoContext()
    {
        auto controller = makeController(nullptr);
        // With no context there are no items to search, and only the placeholder remains.
        QCOMPARE(controller->hostedView()->objectName(), QStringLiteral("placeholder"));
        QCOMPARE(temporaryEntries(), QStringList());
    }

    void testNames_data()
    {
        QTest::addColumn<std::optional<QString>>("suggested");
        QTest::addColumn<QString>("delivered");
        QTest::addColumn<QString>("shown");
        // A suggested name gains ".pdf" when it lacks one, an upper-case ".PDF" is kept as it is,
        // and with no suggestion the delivered name is used. For example, "scan" becomes
        // "scan.pdf".
        QTest::newRow("suggested name without extension") << std::optional(QStringLiteral("Facture mars")) << QStringLiteral("scan-001.pdf")
                                                          << QStringLiteral("Facture mars.pdf");
        QTest::newRow("suggested name with upper-case extension") << std::optional(QStringLiteral("RAPPORT.PDF"))
                                                                  << QStringLiteral("tmp-9.pdf") << QStringLiteral("RAPPORT.PDF");
        QTest::newRow("no suggested name") << std::optional<QString>() << QStringLiteral("scan-001.pdf") << QStringLiteral("scan-001.pdf");
        QTest::newRow("no suggested name, no extension") << std::optional<QString>() << QStringLiteral("scan")
                                                         << QStringLiteral("scan.pdf");
    }

    void testNames()
    {
        QFETCH(std::optional<QString>, suggested);
        QFETCH(QString, delivered);
        QFETCH(QString, shown);
        m_context.items = QList<ExtensionItem>{
            ExtensionItem{{provider(pdf, suggested, sourceFile(delivered, pdfBytes("n")))}}};
        auto controller = makeController(&m_context);
        QVERIFY(waitForPanel(*controller));
        QCOMPARE(controller->model()->fileName(), shown);
        // The copy keeps the delivered file's own name.
        QCOMPARE(controller->model()->fileURL().fileName(), delivered);
    }

    void testCancelBeforeAnyRun()
    {
        m_context.items = QList<ExtensionItem>{
            ExtensionItem{{provider(pdf, std::nullopt, sourceFile(QStringLiteral("a.pdf"), pdfBytes("a")))}}};
        auto controller = makeController(&m_context);
        QVERIFY(waitForPanel(*controller));
        const QString folder = *controller->stagedFolder();
        QVERIFY(QFileInfo::exists(folder));
        // The cancel button ends the request at once: the folder is removed and forgotten before
        // the click returns.
        QTest::mouseClick(child<QPushButton>(*controller, QStringLiteral("cancelButton")), Qt::LeftButton);
        QCOMPARE(m_context.cancellations, QList<ExtensionError>{ExtensionError::userCancelled()});
        QCOMPARE(m_context.completions, 0);
        QVERIFY(!QFileInfo::exists(folder));
        QCOMPARE(controller->stagedFolder(), std::nullopt);
        QCOMPARE(temporaryEntries(), QStringList());
    }

    void testCancelAfterFailedRun()
    {
        m_context.items = QList<ExtensionItem>{
            ExtensionItem{{provider(pdf, std::nullopt, sourceFile(QStringLiteral("a.pdf"), pdfBytes("a")))}}};
        auto controller = makeController(&m_context);
        QVERIFY(waitForPanel(*controller));
        auto model = controller->model();
        model->setRecipient(QStringLiteral("Jean"));
        // One error response, answering the run's first request.
        m_services->server.enqueueJson(500, R"({"error":"Panne du serveur"})");
        QTest::mouseClick(child<QPushButton>(*controller, QStringLiteral("protectButton")), Qt::LeftButton);
        // A failed run leaves the request open, so the user can still retry or cancel.
        QTRY_COMPARE(model->phase().kind(), QuickProtectPhase::Case::failed);
        QCOMPARE(m_context.endings(), 0);
        QTest::mouseClick(child<QPushButton>(*controller, QStringLiteral("cancelButton")), Qt::LeftButton);
        QCOMPARE(m_context.cancellations, QList<ExtensionError>{ExtensionError::userCancelled()});
        QCOMPARE(m_context.completions, 0);
        // Cancelling after the failure still removes the staged copy.
        QCOMPARE(temporaryEntries(), QStringList());
    }

    void testDoneAfterSuccessCompletes()
    {
        m_context.items = QList<ExtensionItem>{
            ExtensionItem{{provider(pdf, std::nullopt, sourceFile(QStringLiteral("a.pdf"), pdfBytes("a")))}}};
        auto controller = makeController(&m_context);
        QVERIFY(waitForPanel(*controller));
        auto model = controller->model();
        QCOMPARE(model->onSuccess(), nullptr);
        model->setRecipient(QStringLiteral("Jean"));
        // Four answers in the order the run asks: a slot with an upload path, the upload itself,
        // the document, then the share with its token.
        m_services->server.enqueueJson(200, R"({"id":"slot1","uploadUrl":"/upload/abc"})");
        m_services->server.enqueue(FakeResponse::json(200, "{}"));
        m_services->server.enqueueJson(200, R"({"id":"doc1","name":"a.pdf","pageCount":1})");
        m_services->server.enqueueJson(200, R"({"shareId":"s1","token":"tok-XYZ","url":"x"})");
        QTest::mouseClick(child<QPushButton>(*controller, QStringLiteral("protectButton")), Qt::LeftButton);
        QTRY_COMPARE(model->phase().kind(), QuickProtectPhase::Case::done);
        // The copied link is the server's base URL followed by /v/ and the share token.
        QCOMPARE(m_services->clipboard.text, m_services->server.baseUrl().toString() + QStringLiteral("/v/tok-XYZ"));
        QTest::mouseClick(child<QPushButton>(*controller, QStringLiteral("doneButton")), Qt::LeftButton);
        // Done ends the request exactly once, as a completion rather than a cancellation, and the
        // staging folder is gone.
        QCOMPARE(m_context.completions, 1);
        QCOMPARE(m_context.cancellations, QList<ExtensionError>());
        QCOMPARE(temporaryEntries(), QStringList());
    }

    void testClosingTheWindowCancels()
    {
        m_context.items = QList<ExtensionItem>{
            ExtensionItem{{provider(pdf, std::nullopt, sourceFile(QStringLiteral("a.pdf"), pdfBytes("a")))}}};
        auto controller = makeController(&m_context);
        QVERIFY(waitForPanel(*controller));
        controller->show();
        // Closing the shown window is accepted and counts as a user cancellation.
        QVERIFY(controller->close());
        QCOMPARE(m_context.cancellations, QList<ExtensionError>{ExtensionError::userCancelled()});
        QCOMPARE(temporaryEntries(), QStringList());
    }

    // The window closed before the file arrived: the request has ended, so nothing is
    // staged, even though the event loop never turns again (the program is quitting).
    void testRequestEndedBeforeTheDeliveryStagesNothing()
    {
        // The gate stays shut, so the close below happens before any file can arrive.
        auto gated = std::make_shared<GatedItemProvider>(sourceFile(QStringLiteral("a.pdf"), pdfBytes("a")));
        m_context.items = QList<ExtensionItem>{ExtensionItem{{gated}}};
        auto controller = makeController(&m_context);
        controller->show();
        QVERIFY(controller->close());
        QCOMPARE(m_context.cancellations, QList<ExtensionError>{ExtensionError::userCancelled()});

        // The delivery now runs on its pool thread with no event-loop turn, yet it leaves nothing
        // in the temporary folder.
        gated->open();
        QThreadPool::globalInstance()->waitForDone();
        QCOMPARE(temporaryEntries(), QStringList());
        // The hand-over, when it comes, ends nothing a second time.
        QCoreApplication::processEvents();
        // The only ending is the one from the close.
        QCOMPARE(m_context.endings(), 1);
        QCOMPARE(controller->model(), nullptr);
    }

    // The window closed while the file is being copied (a pipe that the test feeds): the
    // folder was recorded when it was made, so the ending removes it, and the copy that
    // finishes afterwards is removed by the delivery itself.
    void testRequestEndedDuringTheCopyLeavesNothing()
    {
        const QString pipe = m_services->dir.filePath(QStringLiteral("src/lent.pdf"));
        QVERIFY(QDir().mkpath(QFileInfo(pipe).absolutePath()));
        // A FIFO: the copy's read blocks until a writer opens and closes it, which holds the copy
        // mid-way on a pool thread.
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        // Whatever happens, the copy gets its end of file and the delivery its end.
        auto feed = [&pipe](const QByteArray& content) {
            // With O_NONBLOCK, opening a FIFO for writing fails while no reader has it open. feed
            // therefore returns false until the copy is reading, and qWaitFor retries.
            const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
            if (fd < 0)
                return false;
            const bool written = ::write(fd, content.constData(), size_t(content.size())) == content.size();
            ::close(fd);
            return written;
        };
        // If the test stops early, an empty feed still gives the copy end of file and the pool
        // drains, so the copy cannot hang past the test. The guard is dismissed once the real feed
        // has succeeded.
        auto release = qScopeGuard([&] {
            if (!QTest::qWaitFor([&] { return feed(QByteArray()); }, 5000))
                qWarning("the copy never read its pipe");
            QThreadPool::globalInstance()->waitForDone();
        });
        m_context.items = QList<ExtensionItem>{ExtensionItem{{provider(pdf, std::nullopt, QUrl::fromLocalFile(pipe))}}};
        auto controller = makeController(&m_context);
        controller->show();
        // The folder is recorded when it is made, before the copy finishes, since the copy is
        // stuck on the pipe.
        QVERIFY(QTest::qWaitFor([&] { return controller->stagedFolder().has_value(); }, 5000));
        const QString folder = *controller->stagedFolder();
        QVERIFY(QFileInfo(folder).isDir());

        QVERIFY(controller->close());
        // Closing removes the folder while the copy is still blocked.
        QVERIFY(!QFileInfo::exists(folder));
        // Only now does the copy receive its content and finish. It then removes its own late
        // output.
        QVERIFY(QTest::qWaitFor([&] { return feed(pdfBytes("secret")); }, 5000));
        release.dismiss();
        QThreadPool::globalInstance()->waitForDone();
        QCOMPARE(temporaryEntries(), QStringList());
        QCoreApplication::processEvents();
        QCOMPARE(m_context.endings(), 1);
    }

    void testClosingIsRefusedWhileAProtectRuns()
    {
        m_context.items = QList<ExtensionItem>{
            ExtensionItem{{provider(pdf, std::nullopt, sourceFile(QStringLiteral("a.pdf"), pdfBytes("a")))}}};
        auto controller = makeController(&m_context);
        QVERIFY(waitForPanel(*controller));
        controller->show();
        auto model = controller->model();
        model->setRecipient(QStringLiteral("Jean"));
        // Shared with the server response, which is not sent until the flag turns true. The guard
        // sets it on every exit, so the server is never left holding.
        auto hold = std::make_shared<std::atomic_bool>(false);
        auto releaseServer = qScopeGuard([&] { *hold = true; });
        FakeResponse slot = FakeResponse::json(200, R"({"id":"slot1","uploadUrl":"/upload/abc"})");
        slot.heldUntil = hold;
        m_services->server.enqueue(slot);
        m_services->server.enqueue(FakeResponse::json(200, "{}"));
        m_services->server.enqueueJson(200, R"({"id":"doc1","name":"a.pdf","pageCount":1})");
        m_services->server.enqueueJson(200, R"({"shareId":"s1","token":"tok-XYZ","url":"x"})");
        QTest::mouseClick(child<QPushButton>(*controller, QStringLiteral("protectButton")), Qt::LeftButton);
        // The first request has reached the server and its answer is held, so the run is still in
        // progress.
        QVERIFY(m_services->server.waitForRequests(1));
        QCOMPARE(model->phase().kind(), QuickProtectPhase::Case::working);

        // The close button changes nothing while the run goes on.
        QVERIFY(!controller->close());
        QVERIFY(controller->isVisible());
        QCOMPARE(m_context.endings(), 0);
        QVERIFY(controller->stagedFolder().has_value());

        *hold = true;
        QTRY_COMPARE(model->phase().kind(), QuickProtectPhase::Case::done);
        // Once the run has ended, closing ends the request with its result.
        QVERIFY(controller->close());
        QCOMPARE(m_context.completions, 1);
        QCOMPARE(m_context.cancellations, QList<ExtensionError>());
        QCOMPARE(temporaryEntries(), QStringList());
    }

    void testTooLargeIsNotCopied_data()
    {
        QTest::addColumn<qint64>("size");
        // The smallest refused size, and one far over it.
        QTest::newRow("one byte over 50 MiB") << PDFCrypto::largestFileSize + 1;
        QTest::newRow("2 GB") << qint64(2'000'000'000);
    }

    // A file over the limit is refused from its size: no copy is made, and the panel's
    // protect ends with the limit's text before any request.
    void testTooLargeIsNotCopied()
    {
        QFETCH(qint64, size);
        // A non-ASCII name, which the panel must show unchanged.
        const QUrl big = sourceFile(QStringLiteral("énorme.pdf"), "%PDF-1.4\n");
        // Sparse: as large as asked without taking the room.
        QVERIFY(QFile::resize(big.toLocalFile(), size));
        m_context.items = QList<ExtensionItem>{ExtensionItem{{provider(pdf, std::nullopt, big)}}};
        auto controller = makeController(&m_context);
        QVERIFY(waitForPanel(*controller));
        // Nothing is staged, and the model points at the original file under its own name.
        QCOMPARE(controller->stagedFolder(), std::nullopt);
        QCOMPARE(temporaryEntries(), QStringList());
        auto model = controller->model();
        QCOMPARE(model->fileURL(), big);
        QCOMPARE(model->fileName(), QStringLiteral("énorme.pdf"));

        model->setRecipient(QStringLiteral("Jean"));
        QTest::mouseClick(child<QPushButton>(*controller, QStringLiteral("protectButton")), Qt::LeftButton);
        // The refusal comes from the size check alone: no request reaches the server.
        QTRY_COMPARE(model->phase(), QuickProtectPhase::failed(QStringLiteral("Ce PDF dépasse 50 Mo.")));
        QCOMPARE(m_services->server.requests().size(), 0);
        QTest::mouseClick(child<QPushButton>(*controller, QStringLiteral("cancelButton")), Qt::LeftButton);
        QCOMPARE(m_context.cancellations, QList<ExtensionError>{ExtensionError::userCancelled()});
        // The source file is left at the size the test gave it.
        QCOMPARE(QFileInfo(big.toLocalFile()).size(), size);
    }

    void testRemoveStagedFolderTwice()
    {
        m_context.items = QList<ExtensionItem>{
            ExtensionItem{{provider(pdf, std::nullopt, sourceFile(QStringLiteral("a.pdf"), pdfBytes("a")))}}};
        auto controller = makeController(&m_context);
        QVERIFY(waitForPanel(*controller));
        const QString folder = *controller->stagedFolder();
        // The first call removes the folder and clears the record of it.
        controller->removeStagedFolder();
        QVERIFY(!QFileInfo::exists(folder));
        QCOMPARE(controller->stagedFolder(), std::nullopt);
        // A second call forgets the folder: something new at the same path stays.
        QVERIFY(QDir().mkpath(folder));
        // With the record already cleared, this call leaves the new folder in place.
        controller->removeStagedFolder();
        QVERIFY(QFileInfo::exists(folder));
    }

    void testControllerGoneBeforeDelivery()
    {
        m_context.items = QList<ExtensionItem>{
            ExtensionItem{{provider(pdf, std::nullopt, sourceFile(QStringLiteral("a.pdf"), pdfBytes("a")))}}};
        auto controller = makeController(&m_context);
        // The controller is destroyed before its delivery arrives.
        controller.reset();
        waitForDeliveries();
        // Allows late queued events to run. The delivery must neither end the request nor stage
        // anything for a controller that is gone.
        QTest::qWait(50);
        QCOMPARE(m_context.endings(), 0);
        QCOMPARE(temporaryEntries(), QStringList());
    }

    void testPreferredSizeFollowsContent()
    {
        // With the store cleared, the panel opens on the form the test calls sign-in, taller than
        // the 120 pixels of the placeholder.
        m_services->store.clear();
        m_context.items = QList<ExtensionItem>{
            ExtensionItem{{provider(pdf, std::nullopt, sourceFile(QStringLiteral("a.pdf"), pdfBytes("a")))}}};
        auto controller = makeController(&m_context);
        // The spy is connected before the panel appears, so sizes from its first layout are
        // counted.
        QSignalSpy sizes(controller.get(), &ShareViewController::preferredContentSizeChanged);
        QVERIFY(waitForPanel(*controller));
        controller->show();
        QCOMPARE(controller->preferredContentSize().width(), 420);
        const int signInHeight = controller->preferredContentSize().height();
        QVERIFY(signInHeight > 120);
        QVERIFY(!sizes.isEmpty());

        // From the sign-in form to the larger options form.
        controller->model()->setPhase(QuickProtectPhase::form());
        // QTRY because the new height arrives only after layout events have run.
        QTRY_VERIFY(controller->preferredContentSize().height() > signInHeight);
        QCOMPARE(controller->preferredContentSize().width(), 420);
        // Every emitted size must be positive in both dimensions.
        for (const QList<QVariant>& signal : sizes) {
            const QSize size = signal.first().toSize();
            QVERIFY(size.width() > 0 && size.height() > 0);
        }
    }
};

// Generates a main that creates the application and runs each private slot as a test, with init
// before and cleanup after every one.
QTEST_MAIN(TestShareViewController)
#include "TestShareViewController.moc"
