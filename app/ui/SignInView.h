#pragma once

#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <optional>

class AnimatedSlot;
class AppModel;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabBar;
class SymbolLabel;

// The screen of the main window while nobody is signed in: signs in to an account or
// creates one through the application model, asks the service for a password-reset
// e-mail, and links to the service's help and legal pages. Its state (mode, fields, texts,
// working flag) lives as long as the screen; a screen shown anew starts from scratch.
// The model must outlive the screen. Main thread.
class SignInView : public QWidget {
    Q_OBJECT

public:
    // The two modes, in the order of the mode selector's segments.
    enum class Mode { signIn, registerAccount };
    // The segment title of a mode, and the mode of a title (none for any other text).
    static QString modeText(Mode mode);
    static std::optional<Mode> modeFromText(const QString& text);

    explicit SignInView(AppModel& model, QWidget* parent = nullptr);

    Mode mode() const { return m_mode; }
    void setMode(Mode mode);
    const std::optional<QString>& error() const { return m_error; }
    const std::optional<QString>& info() const { return m_info; }
    bool isWorking() const { return m_isWorking; }

    // Whether the form may be submitted: an e-mail as typed; a password of at least 8
    // user-perceived characters to create an account, 1 to sign in; a name to create an
    // account.
    bool canSubmit() const;
    // Return in a field: starts performSubmit when the form may be submitted.
    void submit();
    // Signs in or creates the account with the e-mail and name trimmed of spaces and tabs
    // and the password as typed; a failure is shown in red and changes nothing else.
    QCoro::Task<void> performSubmit();
    // Asks the service to send a password-reset e-mail; its answer is shown with the
    // envelope, a failure in red.
    QCoro::Task<void> requestPasswordReset();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setError(std::optional<QString> error);
    void setInfo(std::optional<QString> info);
    void setWorking(bool working);
    void refresh();
    QLabel* linkLabel(const QString& html, QWidget* parent);
    QString linkHtml(const QString& text, const QString& component) const;

    AppModel& m_model;
    Mode m_mode = Mode::signIn;
    std::optional<QString> m_error;
    std::optional<QString> m_info;
    bool m_isWorking = false;

    QTabBar* m_modeSelector;
    AnimatedSlot* m_nameSlot;
    QWidget* m_nameRow;
    QLineEdit* m_name;
    QLineEdit* m_email;
    QLineEdit* m_password;
    SymbolLabel* m_errorLabel;
    SymbolLabel* m_infoLabel;
    QPushButton* m_submitButton;
    AnimatedSlot* m_modeFooter;
    QLabel* m_legalText;
    QWidget* m_signInFooter;
    QPushButton* m_forgotButton;
};
