#include "protection/ElidedLinkField.h"

#include <QEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QStyle>
#include <QStyleOptionFrame>

ElidedLinkField::ElidedLinkField(QWidget* parent)
    : QLineEdit(parent)
{
    setReadOnly(true);
    setFrame(false);
    setContextMenuPolicy(Qt::DefaultContextMenu);
}

void ElidedLinkField::setLink(const QString& link)
{
    m_link = link;
    updateShownText();
}

void ElidedLinkField::focusInEvent(QFocusEvent* event)
{
    setText(m_link);
    QLineEdit::focusInEvent(event);
    setCursorPosition(0);
}

void ElidedLinkField::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // A context menu takes the focus for a moment; its Copy must still see the whole link.
    if (event->reason() != Qt::PopupFocusReason)
        updateShownText();
}

void ElidedLinkField::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    updateShownText();
}

void ElidedLinkField::changeEvent(QEvent* event)
{
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        updateShownText();
}

void ElidedLinkField::updateShownText()
{
    if (hasFocus()) {
        if (text() != m_link)
            setText(m_link);
        return;
    }
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect inner = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    // The line edit keeps a small margin on both sides of its text.
    const int width = inner.width() - 4;
    setText(fontMetrics().elidedText(m_link, Qt::ElideMiddle, qMax(width, 0)));
    setCursorPosition(0);
}
