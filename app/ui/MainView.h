#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class AppModel;
class QMessageBox;

// The root of the main window: the sign-in screen while the model has no session, else
// the library, swapped at once when the session comes or goes; over either, the alert
// "Une erreur est survenue" shown exactly while AppModel::errorMessage holds a text, whose
// "OK" sets it back to none. The library comes from a factory (it lives in another
// library, built over this one). The model must outlive the view. Main thread.
class MainView : public QWidget {
    Q_OBJECT

public:
    // Builds the library's widget, a child of parent.
    using LibraryFactory = std::function<QWidget*(QWidget* parent)>;

    MainView(AppModel& model, LibraryFactory libraryFactory, QWidget* parent = nullptr);
    ~MainView() override;

    // The screen shown: a SignInView or the library's widget.
    QWidget* content() const { return m_content; }
    // The error alert while it is shown, else null.
    QMessageBox* errorAlert() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showContent();
    void showErrorAlert();

    AppModel& m_model;
    LibraryFactory m_libraryFactory;
    QPointer<QWidget> m_content;
    bool m_showsLibrary = false;
    QPointer<QMessageBox> m_alert;
};
