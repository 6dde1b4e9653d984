// The library window with a large document list, on the offscreen platform with the
// window shown at 1280x800: 1,000 and 10,000 documents with two links each, served by the
// scripted loopback server and loaded through the real AppModel. For each size it prints
//   (a) the decoding of the reply (JSON parse and records), timed apart on the same bytes;
//   (b) from the reply's arrival (the network manager's finished signal) to the list
//       painted with the new documents;
//   (c) one search keystroke that narrows the list to a few rows, and the backspace that
//       widens it back to all, each from the key press to the list painted (median);
//   (d) the peak memory growth of the process from the empty window to the end (the
//       loopback server runs in the process and holds one copy of the reply's body; the
//       reply is sent uncompressed).
// Then, at 10,000, (e) the resident memory after the first and after the last of 21 loads
// forced through the window's refresh action ("Actualiser"), each reply differing from the
// one before in one document's views, so that every load replaces the list.
// Then each number against its goal at 10,000: (a) at most 16 ms; (b) at most 2 x (a);
// (c) each keystroke within 8 ms (half a frame) and no worse than linear from 1,000 to
// 10,000 (time ratio at most 10); (d) at most 40 MiB; (e) the last within 20 MiB of the
// first. Exits 0 whatever the numbers.
//
// Usage: BenchLibrary [rounds] (default 5 keystroke pairs). Each size runs in a fresh
// process (the program starts itself with --documents N) so that peak memory is its own;
// the decoding's own peak (--decode N) and the reloads (--reloads N) are measured apart the
// same way.

#include "AwaitTask.h"
#include "FakeHttpServer.h"
#include "FakeSecretStore.h"

#include "core/APIClient.h"
#include "core/DocumentItem.h"
#include "core/Json.h"
#include "core/SessionStore.h"
#include "core/UrlSession.h"
#include "library/DocumentListView.h"
#include "library/LibraryView.h"
#include "model/AppModel.h"
#include "platform/BoottimeClock.h"
#include "platform/Clipboard.h"

#include "ProcessStatus.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Documents whose name holds a "q", whatever the size: what the narrowing keystroke finds.
constexpr int narrowMatches = 5;

double millisecondsBetween(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

class MemoryClipboard : public Clipboard {
public:
    void clear() override {}
    void setText(const QString&) override {}
};

// The reply of GET /api/documents: count documents with two links each. No name or
// recipient holds a "q" except narrowMatches names spread over the list; one document in
// seven has a name long enough to take two lines. The first document's first link has
// version more views than in version 0.
QByteArray documentList(int count, int version = 0) {
    static const char* const kinds[] = {"Facture", "Contrat", "Devis", "Avenant",
                                        "Bon de commande"};
    static const char* const people[] = {"Alice Martin",  "Bernard Petit", "Camille Durand",
                                         "Dupont & Fils", "Élodie Roux",   "Hugo Bernard"};
    const int stride = std::max(1, count / narrowMatches);
    QByteArray json = "[";
    for (int index = 0; index < count; ++index) {
        QByteArray name = QByteArray(kinds[index % 5]) + ' ' + QByteArray::number(index + 1);
        if (index % stride == stride / 2 && index / stride < narrowMatches)
            name += " quittance";
        if (index % 7 == 3)
            name += " de la direction financière et des ressources humaines, version révisée";
        name += ".pdf";
        if (index > 0)
            json += ',';
        json += R"({"id":"doc-)" + QByteArray::number(index) + R"(","name":")" + name +
                R"(","pageCount":)" + QByteArray::number(1 + index % 40) + R"(,"status":")" +
                (index % 9 == 4 ? "destroyed" : "active") +
                R"(","createdAt":"2025-03-01T10:20:30.123Z","shares":[)";
        for (int link = 0; link < 2; ++link) {
            if (link > 0)
                json += ',';
            json += R"({"token":"tok-)" + QByteArray::number(index) + '-' +
                    QByteArray::number(link) + R"(","watermarkText":")" +
                    people[(index + link) % 6] + R"(","viewCount":)" +
                    QByteArray::number((index * 7 + link) % 50 + (index + link == 0 ? version : 0)) +
                    R"(,"maxViews":10,"isRevoked":)" +
                    (link == 0 && index % 5 == 0 ? "true" : "false") +
                    R"(,"expiresAt":"2030-01-01T00:00:00Z","createdAt":"2025-03-02T08:00:00Z"})";
        }
        json += "]}";
    }
    return json + "]";
}

