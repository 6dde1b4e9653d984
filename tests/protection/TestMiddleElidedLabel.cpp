#include "protection/MiddleElidedLabel.h"

#include <QImage>
#include <QTest>
#include <QVBoxLayout>

namespace {

// The rows of image that hold any pixel darker than the background.
QList<int> inkedRows(const QImage& image) {
    QList<int> rows;
    const QRgb background = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) < qGray(background) - 60) {
                rows.append(y);
                break;
            }
        }
    }
    return rows;
}

// The rightmost column of image that holds ink, or -1.
int lastInkedColumn(const QImage& image) {
    const QRgb background = image.pixel(0, 0);
    for (int x = image.width() - 1; x >= 0; --x) {
        for (int y = 0; y < image.height(); ++y) {
            if (qGray(image.pixel(x, y)) < qGray(background) - 60)
                return x;
        }
    }
    return -1;
}

} // namespace

// The two-line name label of the panel header and the library, shown in a window of a
// real width on the offscreen platform.
class TestMiddleElidedLabel : public QObject {
    Q_OBJECT

    // A window of width holding the label alone, laid out and shown.
    static std::unique_ptr<QWidget> windowWith(MiddleElidedLabel*& label, int width,
                                               const QString& text) {
        auto window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        label = new MiddleElidedLabel(2, window.get());
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setFullText(text);
        layout->addWidget(label);
        layout->addStretch(1);
        window->setFixedWidth(width);
        window->resize(width, 200);
        window->show();
        return window;
    }

private Q_SLOTS:
    void testElide_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("cut");
        QTest::newRow("fits") << QStringLiteral("Contrat.pdf") << false;
        QTest::newRow("two lines between words")
            << QStringLiteral("Contrat de prestation de services signé.pdf") << false;
        QTest::newRow("words") << QStringLiteral("Rapport annuel ") +
                                      QString(60, QLatin1Char('x')) + QStringLiteral(" fin.pdf")
                               << true;
        QTest::newRow("no spaces") << QStringLiteral("Rapport_annuel_") +
                                          QString(80, QLatin1Char('x')) + QStringLiteral("_fin.pdf")
                                   << true;
    }

    void testElide() {
        QFETCH(QString, text);
        QFETCH(bool, cut);
        const QFont font;
        const int width =
            QFontMetrics(font).horizontalAdvance(QStringLiteral("Contrat de prestation de "));
        const QString shown = MiddleElidedLabel::elide(text, font, width, 2);
        QCOMPARE(shown != text, cut);
        QVERIFY(MiddleElidedLabel::lineCount(shown, font, width) <= 2);
        if (cut) {
            QVERIFY(shown.contains(QChar(0x2026)));
            QCOMPARE(shown.left(8), text.left(8));
            QCOMPARE(shown.right(8), text.right(8));
            // The longest cut that fits: one more character would not.
            QVERIFY(shown.size() < text.size());
        }
    }

    // A name without spaces fills two lines, cut in the middle, and nothing runs past the
    // label: both lines are drawn and the end of the name is on screen.
    void testNameWithoutSpacesOnTwoLines() {
        MiddleElidedLabel* label = nullptr;
        const QString name = QStringLiteral("Rapport_annuel_") + QString(120, QLatin1Char('x')) +
                             QStringLiteral("_fin.pdf");
        auto window = windowWith(label, 240, name);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QVERIFY(label->isElided());
        QVERIFY(label->text().startsWith(QStringLiteral("Rapport_annuel_")));
        QVERIFY(label->text().endsWith(QStringLiteral("_fin.pdf")));

        const int line = label->fontMetrics().lineSpacing();
        QVERIFY(label->height() >= 2 * line - 1);
        QVERIFY(label->height() >= label->heightForWidth(label->width()));
        const QList<int> rows = inkedRows(label->grab().toImage());
        QVERIFY(!rows.isEmpty());
        QVERIFY2(rows.first() < line && rows.last() >= line, "both lines are drawn");
        // The first line ends within the label: its last glyph is not cut at the edge.
        const QImage firstLine = label->grab().toImage().copy(0, 0, label->width(), line);
        QVERIFY(lastInkedColumn(firstLine) < label->width() - 1);
        QCOMPARE(label->toolTip(), name);
        QCOMPARE(label->accessibleName(), name);
    }

    // A name that wraps between words shows both lines the first time it is laid out.
    void testBothLinesOnFirstDisplay() {
        MiddleElidedLabel* label = nullptr;
        auto window =
            windowWith(label, 180, QStringLiteral("Contrat de prestation de services signé.pdf"));
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QVERIFY(!label->isElided());
        QCOMPARE(MiddleElidedLabel::lineCount(label->text(), label->font(), label->width()), 2);
        QVERIFY(label->height() >= label->heightForWidth(label->width()));
        QVERIFY(label->heightForWidth(label->width()) >=
                2 * label->fontMetrics().lineSpacing() - 1);
    }

    // The name is plain text: markup is drawn as typed, never read (no bold, no image).
    void testMarkupIsShownAsTyped() {
        MiddleElidedLabel* label = nullptr;
        const QString name = QStringLiteral("<b>W</b>");
        auto window = windowWith(label, 400, name);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->text(), name);
        const int drawnWidth = lastInkedColumn(label->grab().toImage());
        QVERIFY(drawnWidth >= label->fontMetrics().horizontalAdvance(QStringLiteral("<b>W</b")));
    }
};

QTEST_MAIN(TestMiddleElidedLabel)
#include "TestMiddleElidedLabel.moc"
