/*
 * Checks, for two server-supplied names containing Qt's "[*]" placeholder, that the preview view,
 * the new-link sheet and the destroy confirmation each hand the window system a title holding the
 * name untouched. The data function builds one row per screen and name, with the title expected
 * for that screen. The test function builds the matching widget over the fixture's model, shows
 * it, waits until it is exposed and reads the title from its native window handle. What is
 * compared is therefore the text after Qt has processed the placeholder.
 */
#include "library/ConfirmationDialog.h"
#include "library/DocumentPreviewView.h"
#include "library/NewLinkSheet.h"

#include "DocumentScreenFixture.h"

#include <QTest>
#include <QWindow>

using namespace DocumentScreenFixture;

// The titles of the windows that name a document, as the window system shows them: a name
// from the server is shown exactly as it is, "[*]" (Qt's place of the modified mark)
// included.
class TestWindowTitles : public QObject {
    Q_OBJECT

    std::unique_ptr<Environment> env;

private Q_SLOTS:
    // Each row gets a fresh environment, so a handler or model state set by one row never reaches
    // the next.
    void init() { env = std::make_unique<Environment>(); }
    void cleanup() { env.reset(); }

    void testServerTextShownAsIs_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("title");
        // The second name puts the placeholder at the start twice and again in the middle, so a
        // title that dropped or merged any occurrence fails the row.
        for (const QString& name : {QStringLiteral("Plan[*] v2.pdf"), QStringLiteral("[*][*]x[*].pdf")}) {
            QTest::newRow(qPrintable(QStringLiteral("preview ") + name))
                << QStringLiteral("preview") << name << name;
            QTest::newRow(qPrintable(QStringLiteral("new link ") + name))
                << QStringLiteral("new link") << name
                << QStringLiteral("Nouveau lien pour « ") + name + QStringLiteral(" »");
            QTest::newRow(qPrintable(QStringLiteral("destroy ") + name))
                << QStringLiteral("destroy") << name
                << QStringLiteral("Détruire « ") + name + QStringLiteral(" » ?");
        }
    }

    void testServerTextShownAsIs()
    {
        QFETCH(QString, screen);
        QFETCH(QString, name);
        QFETCH(QString, title);
        // Pages and links the screens may ask for at once.
        env->server.setHandler([](const RecordedRequest&) { return FakeResponse::json(404, "{}"); });
        const auto item = decode<DocumentItem>(document(QStringLiteral("d1"), name));
        std::unique_ptr<QWidget> window;
        if (screen == u"preview")
            window = std::make_unique<DocumentPreviewView>(*env->model, item);
        else if (screen == u"new link")
            window = std::make_unique<NewLinkSheet>(*env->model, env->clipboard, item);
        else
            window = std::make_unique<ConfirmationDialog>(
                QStringLiteral("Détruire « ") + name + QStringLiteral(" » ?"), QStringLiteral("…"),
                QStringLiteral("Détruire"), nullptr);
        // The unique_ptr owns the widget, so Qt must not delete it when it closes.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // windowHandle() exists only once the widget is shown, and its title is the text the
        // window system received, after placeholder handling.
        QCOMPARE(window->windowHandle()->title(), title);
    }
};

QTEST_MAIN(TestWindowTitles)
#include "TestWindowTitles.moc"
