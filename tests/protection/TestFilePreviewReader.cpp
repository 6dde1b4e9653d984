#include "protection/FilePreviewReader.h"

#include <QFile>
#include <QLocale>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTest>

class TestFilePreviewReader : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // A PDF of A4 portrait pages; the first page has a black band across its top eighth.
    QString makePdf(const QString& name, int pages)
    {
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

    QString makeFile(const QString& name, const QByteArray& content)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write the test file");
        file.write(content);
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    }

    // The first page fits the square with its proportions, drawn on opaque white.
    void testThumbnailOfAPdf()
    {
        const QUrl url = QUrl::fromLocalFile(makePdf(QStringLiteral("two.pdf"), 2));
        const std::optional<QImage> thumbnail = fileThumbnail(url, 88);
        QVERIFY(thumbnail);
        QCOMPARE(thumbnail->height(), 88);
        QCOMPARE(thumbnail->width(), 62); // 595 × 842 points
        QCOMPARE(thumbnail->pixelColor(31, 2), QColor(Qt::black));
        QCOMPARE(thumbnail->pixelColor(31, 80), QColor(Qt::white));
    }

    void testThumbnailOfANonPdfIsTheFileIcon()
    {
        const QUrl url = QUrl::fromLocalFile(makeFile(QStringLiteral("fake.pdf"), "not a PDF at all"));
        const std::optional<QImage> thumbnail = fileThumbnail(url, 88);
        QVERIFY(thumbnail);
        QVERIFY(!thumbnail->isNull());
        QVERIFY(thumbnail->width() <= 88 && thumbnail->height() <= 88);
        // An icon, not a white page: some pixel is transparent or coloured.
        bool plainWhite = true;
        for (int y = 0; y < thumbnail->height() && plainWhite; ++y) {
            for (int x = 0; x < thumbnail->width(); ++x) {
                if (thumbnail->pixelColor(x, y) != QColor(Qt::white)) {
                    plainWhite = false;
                    break;
                }
            }
        }
        QVERIFY(!plainWhite);
    }

    void testDetail_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("pages");
        QTest::newRow("two pages") << QStringLiteral("pdf2") << QStringLiteral("2 pages · ");
        QTest::newRow("one page") << QStringLiteral("pdf1") << QStringLiteral("1 page · ");
        QTest::newRow("not a PDF: size alone") << QStringLiteral("text") << QString();
    }

    void testDetail()
    {
        QFETCH(QString, kind);
        QFETCH(QString, pages);
        QString path;
        if (kind == u"pdf2")
            path = makePdf(QStringLiteral("d2.pdf"), 2);
        else if (kind == u"pdf1")
            path = makePdf(QStringLiteral("d1.pdf"), 1);
        else
            path = makeFile(QStringLiteral("d.pdf"), QByteArray(2500, 'x'));
        const qint64 size = QFileInfo(path).size();
        QCOMPARE(fileDetail(QUrl::fromLocalFile(path)),
                 pages + QLocale().formattedDataSize(size, 0, QLocale::DataSizeSIFormat));
    }

    void testSizeText_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("text");
        QTest::newRow("bytes") << qint64(512) << QStringLiteral("512 octets");
        QTest::newRow("kilobytes, in 1000s") << qint64(2500) << QStringLiteral("3 ko");
        QTest::newRow("megabytes, one decimal") << qint64(4'200'000) << QStringLiteral("4,2 Mo");
    }

    void testSizeText()
    {
        QFETCH(qint64, size);
        QFETCH(QString, text);
        const QString path = m_dir.filePath(QStringLiteral("sized.bin"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(file.resize(size));
        file.close();
        QCOMPARE(fileDetail(QUrl::fromLocalFile(path)), text);
    }

    void testMissingFile()
    {
        const QUrl url = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("gone.pdf")));
        QCOMPARE(fileDetail(url), QString());
        const FilePreview preview = readFilePreview(url);
        QCOMPARE(preview.detail, QString());
    }

    void testPreviewForTheModel()
    {
        const QUrl url = QUrl::fromLocalFile(makePdf(QStringLiteral("model.pdf"), 3));
        const FilePreview preview = readFilePreview(url);
        QVERIFY(preview.thumbnail.canConvert<QImage>());
        QCOMPARE(preview.thumbnail.value<QImage>().height(), 88);
        QVERIFY(preview.detail.startsWith(QStringLiteral("3 pages · ")));
    }
};

QTEST_MAIN(TestFilePreviewReader)
#include "TestFilePreviewReader.moc"
