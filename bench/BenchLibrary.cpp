// The library window with a large document list, on the offscreen platform with the
// window shown at 1280x800: 1,000 and 10,000 documents with two links each, served by the
// scripted loopback server from a process of its own and loaded through the real AppModel.
// Each run is a fresh process that loads no list before the one measured, its threads
// started as the application starts them. A run measures
//   (a) the first list: the window comes up and asks for the list, whose reply the server
//       holds until the window has been painted empty; from the reply's arrival (the network
//       manager's finished signal) to the list painted, with its parts: the reply read and
//       decoded, the library updated, the list laid out and painted;
//   (b) 20 reloads forced through the window's refresh action ("Actualiser"), each once the
//       one before has settled as a person would find it (its list painted, the memory of
//       the list before given back), each reply differing from the one before in one
//       document's views so that every load replaces the list: the same times;
//   (c) one search keystroke that narrows the list to a few rows, and the backspace that
//       widens it back to all, each from the key press to the list painted (median);
//   (d) the peak memory growth of the process from the window painted empty to the end of
//       the keystrokes;
//   (e) the resident memory after the first list and after the last reload;
// and, held against no goal, the decoding of the same bytes again on the main thread once
// all that has run (warm: its threads, memory and caches in use).
// Then the medians over the runs against the goals at 10,000: (a) and (b) each at most
// 100 ms; (c) each keystroke within 8 ms (half a frame) and no worse than linear from 1,000
// to 10,000 (time ratio at most 10); (d) at most 40 MiB; (e) the last within 20 MiB of the
// first. Exits 0 whatever the numbers.
//
// Usage: BenchLibrary [runs] (default 3 fresh processes per size). A run starts the program
// again with --documents N, which starts it once more with --serve N for the server; the
// decoding's own peak (--decode N) is measured apart the same way.

#include "AwaitTask.h"
#include "FakeHttpServer.h"
#include "FakeSecretStore.h"

#include "core/APIClient.h"
#include "core/DecodingThread.h"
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
#include <QListView>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Documents whose name holds a "q", whatever the size: what the narrowing keystroke finds.
constexpr int narrowMatches = 5;

// Reloads per run, and how long a load is left to settle before the next step: its list
// painted, the search texts folded and the memory of the list before given back.
constexpr int reloadsPerRun = 20;
constexpr std::chrono::milliseconds settleTime(400);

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
            json +=
                R"({"token":"tok-)" + QByteArray::number(index) + '-' + QByteArray::number(link) +
                R"(","watermarkText":")" + people[(index + link) % 6] + R"(","viewCount":)" +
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

// One list, from the reply's arrival: to the records handed to the model (read and
// decoded), to the library's update done, to the list painted.
struct LoadTimes {
    double decoded = 0;
    double listed = 0;
    double painted = 0;
};

// What one run prints for the parent, one fact per line.
struct RunNumbers {
    LoadTimes first;
    std::vector<LoadTimes> reloads;
    double narrow = 0;
    double widen = 0;
    int narrowRows = 0;
    int allRows = 0;
    long peakGrowthKiB = 0;
    long firstKiB = 0;
    long lastKiB = 0;
    double warmDecode = 0;
    qint64 bodyBytes = 0;
};

// The server of a run, in a process of its own so that its memory is not the client's.
// Serves count documents until it is ended: documentList(count, version) for versions
// 0, 1, ..., the first reply held until a line comes on its standard input. Prints the
// address it listens on.
int runServer(int count) {
    FakeHttpServer server;
    auto released = std::make_shared<std::atomic_bool>(false);
    auto served = std::make_shared<std::atomic<int>>(0);
    server.setHandler([count, served, released](const RecordedRequest&) {
        const int request = (*served)++;
        FakeResponse reply = FakeResponse::json(200, documentList(count, request));
        // Uncompressed, in pieces, as a server streams it.
        reply.pieces = 4;
        if (request == 0)
            reply.heldUntil = released;
        return reply;
    });
    QFile input;
    input.open(stdin, QIODevice::ReadOnly);
    QSocketNotifier release(input.handle(), QSocketNotifier::Read);
    QObject::connect(&release, &QSocketNotifier::activated, &release, [&] {
        input.readLine();
        released->store(true);
        release.setEnabled(false);
    });
    std::printf("%s\n", server.baseUrl().toString().toUtf8().constData());
    std::fflush(stdout);
    return QCoreApplication::exec();
}

