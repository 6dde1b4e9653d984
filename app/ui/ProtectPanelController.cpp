#include "app/ui/ProtectPanelController.h"

#include "model/AppModel.h"
#include "core/SessionStore.h"
#include "platform/FreedesktopNotifier.h"
#include "platform/Notifier.h"
#include "platform/QtClipboard.h"
#include "protection/FilePreviewReader.h"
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

void removeFolder(const QString& folder)
{
    QDir(folder).removeRecursively();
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
    QFileDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Choisissez les PDF à protéger"));
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Protéger"));
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setMimeTypeFilters({QStringLiteral("application/pdf")});
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.selectedUrls();
}

ProtectPanelController::ProtectPanelController(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
}

ProtectPanelController::~ProtectPanelController()
{
    if (m_panel) {
        // Closing now would open the next panel: the controller is going, so nothing follows.
        disconnect(m_panel, nullptr, this, nullptr);
        delete m_panel;
    }
    if (m_stagedFolder)
        removeFolder(*m_stagedFolder);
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
    m_panel->show();
    m_panel->raise();
    m_panel->activateWindow();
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
        const std::optional<QUrl> copy = stageFile(url);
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
    const QString temporaryDirectory = QDir::tempPath();
    const QString folder = QDir(temporaryDirectory)
                               .filePath(QStringLiteral("Quorvelle-")
                                         + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    const QString source = url.isLocalFile() ? url.toLocalFile() : QString();
    const QString name = QFileInfo(source).fileName();

    // The temporary directory is shared by every user: the folder that will hold a plaintext
    // copy of the document is private from the moment it exists.
    if (!QDir().mkpath(temporaryDirectory) || ::mkdir(QFile::encodeName(folder).constData(), 0700) != 0)
        return std::nullopt;
    const QString copy = QDir(folder).filePath(name);
    if (name.isEmpty() || !QFileInfo(source).isFile() || !QFile::copy(source, copy)) {
        removeFolder(folder);
        return std::nullopt;
    }
    m_stagedFolder = folder;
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
    if (m_stagedFolder)
        removeFolder(*m_stagedFolder);
    m_stagedFolder.reset();
    // The panel is closing: it goes once the event that closes it is over.
    if (m_panel)
        m_panel->deleteLater();
    m_panel = nullptr;
    // The next panel opens once the closing one is gone.
    QTimer::singleShot(0, this, &ProtectPanelController::showNext);
}
