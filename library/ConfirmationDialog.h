#pragma once

#include <QMessageBox>

// The confirmation of an irreversible action: its title always shown (as the window's
// title and as the dialog's main text), a message, one destructive button and the
// platform's cancel button (Escape), which only closes it. Window-modal over its parent
// and deleted when it closes. Main thread.
class ConfirmationDialog : public QMessageBox {
    Q_OBJECT

public:
    ConfirmationDialog(const QString& title, const QString& message, const QString& actionText,
                       QWidget* parent);

    QAbstractButton* actionButton() const { return m_action; }
    QAbstractButton* cancelButton() const;

Q_SIGNALS:
    // The destructive button was chosen; the dialog closes.
    void confirmed();

private:
    QAbstractButton* m_action = nullptr;
};