// The library window shown at 1280x800, signed in against the run's server, with the
// stamps around the library's own work on a new list.
struct Window {
    QTemporaryDir dir;
    FakeSecretStore secrets;
    SessionStore store{secrets, [] { return QStringLiteral("group.app.quorvelle.bench"); },
                       dir.filePath(QStringLiteral("containers"))};
    BoottimeClock clock;
    MemoryClipboard clipboard;
    std::optional<AppModel> model;
    std::optional<LibraryView> view;
    std::optional<Clock::time_point> arrived, decoded, listed;

    // False when the window did not come up. Its load on appearance is left waiting for its
    // reply.
    bool open(const QUrl& base) {
        store.save(Session{.token = QStringLiteral("tok-bench"),
                           .user = UserInfo{.id = QStringLiteral("u1"),
                                            .email = QStringLiteral("marie@exemple.fr"),
                                            .name = QStringLiteral("Marie"),
                                            .plan = std::nullopt}});
        APIClient::urlSession().setConnectivity(nullptr);
        model.emplace(store, base, clock);
        QObject::connect(&APIClient::urlSession().manager(), &QNetworkAccessManager::finished,
                         &*model, [this] {
                             if (!arrived)
                                 arrived = Clock::now();
                         });
        // Connected before and after the library's connection, these run first and last.
        QObject::connect(&*model, &AppModel::documentsChanged, &*model,
                         [this] { decoded = Clock::now(); });
        view.emplace(*model, clipboard, LibraryHooks{});
        QObject::connect(&*model, &AppModel::documentsChanged, &*model,
                         [this] { listed = Clock::now(); });
        // As the application's main window: its smallest size is set before it is shown, so
        // that the layout never changes it on the shown window.
        view->setMinimumSize(820, 500);
        view->resize(1280, 800);
        view->show();
        if (!QTest::qWaitForWindowExposed(&*view) || !model->isLoading()) {
            std::fprintf(stderr, "the window did not come up\n");
            return false;
        }
        QTest::qWait(200);
        return true;
    }

    // Starts a load with start and runs until its list has been painted: its times.
    std::optional<LoadTimes> load(PaintWatch& watch, const std::function<void()>& start) {
        arrived.reset();
        decoded.reset();
        listed.reset();
        bool changed = false;
        const QMetaObject::Connection connection =
            QObject::connect(&*model, &AppModel::documentsChanged, &*model, [&] {
                changed = true;
                // Only a paint after the list has changed counts.
                watch.arm();
            });
        start();
        while (!changed || !watch.waitForPaint())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        const Clock::time_point painted = Clock::now();
        QObject::disconnect(connection);
        while (model->isLoading())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (!arrived || !decoded || !listed)
            return std::nullopt;
        return LoadTimes{.decoded = millisecondsBetween(*arrived, *decoded),
                         .listed = millisecondsBetween(*arrived, *listed),
                         .painted = millisecondsBetween(*arrived, painted)};
    }
};

void printLoad(const char* what, const LoadTimes& times) {
    std::printf("%s %.3f %.3f %.3f\n", what, times.decoded, times.listed, times.painted);
}

