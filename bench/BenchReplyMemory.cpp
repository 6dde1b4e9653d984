// Peak memory of reading hostile replies at the reply body cap (32 MiB): for each filler
// (empty objects, empty arrays, empty strings, numbers, one long string) a reply made
// almost wholly of it, read by
//   - the list reader (GET "/api/documents"): [[filler,filler,...]]
//   - the single-value reader (the finalize reply): {"id":"x","name":"n","pageCount":1,
//     "pad":[filler,...]}
//   - the error-body reader (any status but 2xx): {"error":"x","pad":[filler,...]}
// Each read runs in a process of its own (the program starts itself with --read) so that
// the peak is its own: the growth of the peak resident size from just before the read,
// the reply already in memory.
// The records that these replies make are a few bytes, so the goal is the bound itself:
// at most 4 x the reply's size. Exits 0 whatever the numbers.
//
// Usage: BenchReplyMemory

#include "core/APIClientDetail.h"
#include "core/DocumentItem.h"
#include "core/Json.h"
#include "core/ServiceReplies.h"
#include "core/UrlSession.h"

#include "ProcessStatus.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <cstdio>
#include <cstring>
#include <optional>

namespace {

const char* const fillers[] = {"objects", "arrays", "strings", "numbers", "long string"};
const char* const readers[] = {"list", "single", "error body"};

// head + [filler,filler,...] + tail, the whole just under the cap.
QByteArray reply(int filler, const QByteArray& head, const QByteArray& tail) {
    const qsizetype room = maxReplyBodySize - head.size() - tail.size() - 2;
    QByteArray body;
    body.reserve(maxReplyBodySize);
    body += head;
    if (filler == 4) {
        body += '"' + QByteArray(room - 2, 'x') + '"';
    } else {
        static const char* const items[] = {"{}", "[]", "\"\"", "1"};
        const QByteArray item(items[filler]);
        body += '[';
        while (body.size() + item.size() + 1 + tail.size() + 1 < maxReplyBodySize) {
            if (body.back() != '[')
                body += ',';
            body += item;
        }
        body += ']';
    }
    body += tail;
    return body;
}

QByteArray replyFor(int reader, int filler) {
    switch (reader) {
    case 0:
        return reply(filler, "[", "]");
    case 1:
        return reply(filler, R"({"id":"x","name":"n","pageCount":1,"pad":)", "}");
    default:
        return reply(filler, R"({"error":"x","pad":)", "}");
    }
}

// Sets the peak resident size back to the current one, so that the peak of building the
// reply is not counted as the read's.
void resetPeak() {
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
}

// Reads the reply in this process: prints its size in bytes and the peak growth in KiB.
int runRead(int reader, int filler) {
    const QByteArray body = replyFor(reader, filler);
    resetPeak();
    const long baseline = processStatusKiB("VmRSS:");
    try {
        if (reader == 0)
            Json::decode<QList<DocumentItem>>(body);
        else if (reader == 1)
            Json::decode<FinalizedDocument>(body);
        else
            APIClientDetail::errorFromReply(body, 500);
    } catch (const DecodingError&) {
        // Refusing the reply is as good as reading it here: the peak is what counts.
    }
    std::printf("%lld %ld\n", static_cast<long long>(body.size()), processStatusKiB("VmHWM:") - baseline);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "--read") == 0)
        return runRead(std::atoi(argv[2]), std::atoi(argv[3]));
    QCoreApplication application(argc, argv);
    const QString self = QCoreApplication::applicationFilePath();

    std::printf(
        "peak memory of reading a reply at the %lld MiB cap, each in a process of its own\n",
        static_cast<long long>(maxReplyBodySize / 1048576));
    std::printf("%-12s %-12s %10s %12s %10s  %s\n", "reader", "filler", "size MiB", "peak MiB",
                "x size", "goal <= 4 x size");
    for (int reader = 0; reader < 3; ++reader) {
        for (int filler = 0; filler < 5; ++filler) {
            QProcess child;
            child.start(
                self, {QStringLiteral("--read"), QString::number(reader), QString::number(filler)});
            if (!child.waitForFinished(600'000) || child.exitCode() != 0) {
                std::printf("%-12s %-12s  the read failed\n", readers[reader], fillers[filler]);
                continue;
            }
            const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
            const double size = fields.value(0).toDouble() / 1048576.0;
            const double peak = fields.value(1).toDouble() / 1024.0;
            std::printf("%-12s %-12s %10.1f %12.1f %10.2f  %s\n", readers[reader], fillers[filler],
                        size, peak, peak / size, peak <= 4 * size ? "met" : "NOT met");
        }
    }
    return 0;
}
