#include "extension/ShareViewController.h"

#include "platform/ExtensionContext.h"
#include "platform/StagingFolder.h"
#include "protection/PDFCrypto.h"
#include "protection/QuickProtectModel.h"
#include "protection/QuickProtectView.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProgressBar>
#include <QUuid>
#include <QVBoxLayout>

#include <sys/stat.h>

namespace {

const QString pdfType = QStringLiteral("application/pdf");

QWidget* placeholder()
{
    auto* frame = new QWidget;
    frame->setObjectName(QStringLiteral("placeholder"));
    frame->setFixedSize(ShareViewController::initialSize);
    auto* layout = new QVBoxLayout(frame);
    auto* progress = new QProgressBar(frame);
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    // The small control size.
    progress->setFixedSize(48, 10);
    layout->addWidget(progress, 0, Qt::AlignCenter);
    return frame;
}

// The size a widget asks for, within its own bounds (the placeholder's fixed frame).
QSize fittingSize(const QWidget* content)
{
    return content->sizeHint().expandedTo(content->minimumSize()).boundedTo(content->maximumSize());
}

// A regular file larger than a protect run accepts. It is not worth a copy: the run refuses
// it from its size before reading a byte.
bool isOverTheSizeLimit(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode)
        && info.st_size > PDFCrypto::largestFileSize;
}

} // namespace

ShareViewController::Staging::Staging() = default;

ShareViewController::Staging::~Staging() = default;

bool ShareViewController::Staging::record(std::unique_ptr<StagingFolder> folder)
{
    {
        const std::lock_guard lock(m_mutex);
        if (!m_ended) {
            m_folder = std::move(folder);
            return true;
        }
    }
    // Removed here, outside the lock.
    folder.reset();
    return false;
}

void ShareViewController::Staging::remove()
{
    std::unique_ptr<StagingFolder> folder;
    {
        const std::lock_guard lock(m_mutex);
        folder = std::move(m_folder);
    }
}

void ShareViewController::Staging::end()
{
    {
        const std::lock_guard lock(m_mutex);
        m_ended = true;
    }
    remove();
}

bool ShareViewController::Staging::hasEnded() const
{
    const std::lock_guard lock(m_mutex);
    return m_ended;
}

std::optional<QString> ShareViewController::Staging::folder() const
{
    const std::lock_guard lock(m_mutex);
    if (!m_folder)
        return std::nullopt;
    return m_folder->path();
}

ShareViewController::ShareViewController(ExtensionContext* context, Services services, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
    , m_services(std::move(services))
    , m_staging(std::make_shared<Staging>())
{
    resize(initialSize);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    host(placeholder());
    loadInput();
}

ShareViewController::~ShareViewController()
{
    m_staging->end();
}

void ShareViewController::host(QWidget* content)
{
    if (m_hosted) {
        m_hosted->removeEventFilter(this);
        layout()->removeWidget(m_hosted);
        m_hosted->hide();
        m_hosted->deleteLater();
    }
    m_hosted = content;
    content->setParent(this);
    layout()->addWidget(content);
    content->installEventFilter(this);
    content->show();
    adoptPreferredSize(fittingSize(content));
}

bool ShareViewController::eventFilter(QObject* watched, QEvent* event)
{
    // The hosted content asks for a new layout when what it shows changes size.
    if (watched == m_hosted && event->type() == QEvent::LayoutRequest)
        adoptPreferredSize(fittingSize(m_hosted));
    return QWidget::eventFilter(watched, event);
}

void ShareViewController::adoptPreferredSize(QSize size)
{
    if (size.width() <= 0 || size.height() <= 0 || size == m_preferredContentSize)
        return;
    m_preferredContentSize = size;
    Q_EMIT preferredContentSizeChanged(size);
}

void ShareViewController::loadInput()
{
    std::optional<QList<ExtensionItem>> items;
    if (m_context)
        items = m_context->inputItems();
    if (items) {
        for (const ExtensionItem& item : *items) {
            for (const std::shared_ptr<ItemProvider>& attachment : item.attachments) {
                if (!attachment->hasItemConformingToTypeIdentifier(pdfType))
                    continue;
                const std::optional<QString> suggestedName = attachment->suggestedName();
                const QPointer<ShareViewController> self(this);
                attachment->loadFileRepresentation(
                    pdfType, [self, staging = m_staging, suggestedName](std::optional<QUrl> file,
                                                                        std::optional<QString> error) {
                        handleLoadedFile(std::move(file), std::move(error), self, staging, suggestedName);
                    });
                return;
            }
        }
    }
    m_staging->end();
    if (m_context)
        m_context->cancelRequest(ExtensionError::userCancelled());
}

void ShareViewController::handleLoadedFile(std::optional<QUrl> file, std::optional<QString> error,
                                           QPointer<ShareViewController> controller, std::shared_ptr<Staging> staging,
                                           std::optional<QString> suggestedName)
{
    Q_UNUSED(error);
    // A request that has ended (its controller gone, its window closed) stages nothing.
    std::optional<StagedFile> staged;
    if (file && !staging->hasEnded())
        staged = stageFile(*file, suggestedName, *staging);
    // The application object outlives every controller: the hand-over never reaches a
    // destroyed receiver, and the controller is looked up again on the main thread. When
    // the event loop has already quit, the hand-over never runs: the folder is recorded in
    // staging, whose end removes it.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [controller, staging, staged] {
            if (controller && !staging->hasEnded())
                controller->presentStagedFile(staged);
            else
                staging->end();
        },
        Qt::QueuedConnection);
}

