#pragma once

#include <QDialog>
#include <QString>

#include <QCoroTask>

#include <optional>

class AppModel;
class BreakableLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedLayout;
class SymbolLabel;

// The sheet that deletes the account for good: says what deletion destroys, asks for the
// password and calls AppModel::deleteAccount, which signs out when the server agrees; the
// sheet then closes itself. Window-modal over the window that opens it; its state starts
// anew each time it is built. While a deletion runs it refuses to be closed by Escape or
// the window's close button; "Annuler" always closes it, and a deletion under way goes on
// to its end. It is 460 wide and 420 high, higher only when its texts need more lines
// (a long name or address). The model must outlive the sheet. Main thread.
class DeleteAccountView : public QDialog {
    Q_OBJECT

public:
    explicit DeleteAccountView(AppModel& model, QWidget* parent = nullptr);

    bool isDeleting() const { return m_isDeleting; }
    const std::optional<QString>& error() const { return m_error; }

    // Deletes the account with the password as typed; does nothing without a password or
    // while a deletion runs. A failure is shown under the field and keeps the account.
    QCoro::Task<void> deleteAccount();

    // Escape and the window's close button: refused while a deletion runs.
    void reject() override;

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void dismiss();
    void refresh();
    void showHeader();
    void fitToContent();

    AppModel& m_model;
    bool m_isDeleting = false;
    std::optional<QString> m_error;

    BreakableLabel* m_header;
    QLineEdit* m_password;
    SymbolLabel* m_errorLabel;
    QPushButton* m_deleteButton;
    QStackedLayout* m_deleteButtonContent;
};
