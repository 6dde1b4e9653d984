#pragma once

#include <QRect>
#include <QLabel>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QWidget>

// Accounts whose name and address are short, or 100 characters long (with the hyphens and
// dots of real names and addresses, or one word that never breaks on its own), as the
// columns "name" and "email" of a test's data table.
inline void addAccountRows() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("email");
    QTest::newRow("short") << QStringLiteral("Alice Martin") << QStringLiteral("alice@exemple.fr");
    QTest::newRow("long, hyphens and dots")
        << QStringLiteral("Marie-Christine Éléonore Anne-Sophie de La Tour d'Auvergne-"
                          "Montmorency-Laval du Plessis-Bellière-Lys")
        << QStringLiteral("marie-christine.de-la-tour-dauvergne.comptabilite.paris-est@"
                          "cabinet-exemple-international-conseil.fr");
    QTest::newRow("long, one word")
        << QStringLiteral("Wolfeschlegelsteinhausenbergerdorff").repeated(3).left(100)
        << QString(QString(60, u'x') + u'@' + QString(36, u'y') + QStringLiteral(".fr"));
}

// The labels shown in window that are cut: drawn outside the window or outside a widget
// that holds them, narrower than their one line of text, or, when word-wrapped, narrower
// than a word that cannot break or lower than the lines their text needs at their width. Each is
// described by its name, its text and what is wrong. Empty when every text shows whole. Meaningful
// once the window is shown at its real size and laid out.
inline QStringList cutLabels(const QWidget& window) {
    QStringList cut;
    for (QLabel* label : window.findChildren<QLabel*>()) {
        if (!label->isVisible())
            continue;
        const auto describe = [&](const QString& problem) {
            cut.append(
                QStringLiteral("%1 « %2 » %3").arg(label->objectName(), label->text(), problem));
        };
        if (label->wordWrap()) {
            const int needed = label->heightForWidth(label->width());
            if (label->height() < needed)
                describe(QStringLiteral("height %1 < %2").arg(label->height()).arg(needed));
            // Its longest word that cannot break.
            if (label->width() < label->minimumSizeHint().width())
                describe(QStringLiteral("width %1 < %2")
                             .arg(label->width())
                             .arg(label->minimumSizeHint().width()));
        } else if (label->width() < label->sizeHint().width() ||
                   label->height() < label->sizeHint().height()) {
            describe(QStringLiteral("size %1x%2 < %3x%4")
                         .arg(label->width())
                         .arg(label->height())
                         .arg(label->sizeHint().width())
                         .arg(label->sizeHint().height()));
        }
        // Every widget that holds the label, up to the window, shows all of it.
        for (QWidget* holder = label->parentWidget(); holder; holder = holder->parentWidget()) {
            const QRect shown(label->mapTo(holder, QPoint(0, 0)), label->size());
            if (!holder->rect().contains(shown))
                describe(QStringLiteral("outside %1").arg(holder->objectName()));
            if (holder == &window)
                break;
        }
    }
    return cut;
}
