#include "platform/SymbolIcons.h"

#include <QApplication>
#include <QIcon>
#include <QStandardPaths>
#include <QTest>

// The symbols as the screens draw them, on the offscreen platform (which names no icon theme
// of its own), against the pictures of the installed Adwaita theme.
class TestSymbolIcons : public QObject {
    Q_OBJECT

    // The picture of an icon at size × size, to compare pixels.
    static QImage drawn(const QIcon& icon, int size)
    {
        return icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32);
    }

    // An icon of the Adwaita theme, read from its file.
    static QIcon adwaita(const QString& relativePath)
    {
        const QString path = QStandardPaths::locate(QStandardPaths::GenericDataLocation,
                                                    QStringLiteral("icons/Adwaita/") + relativePath);
        return path.isEmpty() ? QIcon() : QIcon(path);
    }

private Q_SLOTS:
    // The encryption note's shield (caption size and around it) is the theme's shield every
    // time, not a stand-in of the style.
    void testShieldIsTheThemesShield_data()
    {
        QTest::addColumn<int>("size");
        for (int size : {10, 12, 13, 16, 24})
            QTest::newRow(qPrintable(QStringLiteral("%1 px").arg(size))) << size;
    }

    void testShieldIsTheThemesShield()
    {
        QFETCH(int, size);
        const QIcon shield = adwaita(QStringLiteral("scalable/status/security-high-symbolic.svg"));
        QVERIFY(!shield.isNull());
        QCOMPARE(drawn(SymbolIcons::icon(QStringLiteral("lock.shield.fill")), size),
                 drawn(shield, size));
    }

    // The flame (destroyed documents, the first warning of the account deletion) is told
    // apart from the trash: it is none of the theme's trash cans, nor the trash symbol.
    void testFlameIsNoTrash_data()
    {
        QTest::addColumn<QString>("trash");
        QTest::newRow("trash symbol") << QString();
        for (const char* name : {"scalable/places/user-trash-symbolic.svg",
                                 "scalable/status/user-trash-full-symbolic.svg",
                                 "scalable/actions/edit-delete-symbolic.svg"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void testFlameIsNoTrash()
    {
        QFETCH(QString, trash);
        const QIcon can = trash.isEmpty() ? SymbolIcons::icon(QStringLiteral("trash")) : adwaita(trash);
        QVERIFY(!can.isNull());
        for (const QString& flame : {QStringLiteral("flame"), QStringLiteral("flame.fill")}) {
            for (int size : {13, 16, 24}) {
                const QImage picture = drawn(SymbolIcons::icon(flame), size);
                QVERIFY(!picture.isNull());
                QVERIFY2(picture != drawn(can, size), qPrintable(flame));
            }
        }
    }

    // Every symbol of the table is drawn from a picture (its own, or one of its theme
    // names), never from the style's stand-in.
    void testEverySymbolHasItsPicture()
    {
        for (const SymbolIcons::Mapping& entry : SymbolIcons::table()) {
            const QIcon icon = SymbolIcons::icon(entry.symbol);
            QVERIFY2(entry.themeNames.contains(icon.name()) || !entry.bundled.isEmpty(),
                     qPrintable(entry.symbol + QStringLiteral(": ") + icon.name()));
            QVERIFY2(!icon.pixmap(QSize(16, 16)).isNull(), qPrintable(entry.symbol));
        }
    }
};

QTEST_MAIN(TestSymbolIcons)
#include "TestSymbolIcons.moc"
