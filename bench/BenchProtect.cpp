// Protecting a 50 MiB PDF end to end on loopback, against the real stand-in server started
// as a child process, measured two ways in one run:
//   client:   QuickProtectModel::protect, headless (seal, upload slot, PUT, finalize, share
//             link, link copied to an in-memory clipboard), in a fresh process whose peak
//             memory is read from /proc/self/status;
//   baseline: PDFCrypto::prepare of the same file, then the same server receiving the same
//             sealed bytes from `curl -T` on a slot of its own; the finalize and share
//             requests are also sent with curl, for a like-for-like total.
// Prints the times, the ratio client / (seal + curl PUT) (goal: at most 1.25), the ratios
// with the server's finalize (it opens and checks the 50 MiB document) and with all five
// steps counted on both sides, and the client's peak memory. Exits 0 whatever the numbers.
//
// Usage: BenchProtect [rounds] (default 3; the fastest round of each leg counts). The
// program starts itself again with --client to measure one client run.

#include "AwaitTask.h"

#include "core/APIClient.h"
#include "core/ServiceReplies.h"
#include "core/Session.h"
#include "core/SessionStore.h"
#include "platform/Clipboard.h"
#include "platform/SecretStore.h"
#include "protection/PDFCrypto.h"
#include "protection/QuickProtectModel.h"

#include "ProcessStatus.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr qint64 fileSize = PDFCrypto::largestFileSize;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The keychain in this process's memory.
class MemorySecretStore : public SecretStore {
public:
    std::optional<QByteArray> read(const Attributes& attributes) override
    {
        if (m_data && m_attributes == attributes)
            return m_data;
        return std::nullopt;
    }
    int add(const Attributes& attributes, const QByteArray& data) override
    {
        m_attributes = attributes;
        m_data = data;
        return success;
    }
    int remove(const Attributes&) override
    {
        m_data.reset();
        return success;
    }
    // One item at most: there is never another to remove.
    int removeAllBut(const Attributes&, const QString&) override { return itemNotFound; }
    QString lastAddedItem() const override { return m_data ? QStringLiteral("item") : QString(); }
    QString messageForStatus(int) const override { return {}; }
    bool lastCallTimedOut() const override { return false; }

private:
    Attributes m_attributes;
    std::optional<QByteArray> m_data;
};

class MemoryClipboard : public Clipboard {
public:
    QString text;
    void clear() override { text.clear(); }
    void setText(const QString& newText) override { text = newText; }
};

