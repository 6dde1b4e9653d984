#include "extension/ShareViewController.h"

#include "platform/ExtensionContext.h"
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

void removeFolder(const QString& folder)
{
    QDir(folder).removeRecursively();
}

} // namespace

ShareViewController::ShareViewController(ExtensionContext* context, Services services, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
    , m_services(std::move(services))
{
    resize(initialSize);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    host(placeholder());
    loadInput();
}

ShareViewController::~ShareViewController()
{
    removeStagedFolder();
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
                    pdfType, [self, suggestedName](std::optional<QUrl> file, std::optional<QString> error) {
                        handleLoadedFile(std::move(file), std::move(error), self, suggestedName);
                    });
                return;
            }
        }
    }
    removeStagedFolder();
    if (m_context)
        m_context->cancelRequest(ExtensionError::userCancelled());
}

void ShareViewController::handleLoadedFile(std::optional<QUrl> file, std::optional<QString> error,
                                           QPointer<ShareViewController> controller,
                                           std::optional<QString> suggestedName)
{
    Q_UNUSED(error);
    std::optional<StagedFile> staged;
    if (file && controller)
        staged = stageFile(*file, suggestedName, QDir::tempPath());
    // The application object outlives every controller: the hand-over never reaches a
    // destroyed receiver, and the controller is looked up again on the main thread.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [controller, staged] {
            if (controller) {
                controller->presentStagedFile(staged);
            } else if (staged) {
                // Nobody is left to show or remove the copy.
                removeFolder(staged->folder);
            }
        },
        Qt::QueuedConnection);
}

std::optional<ShareViewController::StagedFile> ShareViewController::stageFile(
    const QUrl& file, const std::optional<QString>& suggestedName, const QString& temporaryDirectory)
{
    const QString folder =
        QDir(temporaryDirectory).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    const QString fileName = QFileInfo(file.toLocalFile()).fileName();
    const QString name = suggestedName ? *suggestedName : fileName;

    // The temporary directory is shared by every user: the folder that will hold a
    // plaintext copy of the document is private from the moment it exists.
    if (!QDir().mkpath(temporaryDirectory) || ::mkdir(QFile::encodeName(folder).constData(), 0700) != 0)
        return std::nullopt;
    const QString copy = QDir(folder).filePath(fileName);
    if (fileName.isEmpty() || !QFile::copy(file.toLocalFile(), copy)) {
        removeFolder(folder);
        return std::nullopt;
    }
    return StagedFile{QUrl::fromLocalFile(copy), name, folder};
}

void ShareViewController::presentStagedFile(std::optional<StagedFile> staged)
{
    if (!staged) {
        removeStagedFolder();
        if (m_context)
            m_context->cancelRequest(ExtensionError::userCancelled());
        return;
    }
    m_stagedFolder = staged->folder;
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
    removeStagedFolder();
    if (!m_context)
        return;
    if (result)
        m_context->completeRequest();
    else
        m_context->cancelRequest(ExtensionError::userCancelled());
}

void ShareViewController::removeStagedFolder()
{
    if (!m_stagedFolder)
        return;
    removeFolder(*m_stagedFolder);
    m_stagedFolder.reset();
}

void ShareViewController::closeEvent(QCloseEvent* event)
{
    finish(m_model ? m_model->result() : std::nullopt);
    event->accept();
}
