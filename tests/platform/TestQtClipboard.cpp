/*
 * Checks the clipboard wrapper against the application clipboard: copying a link must leave only
 * its plain text, replacing rich text and URLs held before, and clear must leave no text.
 * QTEST_MAIN runs it under a GUI application, which QGuiApplication::clipboard needs.
 */
#include "platform/QtClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTest>

class TestQtClipboard : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The link copy replaces whatever the clipboard held (here rich text and a URL) with
    // the link's text alone.
    void testCopyLinkLeavesPlainTextOnly()
    {
        auto* previous = new QMimeData;
        previous->setHtml(QStringLiteral("<b>ancien</b>"));
        previous->setUrls({QUrl(QStringLiteral("https://example.com/old"))});
        // The clipboard takes ownership of previous, so it is not deleted here.
        QGuiApplication::clipboard()->setMimeData(previous);

        QtClipboard clipboard;
        const QUrl link(QStringLiteral("https://quorvelle.app/v/tok%2F1"));
        // The percent-encoded slash in the link must come back as written, not decoded.
        clipboard.copyLink(link);

        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        QVERIFY(data);
        QCOMPARE(data->text(), QStringLiteral("https://quorvelle.app/v/tok%2F1"));
        QVERIFY(!data->hasHtml());
        QVERIFY(!data->hasUrls());
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("https://quorvelle.app/v/tok%2F1"));
    }

    void testClear()
    {
        QtClipboard clipboard;
        clipboard.setText(QStringLiteral("texte"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("texte"));
        clipboard.clear();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
    }
};

QTEST_MAIN(TestQtClipboard)
#include "TestQtClipboard.moc"