// Runs the event loop until the list's viewport has been painted since it was armed, and
// returns when that paint is over.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget* viewport) { viewport->installEventFilter(this); }

    void arm() { m_painted = false; }

    bool waitForPaint(std::chrono::milliseconds limit = std::chrono::seconds(120)) {
        if (!m_painted) {
            QTimer::singleShot(limit, &m_loop, &QEventLoop::quit);
            m_loop.exec();
        }
        return m_painted;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !m_painted) {
            m_painted = true;
            // The loop ends once this paint is over.
            QMetaObject::invokeMethod(&m_loop, &QEventLoop::quit, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QEventLoop m_loop;
    // Nothing counts before the first arming.
    bool m_painted = true;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values.at(values.size() / 2);
}

struct Numbers {
    double decode = 0;
    double shown = 0;
    double narrow = 0;
    double widen = 0;
    long peakGrowthKiB = 0;
    int narrowRows = 0;
    int allRows = 0;
    // The parts of shown: the reply read and decoded on the main thread, the library's
    // update, the layout and paint.
    double shownDecode = 0;
    double shownList = 0;
    double shownPaint = 0;
    qint64 bodyBytes = 0;
};

// The library window shown at 1280x800 on an empty list, signed in against the scripted
// loopback server, with the stamps around the library's own work on a new list.
struct Window {
    QTemporaryDir dir;
    FakeHttpServer server;
    FakeSecretStore secrets;
    SessionStore store{secrets, [] { return QStringLiteral("group.app.quorvelle.bench"); },
                       dir.filePath(QStringLiteral("containers"))};
    BoottimeClock clock;
    MemoryClipboard clipboard;
    std::optional<AppModel> model;
    std::optional<LibraryView> view;
    std::optional<Clock::time_point> decoded, listed;

    // False when the window did not come up. With a base address, served from there (which
    // must answer the first list with an empty one) rather than from server.
    bool open(const QUrl& base = QUrl()) {
        store.save(Session{.token = QStringLiteral("tok-bench"),
                           .user = UserInfo{.id = QStringLiteral("u1"),
                                            .email = QStringLiteral("marie@exemple.fr"),
                                            .name = QStringLiteral("Marie"),
                                            .plan = std::nullopt}});
        APIClient::urlSession().setConnectivity(nullptr);
        model.emplace(store, base.isEmpty() ? server.baseUrl() : base, clock);
        // Connected before and after the library's connection, these run first and last.
        QObject::connect(&*model, &AppModel::documentsChanged, &*model,
                         [this] { decoded = Clock::now(); });
        // The window comes up empty: its own load on appearance gets an empty list.
        server.enqueueJson(200, "[]");
        view.emplace(*model, clipboard, LibraryHooks{});
        view->resize(1280, 800);
        view->show();
        const bool firstLoaded =
            base.isEmpty() ? server.waitForRequests(1)
                           : QTest::qWaitFor([this] { return !model->isLoading(); }, 10000);
        if (!QTest::qWaitForWindowExposed(&*view) || !firstLoaded) {
            std::fprintf(stderr, "the window did not come up\n");
            return false;
        }
        QTest::qWait(200);
        QObject::connect(&*model, &AppModel::documentsChanged, &*model,
                         [this] { listed = Clock::now(); });
        return true;
    }
};

// One size in this process; prints one line of numbers for the parent.
int runSize(int count, int rounds) {
    Window window;
    if (!window.open())
        return 1;
    FakeHttpServer& server = window.server;
    AppModel& model = *window.model;
    LibraryView& view = *window.view;
    std::optional<Clock::time_point>& decoded = window.decoded;
    std::optional<Clock::time_point>& listed = window.listed;
    QAbstractItemView* list = view.documentList()->list();
    PaintWatch watch(list->viewport());

    const QByteArray body = documentList(count);
    Numbers numbers;
    // Sent as it is, in pieces: the server compresses nothing, so that the memory measured
    // is the client's (plus the server's one copy of the body).
    FakeResponse reply = FakeResponse::json(200, body);
    reply.pieces = 4;
    server.enqueue(reply);
    const long baseline = processStatusKiB("VmRSS:");

    std::optional<Clock::time_point> arrived;
    QObject::connect(&APIClient::urlSession().manager(), &QNetworkAccessManager::finished, &view,
                     [&arrived] {
                         if (!arrived)
                             arrived = Clock::now();
                     });
    // Only a paint after the list has changed counts.
    QObject::connect(&model, &AppModel::documentsChanged, &watch, [&watch] { watch.arm(); });
    QCoro::Task<void> load = model.loadDocuments(true);
    while (model.documents().size() != count || !watch.waitForPaint())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    const Clock::time_point painted = Clock::now();
    numbers.shown = millisecondsBetween(*arrived, painted);
    numbers.shownDecode = millisecondsBetween(*arrived, *decoded);
    numbers.shownList = millisecondsBetween(*decoded, *listed);
    numbers.shownPaint = millisecondsBetween(*listed, painted);
    awaitTask(std::move(load));
    numbers.allRows = list->model()->rowCount();

    QLineEdit* search = view.searchField();
    search->setFocus();
    std::vector<double> narrow, widen;
    for (int round = 0; round < rounds; ++round) {
        watch.arm();
        Clock::time_point start = Clock::now();
        QTest::keyClick(search, Qt::Key_Q);
        watch.waitForPaint();
        narrow.push_back(millisecondsBetween(start, Clock::now()));
        numbers.narrowRows = list->model()->rowCount();

        watch.arm();
        start = Clock::now();
        QTest::keyClick(search, Qt::Key_Backspace);
        watch.waitForPaint();
        widen.push_back(millisecondsBetween(start, Clock::now()));
        QTest::qWait(20);
    }
    numbers.narrow = median(narrow);
    numbers.widen = median(widen);
    numbers.peakGrowthKiB = processStatusKiB("VmHWM:") - baseline;

    // The decoding alone, on the same bytes, once the peak has been read.
    const Clock::time_point start = Clock::now();
    const QList<DocumentItem> records =
        Json::decode<QList<DocumentItem>>(body);
    numbers.decode = millisecondsBetween(start, Clock::now());
    if (records.size() != count)
        return 1;

    std::printf("%d %.3f %.3f %.3f %.3f %ld %d %d %.3f %.3f %.3f %lld\n", count, numbers.decode,
                numbers.shown, numbers.narrow, numbers.widen, numbers.peakGrowthKiB,
                numbers.narrowRows, numbers.allRows, numbers.shownDecode, numbers.shownList,
                numbers.shownPaint, static_cast<long long>(body.size()));
    return 0;
}

// Serves count documents from this process until it is ended: an empty list first (the
// window's load on appearance), then documentList(count, version) for versions 0, 1, ...
// Prints the address it listens on.
int runServer(int count) {
    FakeHttpServer server;
    auto served = std::make_shared<std::atomic<int>>(0);
    server.setHandler([count, served](const RecordedRequest&) {
        const int request = (*served)++;
        FakeResponse reply = FakeResponse::json(
            200, request == 0 ? QByteArray("[]") : documentList(count, request - 1));
        // As the sizes' runs send it: uncompressed, in pieces.
        reply.pieces = 4;
        return reply;
    });
    std::printf("%s\n", server.baseUrl().toString().toUtf8().constData());
    std::fflush(stdout);
    return QCoreApplication::exec();
}

// Loads count documents reloads + 1 times through the window's refresh action, in this
// process, from a server in another one (its memory is not the client's): prints the
// resident memory in KiB after the first load and after the last.
int runReloads(const QString& self, int count, int reloads) {
    QProcess serverProcess;
    serverProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    serverProcess.start(self, {QStringLiteral("--serve"), QString::number(count)});
    if (!serverProcess.waitForReadyRead(30'000))
        return 1;
    const QUrl base(QString::fromUtf8(serverProcess.readLine().trimmed()));
    Window window;
    if (!window.open(base))
        return 1;
    AppModel& model = *window.model;
    long first = 0;
    for (int version = 0; version <= reloads; ++version) {
        if (!window.view->refreshAction()->isEnabled())
            return 1;
        window.view->refreshAction()->trigger();
        while (model.isLoading())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (model.documents().size() != count)
            return 1;
        // The list painted, the search texts folded and the memory settled, as a person would
        // find them.
        QTest::qWait(400);
        if (version == 0)
            first = processStatusKiB("VmRSS:");
    }
    std::printf("%ld %ld\n", first, processStatusKiB("VmRSS:"));
    serverProcess.kill();
    serverProcess.waitForFinished();
    return 0;
}

// The decoding alone in this process: prints its peak memory growth in KiB.
int runDecode(int count) {
    const QByteArray body = documentList(count);
    const long baseline = processStatusKiB("VmRSS:");
    const QList<DocumentItem> records =
        Json::decode<QList<DocumentItem>>(body);
    std::printf("%ld\n", processStatusKiB("VmHWM:") - baseline);
    return records.size() == count ? 0 : 1;
}

std::optional<long> measureDecodePeak(const QString& self, int count) {
    QProcess child;
    child.start(self, {QStringLiteral("--decode"), QString::number(count)});
    if (!child.waitForFinished(600'000) || child.exitCode() != 0)
        return std::nullopt;
    return child.readAllStandardOutput().trimmed().toLong();
}

// The resident memory in KiB after the first forced load and after the last.
std::optional<std::pair<long, long>> measureReloads(const QString& self, int count,
                                                    int reloads) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(self, {QStringLiteral("--reloads"), QString::number(count),
                       QString::number(reloads)});
    if (!child.waitForFinished(600'000) || child.exitCode() != 0)
        return std::nullopt;
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    if (fields.size() != 2)
        return std::nullopt;
    return std::pair{fields.at(0).toLong(), fields.at(1).toLong()};
}

std::optional<Numbers> measure(const QString& self, int count, int rounds) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(self,
                {QStringLiteral("--documents"), QString::number(count), QString::number(rounds)});
    if (!child.waitForFinished(600'000) || child.exitCode() != 0)
        return std::nullopt;
    const QList<QByteArray> fields =
        child.readAllStandardOutput().trimmed().split('\n').last().split(' ');
    if (fields.size() != 12)
        return std::nullopt;
    return Numbers{.decode = fields.at(1).toDouble(),
                   .shown = fields.at(2).toDouble(),
                   .narrow = fields.at(3).toDouble(),
                   .widen = fields.at(4).toDouble(),
                   .peakGrowthKiB = fields.at(5).toLong(),
                   .narrowRows = fields.at(6).toInt(),
                   .allRows = fields.at(7).toInt(),
                   .shownDecode = fields.at(8).toDouble(),
                   .shownList = fields.at(9).toDouble(),
                   .shownPaint = fields.at(10).toDouble(),
                   .bodyBytes = fields.at(11).toLongLong()};
}

const char* verdict(bool met) {
    return met ? "met" : "NOT met";
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--documents") == 0) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication application(argc, argv);
        return runSize(std::atoi(argv[2]), argc >= 4 ? std::max(1, std::atoi(argv[3])) : 5);
    }
    if (argc >= 4 && std::strcmp(argv[1], "--reloads") == 0) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication application(argc, argv);
        return runReloads(QCoreApplication::applicationFilePath(), std::atoi(argv[2]),
                          std::atoi(argv[3]));
    }
    if (argc >= 3 && std::strcmp(argv[1], "--serve") == 0) {
        QCoreApplication application(argc, argv);
        return runServer(std::atoi(argv[2]));
    }
    if (argc >= 3 && std::strcmp(argv[1], "--decode") == 0)
        return runDecode(std::atoi(argv[2]));
    QCoreApplication application(argc, argv);
    const int rounds = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 5;
    const QString self = QCoreApplication::applicationFilePath();

    std::printf("library window 1280x800 (offscreen), two links per document, median of %d "
                "keystroke pairs\n",
                rounds);
    std::printf("%9s %12s %14s %12s %12s %14s\n", "documents", "(a) decode", "(b) to painted",
                "(c) narrow", "(c) widen", "(d) peak MiB");
    std::optional<Numbers> small, large;
    for (const int count : {1000, 10000}) {
        const std::optional<Numbers> numbers = measure(self, count, rounds);
        if (!numbers) {
            std::fprintf(stderr, "the run with %d documents failed\n", count);
            return 1;
        }
        std::printf("%9d %9.1f ms %11.1f ms %9.1f ms %9.1f ms %14.1f\n", count, numbers->decode,
                    numbers->shown, numbers->narrow, numbers->widen,
                    numbers->peakGrowthKiB / 1024.0);
        std::printf(
            "          (b) = reply read and decoded %.1f ms + library updated %.1f ms + laid out "
            "and painted %.1f ms; (c) narrowed to %d of %d rows; body %.1f MiB\n",
            numbers->shownDecode, numbers->shownList, numbers->shownPaint, numbers->narrowRows,
            numbers->allRows, numbers->bodyBytes / 1048576.0);
        (count == 1000 ? small : large) = numbers;
    }

    constexpr int reloads = 20;
    const std::optional<std::pair<long, long>> reloaded = measureReloads(self, 10000, reloads);
    if (reloaded)
        std::printf("(e) resident memory with 10000 documents: %.1f MiB after the first load, "
                    "%.1f MiB after %d forced reloads more\n",
                    reloaded->first / 1024.0, reloaded->second / 1024.0, reloads);
    else
        std::fprintf(stderr, "the reloads failed\n");

    std::printf("goals at 10,000:\n");
    std::printf("  (a) decode                %6.1f  goal <= 16 ms  %s\n", large->decode,
                verdict(large->decode <= 16));
    const double shownRatio = large->shown / large->decode;
    std::printf("  (b) / (a)                 %6.2f  goal <= 2      %s\n", shownRatio,
                verdict(shownRatio <= 2));
    std::printf("  (c) narrowing keystroke   %6.1f  goal <= 8 ms   %s\n", large->narrow,
                verdict(large->narrow <= 8));
    std::printf("  (c) widening keystroke    %6.1f  goal <= 8 ms   %s\n", large->widen,
                verdict(large->widen <= 8));
    const double narrowGrowth = large->narrow / std::max(small->narrow, 0.001);
    const double widenGrowth = large->widen / std::max(small->widen, 0.001);
    std::printf("  (c) narrow 10,000 / 1,000 %6.2f  goal <= 10     %s\n", narrowGrowth,
                verdict(narrowGrowth <= 10));
    std::printf("  (c) widen 10,000 / 1,000  %6.2f  goal <= 10     %s\n", widenGrowth,
                verdict(widenGrowth <= 10));
    const double peak = large->peakGrowthKiB / 1024.0;
    std::printf("  (d) peak growth           %6.1f  goal <= 40 MiB %s\n", peak,
                verdict(peak <= 40));
    if (const std::optional<long> decodePeak = measureDecodePeak(self, 10000))
        std::printf("      of which the decoding alone reaches %.1f MiB (JSON parse and records, "
                    "in a process of its own)\n",
                    *decodePeak / 1024.0);
    if (reloaded) {
        const double growth = (reloaded->second - reloaded->first) / 1024.0;
        std::printf("  (e) growth over reloads   %6.1f  goal <= 20 MiB %s\n", growth,
                    verdict(growth <= 20));
    }
    return 0;
}
