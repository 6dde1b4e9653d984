#include "app/ui/ProtectPanelController.h"

#include "model/AppModel.h"
#include "core/SessionStore.h"
#include "platform/FreedesktopNotifier.h"
#include "platform/Notifier.h"
#include "platform/QtClipboard.h"
#include "platform/StagingFolder.h"
#include "platform/WindowActivation.h"
#include "protection/FilePreviewReader.h"
#include "protection/PDFCrypto.h"
#include "protection/QuickProtectModel.h"
#include "protection/QuickProtectView.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMetaObject>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>
#include <QWindow>

#include <sys/stat.h>

namespace {

bool isPDF(const QUrl& url)
{
    // The name decides, as with any file the desktop types by its extension; the contents
    // are the protect run's business.
    const QString name = url.fileName();
    if (name.isEmpty())
        return false;
    static const QMimeDatabase types;
    return types.mimeTypeForFile(name, QMimeDatabase::MatchExtension).inherits(QStringLiteral("application/pdf"));
}

// A regular file larger than a protect run accepts. It is not worth a copy: the run refuses
// it from its size before reading a byte.
bool isOverTheSizeLimit(const QUrl& url)
{
    struct stat info {};
    return url.isLocalFile() && ::stat(QFile::encodeName(url.toLocalFile()).constData(), &info) == 0
        && S_ISREG(info.st_mode) && info.st_size > PDFCrypto::largestFileSize;
}

} // namespace

ProtectPanel::ProtectPanel(QWidget* content)
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                           | Qt::WindowCloseButtonHint)
{
    setWindowTitle(QStringLiteral("Protéger avec Quorvelle"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The panel follows its content's preferred size and cannot be resized by hand.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(content);
}

void ProtectPanel::closeEvent(QCloseEvent* event)
{
    event->accept();
    Q_EMIT windowWillClose();
}

void ProtectPanel::mousePressEvent(QMouseEvent* event)
{
    // Movable by its background.
    if (event->button() == Qt::LeftButton && windowHandle())
        windowHandle()->startSystemMove();
    QWidget::mousePressEvent(event);
}

ProtectPanelController& ProtectPanelController::shared()
{
    // Made once even when two threads race for it, and never destroyed.
    static ProtectPanelController* const instance = [] {
        AppModel& model = AppModel::shared();
        return new ProtectPanelController(Services{
            .appModel = model,
            .sessions = SessionStore::shared(),
            .clipboard = *new QtClipboard,
            .notifier = *new FreedesktopNotifier(QStringLiteral("Quorvelle")),
            .chooseFiles = &ProtectPanelController::runOpenPanel,
            .baseURL = model.baseURL(),
            .readPreview = &readFilePreview,
        });
    }();
    return *instance;
}

void ProtectPanelController::openChooser()
{
    shared().chooseFiles();
}

std::optional<QList<QUrl>> ProtectPanelController::runOpenPanel()
{
    // In front of every window of the application: attached to the window it is opened from,
    // and in the stay-on-top layer of the protect panel, which would otherwise cover it.
    QFileDialog dialog;
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint);
    dialog.setWindowTitle(QStringLiteral("Choisissez les PDF à protéger"));
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Protéger"));
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setMimeTypeFilters({QStringLiteral("application/pdf")});
    dialog.winId();
    if (QWidget* opener = QApplication::activeWindow(); opener && opener->windowHandle())
        dialog.windowHandle()->setTransientParent(opener->windowHandle());
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.selectedUrls();
}

ProtectPanelController::ProtectPanelController(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    // Quitting (the tray menu, a termination signal) leaves no plaintext copy behind, though
    // the shared controller itself is never destroyed.
    if (QCoreApplication* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &ProtectPanelController::removeStagedFolder);
}

ProtectPanelController::~ProtectPanelController()
{
    if (m_panel) {
        // Closing now would open the next panel: the controller is going, so nothing follows.
        disconnect(m_panel, nullptr, this, nullptr);
        delete m_panel;
    }
    removeStagedFolder();
}

std::optional<QString> ProtectPanelController::stagedFolder() const
{
    if (!m_stagedFolder)
        return std::nullopt;
    return m_stagedFolder->path();
}

void ProtectPanelController::removeStagedFolder()
{
    m_stagedFolder.reset();
}

void ProtectPanelController::chooseFiles()
{
    if (!m_services.chooseFiles)
        return;
    if (const std::optional<QList<QUrl>> chosen = m_services.chooseFiles())
        enqueue(*chosen);
}

void ProtectPanelController::enqueueLater(const QList<QUrl>& urls)
{
    QMetaObject::invokeMethod(
        this, [this, urls] { enqueue(urls); }, Qt::QueuedConnection);
}

void ProtectPanelController::enqueue(const QList<QUrl>& urls)
{
    QList<QUrl> kept;
    for (const QUrl& url : urls) {
        if (isPDF(url))
            kept.append(url);
    }
    if (kept.isEmpty())
        return;
    m_queue.append(kept);
    if (!m_panel)
        showNext();
    else
        bringPanelForward();
}

void ProtectPanelController::bringPanelForward()
{
    // The one panel keeps every later file waiting: it comes back whatever the window
    // manager did with it (minimised, hidden with the desktop shown, on another workspace).
    bringWindowForward(*m_panel);
}

void ProtectPanelController::showNext()
{
    // Files handed in between a panel's closing and the deferred call have opened their
    // panel already: one panel at a time.
    if (m_panel || m_opening)
        return;
    // A loop rather than the recursion of "skip and try the next": a long queue of files
    // that cannot be copied does not deepen the stack.
    while (!m_queue.isEmpty()) {
        const QUrl url = m_queue.takeFirst();
        const std::optional<QUrl> copy = isOverTheSizeLimit(url) ? std::optional<QUrl>(url) : stageFile(url);
        if (!copy)
            continue;
        if (!m_services.readPreview) {
            openPanel(url, *copy, FilePreview{});
            return;
        }
        // The header is read by a helper process that may take seconds on a hostile file;
        // the event loop goes on meanwhile, and files handed in wait in the queue.
        m_opening = true;
        QCoro::connect(m_services.readPreview(*copy), this, [this, url, copy = *copy](const FilePreview& preview) {
            m_opening = false;
            openPanel(url, copy, preview);
        });
        return;
    }
}

void ProtectPanelController::openPanel(const QUrl& url, const QUrl& copy, const FilePreview& preview)
{
    std::shared_ptr<QuickProtectModel> model = QuickProtectModel::create(
        copy, url.fileName(), {m_services.sessions, m_services.clipboard, m_services.baseURL}, preview);
    const QPointer<ProtectPanelController> self(this);
    // The model keeps its success callback after its panel has gone: a run that ends
    // later still posts its notification.
    model->setOnSuccess([self](const ProtectionResult& result) {
        if (self)
            self->notifyProtected(result);
    });
    model->setOnFinish([self](const std::optional<ProtectionResult>& result) {
        if (self)
            self->finish(result);
    });

    auto* panel = new ProtectPanel(new QuickProtectView(std::move(model), m_services.clipboard));
    connect(panel, &ProtectPanel::windowWillClose, this, &ProtectPanelController::windowWillClose);
    panel->adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = panel->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        panel->move(frame.topLeft());
    }
    m_panel = panel;
    bringPanelForward();
    Q_EMIT panelShown(panel);
}