// A PDF of exactly `size` bytes: three pages of text, and one stream object of random bytes
// that no page uses, so the server's page count reads only the small objects through the
// cross-reference table. Written in 1 MiB pieces.
bool writePaddedPdf(const QString& path, qint64 size)
{
    // Objects are numbered by their index plus one: the catalog is 1, the page tree 2, the three
    // pages 3 to 5, their content streams 6 to 8, and the padding stream, added later in the
    // layout, becomes 9.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
    };
    const std::string font = "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 "
                             "/BaseFont /Helvetica >> >> >>";
    // Page n points at content object 5 + n, so page 1 uses object 6 and page 3 uses object 8, the
    // streams pushed in the next loop.
    for (int page = 1; page <= 3; ++page)
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] " + font
                          + " /Contents " + std::to_string(5 + page) + " 0 R >>");
    for (int page = 1; page <= 3; ++page) {
        // The stream's /Length is the exact byte count of this text; for page 1 the text is 37
        // bytes, so the dictionary reads /Length 37.
        const std::string text = "BT /F1 36 Tf 72 720 Td (Page " + std::to_string(page) + ") Tj ET";
        objects.push_back("<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text
                          + "\nendstream");
    }

    // The padding object comes last; its length is what makes the file the right size.
    auto layout = [&](qint64 padding, std::string& head, std::string& tail) {
        head = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
        std::vector<qint64> offsets;
        for (std::size_t i = 0; i < objects.size(); ++i) {
            // Each offset is the byte position in head where "n 0 obj" begins; the cross-reference
            // table lists them in object order.
            offsets.push_back(qint64(head.size()));
            head += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
        }
        offsets.push_back(qint64(head.size()));
        // The padding's /Length is written as decimal digits, so head grows by one byte whenever
        // the padding gains a digit; that is why the layout is computed more than once.
        head += std::to_string(objects.size() + 1) + " 0 obj\n<< /Length " + std::to_string(padding)
            + " >>\nstream\n";
        tail = "\nendstream\nendobj\n";
        // The cross-reference table starts right after the padding stream's closing text, so its
        // offset is taken before the table itself is appended to tail.
        const qint64 xref = qint64(head.size()) + padding + qint64(tail.size());
        // The subsection counts every object plus the free entry 0; with nine objects it reads "0
        // 10".
        tail += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
        for (const qint64 offset : offsets) {
            // Each entry is exactly 20 characters (ten digits, space, five digits, space, "n",
            // space, newline), plus one for snprintf's terminating NUL.
            char entry[21];
            std::snprintf(entry, sizeof entry, "%010lld 00000 n \n", static_cast<long long>(offset));
            tail += entry;
        }
        tail += "trailer\n<< /Size " + std::to_string(offsets.size() + 1)
            + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    };
    std::string head;
    std::string tail;
    // The padding depends on the lengths of head and tail, which depend on the digits of the
    // padding and of the startxref offset. Starting from zero, each pass moves closer to a padding
    // at which the sizes stop changing; the final layout uses that padding.
    qint64 padding = 0;
    for (int pass = 0; pass < 4; ++pass) {
        layout(padding, head, tail);
        padding = size - qint64(head.size()) - qint64(tail.size());
    }
    layout(padding, head, tail);
    // A negative padding means the requested size is smaller than the skeleton alone; a size
    // mismatch means the passes did not settle. In both cases no file is written.
    if (padding < 0 || qint64(head.size()) + padding + qint64(tail.size()) != size)
        return false;

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(head.data(), qint64(head.size())) != qint64(head.size()))
        return false;
    // One 1 MiB buffer is refilled for each piece; fillRange writes 32-bit words, so size / 4
    // words cover it exactly.
    QByteArray piece(1 << 20, Qt::Uninitialized);
    // A fixed seed makes every run write the same padding bytes.
    QRandomGenerator generator(42);
    for (qint64 written = 0; written < padding;) {
        generator.fillRange(reinterpret_cast<quint32*>(piece.data()), piece.size() / 4);
        // The last piece can be shorter than the buffer: a padding of 2.5 MiB is written as 1 MiB,
        // 1 MiB, then 0.5 MiB.
        const qint64 count = std::min<qint64>(piece.size(), padding - written);
        if (file.write(piece.constData(), count) != count)
            return false;
        written += count;
    }
    return file.write(tail.data(), qint64(tail.size())) == qint64(tail.size());
}

struct Credentials {
    QString email;
    QString password;
};

// quorvelle-devserver --demo on a free loopback port, in memory; stopped with SIGTERM.
class DevServer {
public:
    // The server is first asked to stop and given 10 s. It is killed only if it has not exited by
    // then, and after the kill there is another wait of up to 5 s.
    ~DevServer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(10'000))
                m_process.kill();
            m_process.waitForFinished(5'000);
        }
    }