std::optional<ShareViewController::StagedFile> ShareViewController::stageFile(
    const QUrl& file, const std::optional<QString>& suggestedName, Staging& staging)
{
    const QString source = file.toLocalFile();
    const QString fileName = QFileInfo(source).fileName();
    const QString name = suggestedName ? *suggestedName : fileName;
    if (fileName.isEmpty())
        return std::nullopt;
    if (isOverTheSizeLimit(source))
        return StagedFile{file, name, std::nullopt};

    // Private from the moment it exists (mode 0700), in the user's own temporary directory,
    // and recorded before the copy starts.
    std::unique_ptr<StagingFolder> made =
        StagingFolder::create(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    if (!made)
        return std::nullopt;
    const QString folder = made->path();
    if (!staging.record(std::move(made)))
        return std::nullopt;
    const QString copy = QDir(folder).filePath(fileName);
    const bool copied = QFile::copy(source, copy);
    if (staging.hasEnded()) {
        // The request ended during the copy and removed the folder: whatever the copy wrote
        // meanwhile goes too.
        QDir(folder).removeRecursively();
        return std::nullopt;
    }
    if (!copied) {
        staging.remove();
        return std::nullopt;
    }
    return StagedFile{QUrl::fromLocalFile(copy), name, folder};
}

void ShareViewController::presentStagedFile(std::optional<StagedFile> staged)
{
    if (!staged) {
        m_staging->end();
        if (m_context)
            m_context->cancelRequest(ExtensionError::userCancelled());
        return;
    }
    showQuickProtect(staged->fileURL, staged->name);
}

void ShareViewController::showQuickProtect(const QUrl& fileURL, const QString& name)
{
    if (!m_services.readPreview) {
        showPanel(fileURL, name, FilePreview{});
        return;
    }
    QCoro::connect(m_services.readPreview(fileURL), this, [this, fileURL, name](const FilePreview& preview) {
        showPanel(fileURL, name, preview);
    });
}

void ShareViewController::showPanel(const QUrl& fileURL, const QString& name, const FilePreview& preview)
{
    m_model = QuickProtectModel::create(fileURL, name,
                                        {m_services.sessions, m_services.clipboard, m_services.baseURL}, preview);
    const QPointer<ShareViewController> self(this);
    m_model->setOnFinish([self](const std::optional<ProtectionResult>& result) {
        if (self)
            self->finish(result);
    });
    host(new QuickProtectView(m_model, m_services.clipboard));
}

void ShareViewController::finish(const std::optional<ProtectionResult>& result)
{
    m_staging->end();
    if (!m_context)
        return;
    if (result)
        m_context->completeRequest();
    else
        m_context->cancelRequest(ExtensionError::userCancelled());
}

void ShareViewController::removeStagedFolder()
{
    m_staging->remove();
}

void ShareViewController::closeEvent(QCloseEvent* event)
{
    // Nothing stops a running protect: the window stays until the run has ended.
    if (m_model && m_model->phase().kind() == QuickProtectPhase::Case::working) {
        event->ignore();
        return;
    }
    finish(m_model ? m_model->result() : std::nullopt);
    event->accept();
}