std::optional<QUrl> ProtectPanelController::stageFile(const QUrl& url)
{
    const QString source = url.isLocalFile() ? url.toLocalFile() : QString();
    const QString name = QFileInfo(source).fileName();
    if (name.isEmpty() || !QFileInfo(source).isFile())
        return std::nullopt;
    // Private from the moment it exists (mode 0700), in the user's own temporary directory.
    std::unique_ptr<StagingFolder> folder = StagingFolder::create(
        QStringLiteral("Quorvelle-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    if (!folder)
        return std::nullopt;
    const QString copy = QDir(folder->path()).filePath(name);
    // A failed copy takes its half-made folder with it.
    if (!QFile::copy(source, copy))
        return std::nullopt;
    m_stagedFolder = std::move(folder);
    return QUrl::fromLocalFile(copy);
}

void ProtectPanelController::notifyProtected(const ProtectionResult& result)
{
    Notifier& notifier = m_services.notifier;
    const QString name = result.name;
    notifier.requestAuthorization([name, &notifier](bool granted) {
        postProtectedNotification(granted, name, notifier);
    });
}

void ProtectPanelController::postProtectedNotification(bool granted, const QString& name, Notifier& notifier)
{
    if (!granted)
        return;
    notifier.add(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), QStringLiteral("Lien protégé copié"),
                 QStringLiteral("« ") + name + QStringLiteral(" » est prêt à être partagé."));
}

void ProtectPanelController::finish(const std::optional<ProtectionResult>& result)
{
    Q_UNUSED(result);
    const QPointer<ProtectPanelController> self(this);
    m_services.appModel.reloadSessionIfChanged();
    // Nobody waits for the reload: it runs to its end on its own.
    m_services.appModel.loadDocuments(false);
    if (self && self->m_panel)
        self->m_panel->close();
}

void ProtectPanelController::windowWillClose()
{
    removeStagedFolder();
    // The panel is closing: it goes once the event that closes it is over.
    if (m_panel)
        m_panel->deleteLater();
    m_panel = nullptr;
    // The next panel opens once the closing one is gone.
    QTimer::singleShot(0, this, &ProtectPanelController::showNext);
}