    bool start()
    {
        // Standard error passes straight through to this process's, so the server's messages show.
        // Standard output is kept for reading the three startup lines.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Port 0 lets the server pick a free port; the address it actually uses is read back from
        // its "listening on" line.
        m_process.start(QStringLiteral(DEVSERVER_EXECUTABLE),
                        {QStringLiteral("--demo"), QStringLiteral("--port"), QStringLiteral("0")});
        QByteArray lines;
        const QDeadlineTimer deadline(20'000);
        // Output is read until three newlines have arrived or 20 s have passed. The wait is at
        // least 1 ms, because a remaining time of -1 would mean waiting forever.
        while (lines.count('\n') < 3 && !deadline.hasExpired()) {
            if (!m_process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
                break;
            lines += m_process.readAllStandardOutput();
        }
        // Each value is whatever follows its fixed prefix on the line; mid skips exactly the
        // prefix's length, for example 13 characters for "listening on ".
        for (const QByteArray& line : lines.split('\n')) {
            if (line.startsWith("listening on "))
                m_base = QUrl(QString::fromUtf8(line.mid(13)));
            else if (line.startsWith("demo account: "))
                m_credentials.email = QString::fromUtf8(line.mid(14));
            else if (line.startsWith("demo password: "))
                m_credentials.password = QString::fromUtf8(line.mid(15));
        }
        // Startup counts as a success only if all three values were found. If it fails, the
        // destructor still stops the process.
        return m_base.isValid() && !m_credentials.email.isEmpty() && !m_credentials.password.isEmpty();
    }

    QUrl base() const { return m_base; }
    Credentials credentials() const { return m_credentials; }

private:
    QProcess m_process;
    QUrl m_base;
    Credentials m_credentials;
};

// curl with its whole command in a configuration read from standard input, so that no token,
// upload address, key or IV shows in the process list. The reply body, or none on failure.
std::optional<QByteArray> curl(const QByteArray& config)
{
    // --fail turns an HTTP error status into a nonzero exit code. That code, like a timeout or a
    // crash, makes this function return no body. "--config -" makes curl read its options from
    // standard input.
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("curl"), {QStringLiteral("--silent"), QStringLiteral("--show-error"),
                                           QStringLiteral("--fail"), QStringLiteral("--config"),
                                           QStringLiteral("-")});
    process.write(config);
    // Closing the write channel gives curl end of input on its configuration, which it needs
    // before it starts the transfer.
    process.closeWriteChannel();
    // A transfer has up to 120 s to finish.
    if (!process.waitForFinished(120'000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

QByteArray quoted(const QString& text)
{
    QByteArray value = text.toUtf8();
    value.replace('\\', "\\\\").replace('"', "\\\"");
    return '"' + value + '"';
}

QByteArray jsonPost(const QUrl& url, const QString& token, const json& body)
{
    // data-binary sends the JSON as it is, which also makes curl send a POST.
    return "url = " + quoted(url.toString(QUrl::FullyEncoded)) + "\n"
        + "header = " + quoted(QStringLiteral("Authorization: Bearer ") + token) + "\n"
        + "header = \"Content-Type: application/json\"\n"
        + "data-binary = " + quoted(QString::fromStdString(body.dump())) + "\n";
}

QUrl endpoint(const QUrl& base, const QString& path)
{
    return QUrl(base.toString(QUrl::FullyEncoded) + path);
}

struct BaselineRound {
    // Seconds spent in each of the five steps, in the order they run.
    double seal = 0;
    double slot = 0;
    double put = 0;
    double finalize = 0;
    double share = 0;
};

// One baseline round: the seal here, everything else with curl. The document is destroyed
// afterwards so that the server does not pile up 100 MiB per round.
std::optional<BaselineRound> measureBaseline(const QUrl& base, const Session& session,
                                             const QString& pdfPath, const QString& blobPath)
{
    BaselineRound round;
    auto start = Clock::now();
    // Only the seal falls inside the first timing. Writing the sealed bytes to disk is outside
    // every measured step.
    const PDFCrypto::Prepared prepared = PDFCrypto::prepare(QUrl::fromLocalFile(pdfPath));
    round.seal = secondsSince(start);
    {
        // The sealed bytes go to a file for curl's upload-file option. The inner scope closes the
        // file before curl reads it.
        QFile blob(blobPath);
        if (!blob.open(QIODevice::WriteOnly)
            || blob.write(prepared.sealed.blob.view().data(), prepared.sealed.blob.size())
                != prepared.sealed.blob.size())
            return std::nullopt;
    }

    start = Clock::now();
    const std::optional<QByteArray> slotReply =
        curl(jsonPost(endpoint(base, QStringLiteral("/api/documents/uploads")), session.token,
                      json{{"name", "bench.pdf"}, {"size", prepared.byteCount}}));
    round.slot = secondsSince(start);
    if (!slotReply)
        return std::nullopt;
    // Parsing with exceptions off turns invalid JSON into a discarded value, which fails the
    // is_object check below.
    const json slot = json::parse(slotReply->toStdString(), nullptr, false);
    if (!slot.is_object() || !slot["id"].is_string() || !slot["uploadUrl"].is_string())
        return std::nullopt;
    const QString documentId = QString::fromStdString(slot["id"].get<std::string>());
    const QString uploadPath = QString::fromStdString(slot["uploadUrl"].get<std::string>());

    start = Clock::now();
    // upload-file makes curl PUT the blob to the slot's address. The reply body is sent to
    // /dev/null.
    const bool uploaded = curl("url = " + quoted(endpoint(base, uploadPath).toString(QUrl::FullyEncoded))
                               + "\nupload-file = " + quoted(blobPath) + "\n"
                               + "output = \"/dev/null\"\n")
                              .has_value();
    round.put = secondsSince(start);

    start = Clock::now();
    // Finalize and share are sent only if the step before them succeeded. When one is skipped, its
    // measured time covers no request.
    const bool finalized =
        uploaded
        && curl(jsonPost(endpoint(base, QStringLiteral("/api/documents/") + documentId + QStringLiteral("/finalize")),
                         session.token,
                         json{{"key", prepared.sealed.keyHex.toStdString()}, {"iv", prepared.sealed.ivHex.toStdString()}}))
               .has_value();
    round.finalize = secondsSince(start);

    start = Clock::now();
    const bool shared =
        finalized
        && curl(jsonPost(endpoint(base, QStringLiteral("/api/documents/") + documentId + QStringLiteral("/share")),
                         session.token, json{{"watermarkText", "Bench Destinataire"}, {"appOnly", false}}))
               .has_value();
    round.share = secondsSince(start);

    // The document is destroyed whether or not the round succeeded. Any error here is ignored, so
    // cleanup never changes the round's outcome.
    const APIClient client{base, session.token};
    try {
        awaitTask(client.destroy(documentId));
    } catch (const std::exception&) {
    }
    QFile::remove(blobPath);
    if (!shared)
        return std::nullopt;
    return round;
}

struct ClientRound {
    // The fields appear in the order the child prints them: total time, four stage intervals, peak
    // and starting memory in KiB, and the document id.
    double total = 0;
    double sealAndSlot = 0;
    double put = 0;
    double finalize = 0;
    double share = 0;
    long peakKiB = 0;
    long startKiB = 0;
    QString documentId;
};

// In the child: one protect run through QuickProtectModel, signed in beforehand. Reads the
// e-mail and password from standard input; prints the times and the peak memory.
int runClient(const QUrl& base, const QString& pdfPath)
{
    QFile input;
    // The credentials arrive on standard input, one per line, so they never appear among the
    // child's arguments.
    if (!input.open(stdin, QIODevice::ReadOnly))
        return 1;
    const QString email = QString::fromUtf8(input.readLine().trimmed());
    const QString password = QString::fromUtf8(input.readLine().trimmed());

    MemorySecretStore secrets;
    QTemporaryDir containers;
    SessionStore sessions(secrets, [] { return QString(); }, containers.path());
    MemoryClipboard clipboard;
    long startKiB = 0;
    try {
        // Signing in happens before the timing starts, so the measured total does not include the
        // login.
        sessions.save(awaitTask(APIClient{base, std::nullopt}.login(email, password)));
        // What the process holds before the run, Qt and the network stack included.
        startKiB = processStatusKiB("VmRSS:");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "client: sign-in failed: %s\n", error.what());
        return 1;
    }

    const auto model = QuickProtectModel::create(QUrl::fromLocalFile(pdfPath), QStringLiteral("bench.pdf"),
                                                 {sessions, clipboard, base});
    model->setRecipient(QStringLiteral("Bench Destinataire"));

    // The time each stage began, in the order they come.
    std::vector<std::pair<ProtectStage, Clock::time_point>> marks;
    // Every phase change that carries a stage is recorded with the time it happened. Phases
    // without a stage are ignored.
    QObject::connect(model.get(), &QuickProtectModel::phaseChanged, [&] {
        if (const std::optional<ProtectStage> stage = model->phase().stage())
            marks.emplace_back(*stage, Clock::now());
    });

    const auto start = Clock::now();
    try {
        // The run must finish within five minutes, or it counts as a failure.
        awaitTask(model->protect(), std::chrono::minutes(5));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "client: the run did not end: %s\n", error.what());
        return 1;
    }
    const auto end = Clock::now();
    // The run counts as a success only if there is a result and the clipboard holds exactly the
    // share URL in its fully encoded form.
    if (!model->result() || clipboard.text != model->result()->shareURL.toString(QUrl::FullyEncoded)) {
        std::fprintf(stderr, "client: the run failed: %s\n",
                     qPrintable(model->phase().failureText().value_or(QStringLiteral("no link"))));
        return 1;
    }

    // This returns the first time the stage was reached. A stage that never came maps to the end
    // time, so the intervals that start from it come out as zero.
    auto markOf = [&](ProtectStage stage) {
        for (const auto& [reached, when] : marks) {
            if (reached == stage)
                return when;
        }
        return end;
    };
    auto between = [](Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration<double>(to - from).count();
    };
    const auto uploading = markOf(ProtectStage::uploading);
    const auto verifying = markOf(ProtectStage::verifying);
    const auto linking = markOf(ProtectStage::linking);
    // The eight fields are separated by single spaces, in the order ClientRound lists them.
    // measureClient rejects any other field count.
    std::printf("%.6f %.6f %.6f %.6f %.6f %ld %ld %s\n", between(start, end), between(start, uploading),
                between(uploading, verifying), between(verifying, linking), between(linking, end),
                processStatusKiB("VmHWM:"), startKiB, qPrintable(model->result()->documentId));
    return 0;
}

std::optional<ClientRound> measureClient(const QUrl& base, const Credentials& credentials,
                                         const Session& session, const QString& pdfPath)
{
    // A fresh process for each round means the peak memory reflects this one run alone.
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--client"), base.toString(), pdfPath});
    // Each value ends with a newline, which is what the child's readLine calls expect.
    child.write(credentials.email.toUtf8() + '\n' + credentials.password.toUtf8() + '\n');
    child.closeWriteChannel();
    // The child has 300 s, which is the same five minutes it allows for the protect run.
    if (!child.waitForFinished(300'000) || child.exitStatus() != QProcess::NormalExit
        || child.exitCode() != 0)
        return std::nullopt;
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    if (fields.size() != 8)
        return std::nullopt;
    ClientRound round{fields[0].toDouble(), fields[1].toDouble(), fields[2].toDouble(),
                      fields[3].toDouble(), fields[4].toDouble(), fields[5].toLong(),
                      fields[6].toLong(), QString::fromUtf8(fields[7])};
    try {
        // The parent's own session removes the client's document, so uploads do not pile up on the
        // server across rounds.
        awaitTask(APIClient{base, session.token}.destroy(round.documentId));
    } catch (const std::exception&) {
    }
    return round;
}

double milliseconds(double seconds)
{
    return seconds * 1000.0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    // The child mode needs exactly three arguments after the program name: --client, the base URL
    // and the PDF path.
    if (arguments.size() == 4 && arguments.at(1) == u"--client")
        return runClient(QUrl(arguments.at(2)), arguments.at(3));
    // A non-numeric or non-positive argument becomes 1, because toInt returns 0 on failure.
    const int rounds = arguments.size() >= 2 ? std::max(1, arguments.at(1).toInt()) : 3;

    QTemporaryDir dir;
    const QString pdfPath = dir.filePath(QStringLiteral("bench.pdf"));
    const QString blobPath = dir.filePath(QStringLiteral("bench.sealed"));
    // The same generated file feeds every round of both legs.
    if (!dir.isValid() || !writePaddedPdf(pdfPath, fileSize)) {
        std::fprintf(stderr, "cannot write the input file\n");
        return 1;
    }

    DevServer server;
    if (!server.start()) {
        std::fprintf(stderr, "the stand-in server did not start\n");
        return 1;
    }
    const QUrl base = server.base();
    const Credentials credentials = server.credentials();
    Session session;
    try {
        // This session serves the baseline's curl requests and the deletions after each round.
        session = awaitTask(APIClient{base, std::nullopt}.login(credentials.email, credentials.password));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "sign-in failed: %s\n", error.what());
        return 1;
    }

    std::optional<ClientRound> client;
    std::optional<BaselineRound> baseline;
    // Each round runs the client leg first, then the baseline. A failed round ends the program
    // with 1.
    for (int round = 0; round < rounds; ++round) {
        const std::optional<ClientRound> clientRound = measureClient(base, credentials, session, pdfPath);
        const std::optional<BaselineRound> baselineRound = measureBaseline(base, session, pdfPath, blobPath);
        if (!clientRound || !baselineRound) {
            std::fprintf(stderr, "round %d failed\n", round + 1);
            return 1;
        }
        // The client's best round is chosen by total time. The baseline's best round is chosen by
        // seal plus PUT, the denominator of the headline ratio, and that same round supplies its
        // other step times.
        if (!client || clientRound->total < client->total)
            client = clientRound;
        if (!baseline || baselineRound->seal + baselineRound->put < baseline->seal + baseline->put)
            baseline = baselineRound;
    }

    const double sealAndPut = baseline->seal + baseline->put;
    const double likeForLike =
        baseline->seal + baseline->slot + baseline->put + baseline->finalize + baseline->share;
    std::printf("file: %lld bytes, fastest of %d rounds, server %s\n", static_cast<long long>(fileSize),
                rounds, qPrintable(base.toString()));
    std::printf("client  QuickProtectModel::protect      %8.1f ms\n", milliseconds(client->total));
    std::printf("          seal + upload slot            %8.1f ms\n", milliseconds(client->sealAndSlot));
    std::printf("          PUT of the ciphertext         %8.1f ms\n", milliseconds(client->put));
    std::printf("          finalize                      %8.1f ms\n", milliseconds(client->finalize));
    std::printf("          share link + clipboard        %8.1f ms\n", milliseconds(client->share));
    std::printf("baseline PDFCrypto::prepare             %8.1f ms\n", milliseconds(baseline->seal));
    std::printf("         curl -T of the ciphertext      %8.1f ms\n", milliseconds(baseline->put));
    std::printf("         curl upload slot               %8.1f ms\n", milliseconds(baseline->slot));
    std::printf("         curl finalize                  %8.1f ms\n", milliseconds(baseline->finalize));
    std::printf("         curl share link                %8.1f ms\n", milliseconds(baseline->share));
    std::printf("ratio client / (seal + curl PUT):      %.2f (goal <= 1.25)\n", client->total / sealAndPut);
    std::printf("ratio client / (seal + curl PUT + curl finalize): %.2f\n",
                client->total / (sealAndPut + baseline->finalize));
    std::printf("ratio client / (seal + curl, all five): %.2f\n", client->total / likeForLike);
    std::printf("client peak memory (VmHWM):            %.1f MiB (%.2f times the file), "
                "%.1f MiB above the %.1f MiB held before the run\n",
                double(client->peakKiB) / 1024.0, double(client->peakKiB) * 1024.0 / double(fileSize),
                double(client->peakKiB - client->startKiB) / 1024.0, double(client->startKiB) / 1024.0);
    return 0;
}
