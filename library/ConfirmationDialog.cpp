/*
 * Sets up a QMessageBox as a warning, with plain-text title and message, a destructive action
 * button and the standard Cancel button. Its only outward signal is confirmed, emitted from
 * buttonClicked when the clicked button is the stored action; Cancel emits nothing.
 */
#include "library/ConfirmationDialog.h"

#include "platform/WindowTitle.h"

#include <QLabel>
#include <QPushButton>

ConfirmationDialog::ConfirmationDialog(const QString& title, const QString& message,
                                       const QString& actionText, QWidget* parent)
    : QMessageBox(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    setIcon(QMessageBox::Warning);
    setWindowTitle(WindowTitle::shownAsIs(title));
    setTextFormat(Qt::PlainText);
    setText(title);
    setInformativeText(message);
    // Names and recipients come from the server: never read them as rich text.
    if (auto* informative = findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    m_action = addButton(actionText, QMessageBox::DestructiveRole);
    m_action->setObjectName(QStringLiteral("confirmButton"));
    QPushButton* cancel = addButton(QMessageBox::Cancel);
    // The platform's cancel button, in the language of the screens.
    cancel->setText(QStringLiteral("Annuler"));
    cancel->setObjectName(QStringLiteral("cancelButton"));
    // Cancel is both the default and the escape button, so neither Return nor Escape can trigger
    // the destructive action.
    setDefaultButton(cancel);
    setEscapeButton(cancel);
    connect(this, &QMessageBox::buttonClicked, this, [this](QAbstractButton* button) {
        if (button == m_action)
            Q_EMIT confirmed();
    });
}

QAbstractButton* ConfirmationDialog::cancelButton() const
{
    return button(QMessageBox::Cancel);
}
