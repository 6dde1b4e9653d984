#pragma once

#include <QLabel>
#include <QStringList>
#include <QWidget>

// The word-wrapped labels shown in root (the window itself or a widget in it) that are
// lower than the lines their text needs at their width, each described by its name, its
// text and both heights: each of them is cut off. Empty when every sentence shows whole.
// Meaningful once root's window is shown at its real size and laid out.
inline QStringList clippedWrappedLabels(const QWidget& root) {
    QStringList clipped;
    for (QLabel* label : root.findChildren<QLabel*>()) {
        if (!label->wordWrap() || !label->isVisible() || label->text().isEmpty())
            continue;
        const int needed = label->heightForWidth(label->width());
        if (label->height() < needed)
            clipped.append(QStringLiteral("%1 « %2 » %3 < %4")
                               .arg(label->objectName(), label->text())
                               .arg(label->height())
                               .arg(needed));
    }
    return clipped;
}
