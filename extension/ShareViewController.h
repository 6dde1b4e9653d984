#pragma once

#include "core/Configuration.h"
#include "protection/FilePreview.h"
#include "protection/ProtectionResult.h"

#include <QCoroTask>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class Clipboard;
class ExtensionContext;
class QuickProtectModel;
class SessionStore;
class StagingFolder;

// The content of the share and action extensions (QuorvelleShare, QuorvelleAction), one per
// request: takes the request's first PDF attachment, copies it into a private staging
// folder, shows the quick-protect panel for the copy, and when the owner closes the panel
// deletes the folder and completes the request (a link was made) or cancels it with the
// "user cancelled" error (none was made). While a protect runs the window cannot be closed:
// nothing stops a running protect. A file over the size limit is not copied: the panel
// works on the delivered file, whose protect run refuses it from its size alone.
//
// Main thread, but for the delivery of the attachment (handleLoadedFile, stageFile), which
// runs on the provider's worker thread: the staging folder is recorded there as soon as it
// exists (in a Staging shared with the delivery, under its lock), so that a request that
// ends meanwhile, or a process that quits, removes it; a copy that finishes after the
// request ended is removed by the delivery itself. The outcome reaches the main thread
// through the event queue. Every callback holds the controller weakly. The context,
// session store and clipboard must outlive the controller.
class ShareViewController : public QWidget {
    Q_OBJECT

public:
    struct Services {
        SessionStore& sessions;
        Clipboard& clipboard;
        QUrl baseURL = defaultAPIBaseURL();
        // The panel header of a file (thumbnail and detail), read without blocking the event
        // loop.
        std::function<QCoro::Task<FilePreview>(const QUrl&)> readPreview;
    };

    // A staged copy: the copy, the name the panel shows, and the folder that holds it
    // (none when the file was too large to be worth a copy and is shown as delivered).
    struct StagedFile {
        QUrl fileURL;
        QString name;
        std::optional<QString> folder;
    };

    // The request's staging folder, shared by the controller (main thread) and the delivery
    // (the provider's thread). Once the request has ended it takes no folder any more.
    class Staging {
    public:
        Staging();
        ~Staging();
        // Records folder unless the request has ended (then folder is removed); false then.
        bool record(std::unique_ptr<StagingFolder> folder);
        // Removes the recorded folder, if any; the next call does nothing.
        void remove();
        // The request is over: removes the folder and refuses any later one.
        void end();
        bool hasEnded() const;
        std::optional<QString> folder() const;

    private:
        mutable std::mutex m_mutex;
        bool m_ended = false;
        std::unique_ptr<StagingFolder> m_folder;
    };

    static constexpr QSize initialSize{420, 120};

    // Shows the placeholder and starts looking for the PDF. context may be null.
    ShareViewController(ExtensionContext* context, Services services, QWidget* parent = nullptr);
    // Ends the request's staging: removes a folder still recorded, since it holds a plaintext
    // copy of the document, and lets no copy still under way stay.
    ~ShareViewController() override;

    // The folder of the current request, or none.
    std::optional<QString> stagedFolder() const { return m_staging->folder(); }
    // The size the window should take: the hosted content's, once it has one.
    QSize preferredContentSize() const { return m_preferredContentSize; }
    // The hosted content (the placeholder, then the panel's view).
    QWidget* hostedView() const { return m_hosted; }
    // The panel's model once the panel is shown.
    std::shared_ptr<QuickProtectModel> model() const { return m_model; }

    // Makes content the only thing shown, and adopts its size.
    void host(QWidget* content);
    // Looks for the first PDF attachment and asks for its file; cancels without one.
    void loadInput();
    // On the provider's thread: stages the delivered file while it still exists, unless the
    // request has ended, then hands the outcome to presentStagedFile on the main thread.
    // controller is only looked at there.
    static void handleLoadedFile(std::optional<QUrl> file, std::optional<QString> error,
                                 QPointer<ShareViewController> controller, std::shared_ptr<Staging> staging,
                                 std::optional<QString> suggestedName);
    // Copies file into a new private folder (see StagingFolder) named by an upper-case UUID,
    // recorded in staging as soon as it exists, under the file's own name; the panel shows
    // suggestedName when there is one. None when the folder or the copy cannot be made, or
    // the request ended meanwhile (nothing is left then).
    static std::optional<StagedFile> stageFile(const QUrl& file, const std::optional<QString>& suggestedName,
                                               Staging& staging);
    // Main thread: shows the panel for the staged copy, or cancels without one.
    void presentStagedFile(std::optional<StagedFile> staged);
    // Reads the file's header (the placeholder stays meanwhile), then shows the panel.
    void showQuickProtect(const QUrl& fileURL, const QString& name);
    // The panel's onFinish: removes the folder, then completes (a result) or cancels.
    void finish(const std::optional<ProtectionResult>& result);
    // Removes the staging folder with its content once; later calls do nothing.
    void removeStagedFolder();

Q_SIGNALS:
    void preferredContentSizeChanged(QSize size);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Closing the window ends the request as the panel's buttons do; while a protect runs it
    // is refused.
    void closeEvent(QCloseEvent* event) override;

private:
    void adoptPreferredSize(QSize size);
    void showPanel(const QUrl& fileURL, const QString& name, const FilePreview& preview);

    ExtensionContext* m_context;
    Services m_services;
    std::shared_ptr<Staging> m_staging;
    QSize m_preferredContentSize = initialSize;
    QPointer<QWidget> m_hosted;
    std::shared_ptr<QuickProtectModel> m_model;
};
