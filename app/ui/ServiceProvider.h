#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

class ProtectPanelController;

// The running application's entry on the session bus (service app.quorvelle.Quorvelle,
// object /app/quorvelle, interface app.quorvelle.Quorvelle), through which the desktop
// hands it files:
// - protectFiles(as urls): the "Protéger avec Quorvelle" entry. Keeps the file URLs; with
//   none, answers the error "Aucun PDF sélectionné.", else hands them to the protect panels
//   and answers nothing.
// - openFiles(as urls): a second launch's command line. Its files go to the protect panels
//   in their order (the panel in front shows them); without files the launch asks for the
//   application itself, and the main window is shown and brought forward
//   (mainWindowRequested).
// Only callers of the user's own account are served. Neither method waits for a panel: the
// files reach the controller on a later turn of the event loop. Main thread.
class ServiceProvider : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "app.quorvelle.Quorvelle")

public:
    static QString serviceName();
    static QString objectPath();
    static QString interfaceName();
    // The error name of protectFiles's refusal.
    static QString noFilesError();

    // controller must outlive the provider.
    explicit ServiceProvider(ProtectPanelController& controller, QObject* parent = nullptr);

    // Puts the provider on the bus: the object, then the service name, which the bus grants
    // to one caller only. False (and nothing left on the bus) when the name belongs to
    // someone else or the bus is not there.
    bool registerOn(QDBusConnection bus);

    // The file URLs among texts, in their order.
    static QList<QUrl> fileURLs(const QStringList& texts);

public Q_SLOTS:
    // Answers the error text, or an empty text when the files were taken.
    QString protectFiles(const QStringList& urls);
    void openFiles(const QStringList& urls);

Q_SIGNALS:
    // A launch without files: the main window is to be shown, opened anew when closed.
    void mainWindowRequested();

private:
    // False (after answering the refusal) when the D-Bus caller is another user.
    bool callerIsOwnUser();
    void handOver(const QList<QUrl>& urls);

    ProtectPanelController& m_controller;
};
