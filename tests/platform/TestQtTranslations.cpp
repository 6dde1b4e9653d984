#include "platform/QtTranslations.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTest>

// Qt's own texts in the user's language, from the catalogues installed with Qt.
class TestQtTranslations : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    void testFrenchLocale() {
        QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
        QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"),
                 QStringLiteral("Look in:"));
        QVERIFY(installQtTranslations(*QCoreApplication::instance()));
        // The PDF chooser, the fields' context menus and a network error.
        QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"),
                 QStringLiteral("Voir dans :"));
        QCOMPARE(QCoreApplication::translate("QLineEdit", "&Undo"), QStringLiteral("&Annuler"));
        QCOMPARE(QCoreApplication::translate("QAbstractSocket", "Connection refused"),
                 QStringLiteral("Connexion refusée"));
    }

    void testLanguageWithoutCatalogue() {
        QLocale::setDefault(QLocale(QLocale::Swahili, QLocale::Tanzania));
        QVERIFY(!installQtTranslations(*QCoreApplication::instance()));
    }
};

QTEST_GUILESS_MAIN(TestQtTranslations)
#include "TestQtTranslations.moc"
