#include "protection/FilePreviewReader.h"

#include "AwaitTask.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const QString helper = QStringLiteral(PDF_PREVIEW_EXECUTABLE);

// A PDF of a few lines whose page tree lists itself as its only kid: Qt PDF (PDFium) walks
// it for ever. The cross-reference table is exact, so the parser takes the tree as written.
QByteArray selfContainingPageTree() {
    const QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [2 0 R] /Count 1 >>",
    };
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype table = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(table) + "\n%%EOF\n";
    return pdf;
}

// The processes whose parent is this one, reaped or not (a zombie counts).
QList<int> childProcesses() {
    QList<int> children;
    const QStringList entries =
        QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isProcess = false;
        const int pid = entry.toInt(&isProcess);
        if (!isProcess)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // pid (name) state ppid ...; the name may hold spaces and parentheses.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toInt() == ::getpid())
            children.append(pid);
    }
    return children;
}

// A read whose time limit is far away: the test ends the helper itself.
QCoro::Task<void> readAndMark(QString path, bool* done) {
    co_await FilePreviewReader::readPdf(path, 88, helper, 30s);
    *done = true;
}

bool isPlainWhite(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) != QColor(Qt::white))
                return false;
        }
    }
    return true;
}

} // namespace

class TestFilePreviewReader : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // A PDF of A4 portrait pages; the first page has a black band across its top eighth.
    QString makePdf(const QString& name, int pages) {
        const QString path = m_dir.filePath(name);
        QPdfWriter writer(path);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setResolution(72);
        QPainter painter(&writer);
        const QRect page = painter.viewport();
        painter.fillRect(QRect(0, 0, page.width(), page.height() / 8), Qt::black);
        for (int index = 1; index < pages; ++index) {
            writer.newPage();
            painter.drawText(100, 100, QStringLiteral("Page %1").arg(index + 1));
        }
        painter.end();
        return path;
    }

    QString makeFile(const QString& name, const QByteArray& content) {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write the test file");
        file.write(content);
        return path;
    }

    static QString sizeOf(const QString& path) {
        return QLocale().formattedDataSize(QFileInfo(path).size(), 0, QLocale::DataSizeSIFormat);
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        QVERIFY2(QFileInfo(helper).isExecutable(), qPrintable(helper));
        QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    }

    void cleanup() { QCOMPARE(childProcesses(), QList<int>()); }

    // The first page fits the square with its proportions, drawn on opaque white; the
    // detail counts the pages.
    void testPreviewOfAPdf() {
        const QString path = makePdf(QStringLiteral("two.pdf"), 2);
        const FilePreview preview =
            awaitTask(FilePreviewReader::read(QUrl::fromLocalFile(path), helper, 20s));
        QVERIFY(preview.thumbnail.canConvert<QImage>());
        const QImage thumbnail = preview.thumbnail.value<QImage>();
        QCOMPARE(thumbnail.height(), 88);
        QCOMPARE(thumbnail.width(), 62); // 595 × 842 points
        QCOMPARE(thumbnail.pixelColor(31, 2), QColor(Qt::black));
        QCOMPARE(thumbnail.pixelColor(31, 80), QColor(Qt::white));
        QCOMPARE(preview.detail, QStringLiteral("2 pages · ") + sizeOf(path));
    }

    void testThumbnailAtAnotherSize() {
        const QString path = makePdf(QStringLiteral("one.pdf"), 1);
        const std::optional<QImage> thumbnail =
            awaitTask(FilePreviewReader::thumbnail(QUrl::fromLocalFile(path), 44, helper, 20s));
        QVERIFY(thumbnail);
        QCOMPARE(thumbnail->size(), QSize(31, 44));
    }

    void testThumbnailOfANonPdfIsTheFileIcon() {
        const QUrl url =
            QUrl::fromLocalFile(makeFile(QStringLiteral("fake.pdf"), "not a PDF at all"));
        const std::optional<QImage> thumbnail =
            awaitTask(FilePreviewReader::thumbnail(url, 88, helper, 20s));
        QVERIFY(thumbnail);
        QVERIFY(!thumbnail->isNull());
        QVERIFY(thumbnail->width() <= 88 && thumbnail->height() <= 88);
        // An icon, not a white page: some pixel is transparent or coloured.
        QVERIFY(!isPlainWhite(*thumbnail));
    }

    void testDetail_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("pages");
        QTest::newRow("two pages") << QStringLiteral("pdf2") << QStringLiteral("2 pages · ");
        QTest::newRow("one page") << QStringLiteral("pdf1") << QStringLiteral("1 page · ");
        QTest::newRow("not a PDF: size alone") << QStringLiteral("text") << QString();
    }

    void testDetail() {
        QFETCH(QString, kind);
        QFETCH(QString, pages);
        QString path;
        if (kind == u"pdf2")
            path = makePdf(QStringLiteral("d2.pdf"), 2);
        else if (kind == u"pdf1")
            path = makePdf(QStringLiteral("d1.pdf"), 1);
        else
            path = makeFile(QStringLiteral("d.pdf"), QByteArray(2500, 'x'));
        const FilePreview preview =
            awaitTask(FilePreviewReader::read(QUrl::fromLocalFile(path), helper, 20s));
        QCOMPARE(preview.detail, pages + sizeOf(path));
    }

    void testSizeText_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("text");
        QTest::newRow("bytes") << qint64(512) << QStringLiteral("512 octets");
        QTest::newRow("kilobytes, in 1000s") << qint64(2500) << QStringLiteral("3 ko");
        QTest::newRow("megabytes, one decimal") << qint64(4'200'000) << QStringLiteral("4,2 Mo");
    }

    void testSizeText() {
        QFETCH(qint64, size);
        QFETCH(QString, text);
        const QString path = m_dir.filePath(QStringLiteral("sized.bin"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(file.resize(size));
        file.close();
        QCOMPARE(FilePreviewReader::fileDetail(0, path), text);
        QCOMPARE(FilePreviewReader::fileDetail(3, path), QStringLiteral("3 pages · ") + text);
    }

    void testMissingFile() {
        const QUrl url = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("gone.pdf")));
        const FilePreview preview = awaitTask(FilePreviewReader::read(url, helper, 20s));
        QCOMPARE(preview.detail, QString());
    }

    // A file that keeps the parser busy for ever: the helper is killed at the time limit,
    // the event loop runs all along, and the header is that of a file that does not open as
    // a PDF.
    void testHostilePdfEndsAtTheTimeLimit() {
        const QByteArray pdf = selfContainingPageTree();
        QVERIFY(pdf.size() < 400);
        const QString path = makeFile(QStringLiteral("loop.pdf"), pdf);
        constexpr auto limit = 2s;

        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
        ticker.start(100);
        QElapsedTimer elapsed;
        elapsed.start();
        const FilePreview preview =
            awaitTask(FilePreviewReader::read(QUrl::fromLocalFile(path), helper, limit), 30s);
        const qint64 took = elapsed.elapsed();
        ticker.stop();

        // Ended by the time limit (whose timer may fire up to 5 % early), not by the parser,
        // which never ends on this file, nor by the helper's own bound of 10 s of processor
        // time; the ticks came all along, though a busy machine may delay some.
        QVERIFY2(took >= 1800 && took < 9000, qPrintable(QString::number(took)));
        QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
        QCOMPARE(preview.detail, sizeOf(path));
        QCOMPARE(preview.thumbnail.value<QImage>(), FilePreviewReader::fileIcon(path, 88));
        QVERIFY(!isPlainWhite(preview.thumbnail.value<QImage>()));
        // cleanup() checks that no helper is left.
    }

    // While it runs, the helper holds the bounds it set on itself.
    void testHelperBoundsItself() {
        const QString path = makeFile(QStringLiteral("loop-limits.pdf"), selfContainingPageTree());
        bool done = false;
        const QCoro::Task<void> reading = readAndMark(path, &done);

        QList<int> children;
        QTRY_VERIFY_WITH_TIMEOUT(!(children = childProcesses()).isEmpty(), 20000);
        QCOMPARE(children.size(), 1);
        const int child = children.first();
        const auto limitOf = [child](const QString& name) {
            QFile limits(QStringLiteral("/proc/%1/limits").arg(child));
            if (!limits.open(QIODevice::ReadOnly))
                return QString();
            const QRegularExpression line(QRegularExpression::escape(name) +
                                          QStringLiteral(R"(\s+(\S+)\s+(\S+))"));
            const QRegularExpressionMatch match = line.match(QString::fromUtf8(limits.readAll()));
            return match.hasMatch() ? match.captured(1) : QString();
        };
        // The program sets them first thing, before it opens the file.
        const auto bounds = [&limitOf] {
            QStringList values{limitOf(QStringLiteral("Max cpu time")),
                               limitOf(QStringLiteral("Max core file size"))};
#if !defined(__SANITIZE_ADDRESS__)
            values << limitOf(QStringLiteral("Max address space"));
#endif
            return values;
        };
        QStringList expected{QStringLiteral("10"), QStringLiteral("0")};
#if !defined(__SANITIZE_ADDRESS__)
        expected << QString::number(1 << 30);
#endif
        QTRY_COMPARE_WITH_TIMEOUT(bounds(), expected, 20000);
        ::kill(pid_t(child), SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
    }

    // Whatever goes wrong with the helper, the header is that of an unreadable file.
    void testHelperFailureGivesTheFileIcon_data() {
        QTest::addColumn<QString>("program");
        QTest::newRow("missing") << QStringLiteral("/nonexistent/quorvelle-pdf-preview");
        QTest::newRow("fails") << QStringLiteral("/bin/false");
        QTest::newRow("answers nonsense") << QStringLiteral("/bin/echo");
    }

    void testHelperFailureGivesTheFileIcon() {
        QFETCH(QString, program);
        const QString path = makePdf(QStringLiteral("fine.pdf"), 1);
        const FilePreview preview =
            awaitTask(FilePreviewReader::read(QUrl::fromLocalFile(path), program, 5s));
        QCOMPARE(preview.detail, sizeOf(path));
        QCOMPARE(preview.thumbnail.value<QImage>(), FilePreviewReader::fileIcon(path, 88));
    }
};

QTEST_MAIN(TestFilePreviewReader)
#include "TestFilePreviewReader.moc"
