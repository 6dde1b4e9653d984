/*
 * Checks the byte encoding of a preview answer: a page count and thumbnail survive encode and
 * decode, an answer without a thumbnail comes back with a null image, and decode refuses malformed
 * input or a thumbnail larger than the side it is given.
 */
#include "protection/FilePreviewAnswer.h"

#include <QTest>

namespace {

// A white image with one black pixel at (1, 2), so a round trip that loses or moves pixels shows.
FilePreviewAnswer sample(QSize size) {
    FilePreviewAnswer answer;
    answer.pageCount = 7;
    answer.thumbnail = QImage(size, QImage::Format_ARGB32_Premultiplied);
    answer.thumbnail.fill(Qt::white);
    answer.thumbnail.setPixelColor(1, 2, Qt::black);
    return answer;
}

} // namespace

class TestFilePreviewAnswer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void testRoundTrip() {
        const FilePreviewAnswer answer = sample(QSize(62, 88));
        const std::optional<FilePreviewAnswer> read =
            FilePreviewAnswer::decode(answer.encode(), 88);
        QVERIFY(read);
        QCOMPARE(read->pageCount, 7);
        QCOMPARE(read->thumbnail, answer.thumbnail);
        // largestEncoding(88) sizes a full 88 by 88 picture; a 62-wide one is short by 26 columns
        // of 88 rows at 4 bytes each, 9152 bytes.
        QCOMPARE(answer.encode().size(),
                 FilePreviewAnswer::largestEncoding(88) - (88 - 62) * 88 * 4);
    }

    void testWithoutThumbnail() {
        const std::optional<FilePreviewAnswer> read =
            FilePreviewAnswer::decode(FilePreviewAnswer{}.encode(), 88);
        QVERIFY(read);
        QCOMPARE(read->pageCount, 0);
        QVERIFY(read->thumbnail.isNull());
    }

    void testRefused_data() {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray good = sample(QSize(4, 4)).encode();
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("other magic") << QByteArray("QPV2") + good.mid(4);
        QTest::newRow("cut short") << good.chopped(1);
        QTest::newRow("trailing byte") << good + 'x';
        QTest::newRow("header alone") << good.left(16);
        // An 8 by 4 thumbnail is wider than the side of 4 that decode is given.
        QTest::newRow("larger than asked") << sample(QSize(8, 4)).encode();
        QByteArray negative = good;
        negative[4] = char(0xff);
        QTest::newRow("negative page count") << negative;
        QByteArray flat = FilePreviewAnswer{}.encode();
        flat[11] = 4; // a width without a height
        QTest::newRow("width without height") << flat;
    }

    void testRefused() {
        QFETCH(QByteArray, bytes);
        QVERIFY(!FilePreviewAnswer::decode(bytes, 4));
    }
};

QTEST_GUILESS_MAIN(TestFilePreviewAnswer)
#include "TestFilePreviewAnswer.moc"
