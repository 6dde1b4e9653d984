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
#include <optional>

class Clipboard;
class ExtensionContext;
class QuickProtectModel;
class SessionStore;

// The content of the share and action extensions (QuorvelleShare, QuorvelleAction), one per
// request: takes the request's first PDF attachment, copies it into a private staging
// folder, shows the quick-protect panel for the copy, and when the owner closes the panel
// deletes the folder and completes the request (a link was made) or cancels it with the
// "user cancelled" error (none was made).
//
// Main thread, but for the delivery of the attachment (handleLoadedFile, stageFile), which
// runs on the provider's worker thread and hands its result to the main thread through the
// event queue. Every callback holds the controller weakly. The context, session store and
// clipboard must outlive the controller.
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

    // A staged copy: the copy, the name the panel shows, and the folder that holds it.
    struct StagedFile {
        QUrl fileURL;
        QString name;
        QString folder;
    };

    static constexpr QSize initialSize{420, 120};

    // Shows the placeholder and starts looking for the PDF. context may be null.
    ShareViewController(ExtensionContext* context, Services services, QWidget* parent = nullptr);
    // Removes a staging folder still recorded: it holds a plaintext copy of the document.
    ~ShareViewController() override;

    // The folder of the current request, or none.
    std::optional<QString> stagedFolder() const { return m_stagedFolder; }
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
    // On the provider's thread: stages the delivered file while it still exists, then hands
    // the outcome to presentStagedFile on the main thread.
    static void handleLoadedFile(std::optional<QUrl> file, std::optional<QString> error,
                                 QPointer<ShareViewController> controller,
                                 std::optional<QString> suggestedName);
    // Copies file into a new folder (mode 0700) named by an upper-case UUID in
    // temporaryDirectory, under the file's own name; the panel shows suggestedName when
    // there is one. None when the folder or the copy cannot be made (nothing is left then).
    static std::optional<StagedFile> stageFile(const QUrl& file, const std::optional<QString>& suggestedName,
                                               const QString& temporaryDirectory);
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
    // Closing the window ends the request as the panel's buttons do.
    void closeEvent(QCloseEvent* event) override;

private:
    void adoptPreferredSize(QSize size);
    void showPanel(const QUrl& fileURL, const QString& name, const FilePreview& preview);

    ExtensionContext* m_context;
    Services m_services;
    std::optional<QString> m_stagedFolder;
    QSize m_preferredContentSize = initialSize;
    QPointer<QWidget> m_hosted;
    std::shared_ptr<QuickProtectModel> m_model;
};
