#pragma once

#include "protection/QuickProtectModel.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <memory>

class Clipboard;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;
class QVBoxLayout;

// The whole content of a quick-protect panel: a header naming the file, then the screen
// of the model's phase (sign-in, protection form, progress, done, failed). It shows the
// model's state, writes the model's inputs through its controls, starts the model's
// sign-in and protect, and decides which buttons are enabled, what Escape and Return do
// and where the focus goes. It holds no phase of its own and closes nothing: its "Annuler"
// and "Terminé" hand the result to the model's onFinish, whose owner closes the panel.
//
// Fixed width 420; the height follows the screen. Holds the model (shared) for its life;
// the clipboard (for the share menu's copy) must outlive it. Main thread.
class QuickProtectView : public QWidget {
    Q_OBJECT

public:
    QuickProtectView(std::shared_ptr<QuickProtectModel> model, Clipboard& clipboard,
                     QWidget* parent = nullptr);
    ~QuickProtectView() override;

    const std::shared_ptr<QuickProtectModel>& model() const { return m_model; }

    // Calls the model's onFinish once with its result; does nothing without onFinish.
    void finish();
    // Back to the form after a failure; every input keeps its value.
    void retry();

    // The address that "Envoyer par e-mail" opens: a new message whose body is the link.
    static QUrl mailURL(const QUrl& link);

    // 420 wide, as high as the header and the current screen need at that width.
    QSize sizeHint() const override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildSignIn();
    QWidget* buildForm();
    QWidget* buildWorking();
    QWidget* buildDone();
    QWidget* buildFailed();
    QWidget* buttonRow(std::initializer_list<QWidget*> buttons);
    QPushButton* cancelButton();

    // Shows the screen of the model's phase: a new screen when the case changed (with its
    // focus and a short spring-like fade), else the new payload in place.
    void showPhase();
    void fadeIn(QWidget* screen);
    // Moves the focus to the field the current screen chose, once the view is shown.
    void givePendingFocus();
    void updateSignInButton();
    void updateProtectButton();
    void bounceCheckMark();

    std::shared_ptr<QuickProtectModel> m_model;
    Clipboard& m_clipboard;

    QVBoxLayout* m_layout = nullptr;
    QWidget* m_screen = nullptr;
    std::optional<QuickProtectPhase::Case> m_shownCase;

    // Controls of the current screen (null when another screen is shown).
    QPointer<QPushButton> m_cancelButton;
    QPointer<QPushButton> m_defaultButton;
    QPointer<QLineEdit> m_emailField;
    QPointer<QLineEdit> m_passwordField;
    QPointer<QPushButton> m_signInButton;
    QPointer<QPushButton> m_protectButton;
    QPointer<QLabel> m_stageLabel;
    QPointer<QLabel> m_checkMark;
    QPointer<QWidget> m_linkField;
    // Where the focus goes once the view is shown; null once it went there.
    QPointer<QWidget> m_pendingFocus;
};