// One run of count documents in this process; prints its numbers for the parent.
int runDocuments(const QString& self, int count) {
    QProcess serverProcess;
    serverProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    serverProcess.start(self, {QStringLiteral("--serve"), QString::number(count)});
    if (!serverProcess.waitForReadyRead(60'000))
        return 1;
    const QUrl base(QString::fromUtf8(serverProcess.readLine().trimmed()));
    const auto endServer = qScopeGuard([&serverProcess] {
        serverProcess.kill();
        serverProcess.waitForFinished();
    });

    Window window;
    if (!window.open(base))
        return 1;
    AppModel& model = *window.model;
    LibraryView& view = *window.view;
    QAbstractItemView* list = view.documentList()->list();
    PaintWatch watch(list->viewport());
    RunNumbers numbers;

    const long baseline = processStatusKiB("VmRSS:");
    const std::optional<LoadTimes> first =
        window.load(watch, [&serverProcess] { serverProcess.write("\n"); });
    if (!first || model.documents().size() != count)
        return 1;
    printLoad("first", *first);
    QTest::qWait(settleTime.count());
    numbers.firstKiB = processStatusKiB("VmRSS:");
    numbers.allRows = list->model()->rowCount();

    QLineEdit* search = view.searchField();
    search->setFocus();
    std::vector<double> narrow, widen;
    for (int round = 0; round < 5; ++round) {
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
    std::printf("keys %.3f %.3f %d %d\n", median(narrow), median(widen), numbers.narrowRows,
                numbers.allRows);
    numbers.peakGrowthKiB = processStatusKiB("VmHWM:") - baseline;

    for (int reload = 1; reload <= reloadsPerRun; ++reload) {
        QTest::qWait(settleTime.count());
        if (!view.refreshAction()->isEnabled())
            return 1;
        const std::optional<LoadTimes> times =
            window.load(watch, [&view] { view.refreshAction()->trigger(); });
        if (!times || model.documents().size() != count)
            return 1;
        printLoad("reload", *times);
    }
    QTest::qWait(settleTime.count());
    numbers.lastKiB = processStatusKiB("VmRSS:");
    std::printf("memory %ld %ld %ld\n", numbers.peakGrowthKiB, numbers.firstKiB, numbers.lastKiB);

    // The same bytes again, on this thread, with everything warm.
    const QByteArray body = documentList(count, reloadsPerRun);
    const Clock::time_point start = Clock::now();
    const QList<DocumentItem> records = Json::decode<QList<DocumentItem>>(body);
    numbers.warmDecode = millisecondsBetween(start, Clock::now());
    if (records.size() != count)
        return 1;
    std::printf("warm %.3f %lld\n", numbers.warmDecode, static_cast<long long>(body.size()));
    return 0;
}

// The decoding alone in this process: prints its peak memory growth in KiB.
int runDecode(int count) {
    const QByteArray body = documentList(count);
    const long baseline = processStatusKiB("VmRSS:");
    const QList<DocumentItem> records = Json::decode<QList<DocumentItem>>(body);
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

LoadTimes loadFrom(const QList<QByteArray>& fields) {
    return LoadTimes{.decoded = fields.value(1).toDouble(),
                     .listed = fields.value(2).toDouble(),
                     .painted = fields.value(3).toDouble()};
}

std::optional<RunNumbers> measureRun(const QString& self, int count) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(self, {QStringLiteral("--documents"), QString::number(count)});
    if (!child.waitForFinished(600'000) || child.exitCode() != 0)
        return std::nullopt;
    RunNumbers numbers;
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(' ');
        const QByteArray& what = fields.at(0);
        if (what == "first" && fields.size() == 4) {
            numbers.first = loadFrom(fields);
        } else if (what == "reload" && fields.size() == 4) {
            numbers.reloads.push_back(loadFrom(fields));
        } else if (what == "keys" && fields.size() == 5) {
            numbers.narrow = fields.at(1).toDouble();
            numbers.widen = fields.at(2).toDouble();
            numbers.narrowRows = fields.at(3).toInt();
            numbers.allRows = fields.at(4).toInt();
        } else if (what == "memory" && fields.size() == 4) {
            numbers.peakGrowthKiB = fields.at(1).toLong();
            numbers.firstKiB = fields.at(2).toLong();
            numbers.lastKiB = fields.at(3).toLong();
        } else if (what == "warm" && fields.size() == 3) {
            numbers.warmDecode = fields.at(1).toDouble();
            numbers.bodyBytes = fields.at(2).toLongLong();
        }
    }
    if (numbers.reloads.size() != std::size_t(reloadsPerRun) || numbers.bodyBytes == 0)
        return std::nullopt;
    return numbers;
}

// The median and the range of some values.
struct Spread {
    double median = 0;
    double low = 0;
    double high = 0;
};

template <typename Of> Spread spread(const std::vector<RunNumbers>& runs, Of of) {
    std::vector<double> values;
    for (const RunNumbers& run : runs)
        of(run, values);
    if (values.empty())
        return {};
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return Spread{.median = median(values), .low = *low, .high = *high};
}

// What the parent reports of one size: the medians and ranges over its runs.
struct SizeReport {
    Spread first, firstDecoded, firstListed;
    Spread reload, reloadDecoded, reloadListed;
    Spread narrow, widen, peakMiB, firstMiB, growthMiB, warmDecode;
    int narrowRows = 0;
    int allRows = 0;
    qint64 bodyBytes = 0;
};

SizeReport report(const std::vector<RunNumbers>& runs) {
    const auto firstOf = [](double LoadTimes::*part) {
        return [part](const RunNumbers& run, std::vector<double>& values) {
            values.push_back(run.first.*part);
        };
    };
    const auto reloadOf = [](double LoadTimes::*part) {
        return [part](const RunNumbers& run, std::vector<double>& values) {
            for (const LoadTimes& times : run.reloads)
                values.push_back(times.*part);
        };
    };
    const auto of = [](auto value) {
        return [value](const RunNumbers& run, std::vector<double>& values) {
            values.push_back(value(run));
        };
    };
    return SizeReport{
        .first = spread(runs, firstOf(&LoadTimes::painted)),
        .firstDecoded = spread(runs, firstOf(&LoadTimes::decoded)),
        .firstListed = spread(runs, firstOf(&LoadTimes::listed)),
        .reload = spread(runs, reloadOf(&LoadTimes::painted)),
        .reloadDecoded = spread(runs, reloadOf(&LoadTimes::decoded)),
        .reloadListed = spread(runs, reloadOf(&LoadTimes::listed)),
        .narrow = spread(runs, of([](const RunNumbers& run) { return run.narrow; })),
        .widen = spread(runs, of([](const RunNumbers& run) { return run.widen; })),
        .peakMiB =
            spread(runs, of([](const RunNumbers& run) { return run.peakGrowthKiB / 1024.0; })),
        .firstMiB = spread(runs, of([](const RunNumbers& run) { return run.firstKiB / 1024.0; })),
        .growthMiB = spread(
            runs, of([](const RunNumbers& run) { return (run.lastKiB - run.firstKiB) / 1024.0; })),
        .warmDecode = spread(runs, of([](const RunNumbers& run) { return run.warmDecode; })),
        .narrowRows = runs.front().narrowRows,
        .allRows = runs.front().allRows,
        .bodyBytes = runs.front().bodyBytes,
    };
}

void printSpread(const char* what, const Spread& value, const char* unit) {
    std::printf("  %-42s %7.1f %-3s [%.1f - %.1f]\n", what, value.median, unit, value.low,
                value.high);
}

const char* verdict(bool met) {
    return met ? "met" : "NOT met";
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--documents") == 0) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication application(argc, argv);
        // As the application starts.
        DecodingThread::start();
        return runDocuments(QCoreApplication::applicationFilePath(), std::atoi(argv[2]));
    }
    if (argc >= 3 && std::strcmp(argv[1], "--serve") == 0) {
        QCoreApplication application(argc, argv);
        return runServer(std::atoi(argv[2]));
    }
    if (argc >= 3 && std::strcmp(argv[1], "--decode") == 0)
        return runDecode(std::atoi(argv[2]));
    QCoreApplication application(argc, argv);
    const int runs = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 3;
    const QString self = QCoreApplication::applicationFilePath();

    std::printf("library window 1280x800 (offscreen), two links per document; %d fresh "
                "processes per size, each: the first list, 5 search keystroke pairs, %d "
                "reloads; median [range]\n",
                runs, reloadsPerRun);
    std::optional<SizeReport> small, large;
    for (const int count : {1000, 10000}) {
        std::vector<RunNumbers> done;
        for (int run = 0; run < runs; ++run) {
            const std::optional<RunNumbers> numbers = measureRun(self, count);
            if (!numbers) {
                std::fprintf(stderr, "a run with %d documents failed\n", count);
                return 1;
            }
            done.push_back(*numbers);
        }
        const SizeReport size = report(done);
        std::printf("%d documents (body %.1f MiB):\n", count, size.bodyBytes / 1048576.0);
        printSpread("(a) first list, reply to painted", size.first, "ms");
        printSpread("    reply read and decoded", size.firstDecoded, "ms");
        printSpread("    library updated (from the reply)", size.firstListed, "ms");
        printSpread("(b) reload, reply to painted", size.reload, "ms");
        printSpread("    reply read and decoded", size.reloadDecoded, "ms");
        printSpread("    library updated (from the reply)", size.reloadListed, "ms");
        printSpread("(c) narrowing keystroke", size.narrow, "ms");
        printSpread("(c) widening keystroke", size.widen, "ms");
        std::printf("      narrowed to %d of %d rows\n", size.narrowRows, size.allRows);
        printSpread("(d) peak memory growth", size.peakMiB, "MiB");
        printSpread("(e) resident after the first list", size.firstMiB, "MiB");
        printSpread("(e) growth after the reloads", size.growthMiB, "MiB");
        printSpread("extra, no goal: warm decode of the same bytes", size.warmDecode, "ms");
        (count == 1000 ? small : large) = size;
    }

    std::printf("goals at 10,000 (medians; on a quiet machine):\n");
    std::printf("  (a) first list painted     %6.1f  goal <= 100 ms %s\n", large->first.median,
                verdict(large->first.median <= 100));
    std::printf("  (b) reload painted         %6.1f  goal <= 100 ms %s\n", large->reload.median,
                verdict(large->reload.median <= 100));
    std::printf("  (c) narrowing keystroke    %6.1f  goal <= 8 ms   %s\n", large->narrow.median,
                verdict(large->narrow.median <= 8));
    std::printf("  (c) widening keystroke     %6.1f  goal <= 8 ms   %s\n", large->widen.median,
                verdict(large->widen.median <= 8));
    const double narrowGrowth = large->narrow.median / std::max(small->narrow.median, 0.001);
    const double widenGrowth = large->widen.median / std::max(small->widen.median, 0.001);
    std::printf("  (c) narrow 10,000 / 1,000  %6.2f  goal <= 10     %s\n", narrowGrowth,
                verdict(narrowGrowth <= 10));
    std::printf("  (c) widen 10,000 / 1,000   %6.2f  goal <= 10     %s\n", widenGrowth,
                verdict(widenGrowth <= 10));
    std::printf("  (d) peak growth            %6.1f  goal <= 40 MiB %s\n", large->peakMiB.median,
                verdict(large->peakMiB.median <= 40));
    if (const std::optional<long> decodePeak = measureDecodePeak(self, 10000))
        std::printf("      of which the decoding alone reaches %.1f MiB (JSON parse and records, "
                    "in a process of its own)\n",
                    *decodePeak / 1024.0);
    std::printf("  (e) growth over reloads    %6.1f  goal <= 20 MiB %s\n", large->growthMiB.median,
                verdict(large->growthMiB.median <= 20));
    return 0;
}
