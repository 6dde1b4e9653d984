#include "app/ui/LinkLabel.h"

#include <QFocusEvent>

LinkLabel::LinkLabel(const QString& html, QWidget* parent)
    : QLabel(html, parent) {
    setTextFormat(Qt::RichText);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    setOpenExternalLinks(false);
}

void LinkLabel::focusInEvent(QFocusEvent* event) {
    QLabel::focusInEvent(event);
    // A label takes the focus with none of its links marked, and the next Tab only marks
    // the first: mark it at once, so that the stop shows and the next Tab moves on.
    if (event->reason() == Qt::TabFocusReason)
        focusNextPrevChild(true);
    else if (event->reason() == Qt::BacktabFocusReason)
        focusNextPrevChild(false);
}

bool LinkLabel::focusNextPrevChild(bool next) {
    // Looking backwards from a link that opens the text, QLabel finds that same link again
    // and Shift+Tab would never leave: there is no link before it, so the focus moves on.
    if (!next && selectionStart() == 0)
        return QWidget::focusNextPrevChild(next);
    return QLabel::focusNextPrevChild(next);
}
