#pragma once

#include "protection/FilePreview.h"
#include "protection/ProtectionResult.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AppModel;
class Clipboard;
class Notifier;
class SessionStore;
class StagingFolder;

// The floating window that hosts one quick-protect panel: a tool window that stays on top,
// titled "Protéger avec Quorvelle", as large as its content asks, closable but neither
// resizable nor minimisable. Reports its closing, whatever closed it, before close()
// returns.
class ProtectPanel : public QWidget {
    Q_OBJECT

public:
    explicit ProtectPanel(QWidget* content);

Q_SIGNALS:
    void windowWillClose();

protected:
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};

// The application's one entry into the protect flow. Every way of handing PDFs to the
// application ends in enqueue: the files wait in a first-in, first-out queue, and one
// floating quick-protect panel at a time shows the next of them, on a private copy in a
// fresh staging folder. A successful protection posts the local notification; the panel's
// "Annuler" and "Terminé" re-read the session and reload the documents; when the panel
// closes its staging folder goes and the next file's panel opens on a later turn of the
// event loop. A file over the size limit is not copied: its panel works on the file itself,
// whose protect run refuses it from its size alone. When the application quits, however
// it quits, the staging folder goes too.
//
// One shared instance for the application (shared()), kept for the life of the process;
// tests build their own from their own parts, which must outlive it. Main thread only.
class ProtectPanelController : public QObject {
    Q_OBJECT

public:
    // Shows the PDF open panel and answers the chosen files in their order; none when the
    // user cancelled.
    using ChooseFiles = std::function<std::optional<QList<QUrl>>()>;

    struct Services {
        AppModel& appModel;
        SessionStore& sessions;
        Clipboard& clipboard;
        Notifier& notifier;
        ChooseFiles chooseFiles;
        // The service's base URL, for the panels' requests and links.
        QUrl baseURL;
        // The file header shown in a panel, read without blocking the event loop; none
        // when not set.
        std::function<QCoro::Task<FilePreview>(const QUrl&)> readPreview;
    };

    // The one controller of the application, built on first use from the shared model and
    // session store, the desktop's clipboard and notifications and the real open panel.
    static ProtectPanelController& shared();
    // "Protéger un PDF…": chooseFiles on the shared controller.
    static void openChooser();

    // The real open panel: PDFs only, several at once, "Choisissez les PDF à protéger",
    // confirmed with "Protéger"; in front of every window of the application, the protect
    // panel included, and attached to the active window.
    static std::optional<QList<QUrl>> runOpenPanel();

    explicit ProtectPanelController(Services services, QObject* parent = nullptr);
    ~ProtectPanelController() override;

    // Shows the open panel; the chosen files go to enqueue.
    void chooseFiles();
    // Keeps the PDFs among urls (by file-name extension), queues them, and opens a panel or
    // brings the open one to the front.
    void enqueue(const QList<QUrl>& urls);
    // The same on the next turn of the event loop, for callers that must answer first
    // (a D-Bus call, the launch); dropped when the controller is gone by then.
    void enqueueLater(const QList<QUrl>& urls);
    // Opens the panel of the next queued file that can be staged; skips the others.
    void showNext();
    // Copies the file into a fresh private staging folder (see StagingFolder) and returns
    // the copy; none when that fails (the half-made folder is then removed).
    std::optional<QUrl> stageFile(const QUrl& url);
    // After a successful protection: asks for permission, then posts the notification.
    void notifyProtected(const ProtectionResult& result);
    // Posts "Lien protégé copié" for the document when granted.
    static void postProtectedNotification(bool granted, const QString& name, Notifier& notifier);
    // The panel's buttons: re-reads the session, starts an unforced document reload and
    // closes the panel. The result is not looked at.
    void finish(const std::optional<ProtectionResult>& result);

    const QList<QUrl>& queue() const { return m_queue; }
    ProtectPanel* panel() const { return m_panel; }
    // The staging folder of the open panel's copy, or none.
    std::optional<QString> stagedFolder() const;

Q_SIGNALS:
    // A panel was opened (for tests and whoever follows the panels).
    void panelShown(ProtectPanel* panel);

private:
    // Whatever closed the panel: removes the staging folder, forgets the panel and opens the
    // next one later.
    void windowWillClose();
    void bringPanelForward();
    void removeStagedFolder();
    // Shows the panel for the staged copy of url.
    void openPanel(const QUrl& url, const QUrl& copy, const FilePreview& preview);

    Services m_services;
    QList<QUrl> m_queue;
    QPointer<ProtectPanel> m_panel;
    // A file is staged and its header is being read: its panel is about to open.
    bool m_opening = false;
    std::unique_ptr<StagingFolder> m_stagedFolder;
};
