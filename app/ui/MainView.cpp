#include "app/ui/MainView.h"

#include "model/AppModel.h"
#include "app/ui/SignInView.h"

#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

MainView::MainView(AppModel& model, LibraryFactory libraryFactory, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_libraryFactory(std::move(libraryFactory)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    showContent();
    connect(&m_model, &AppModel::sessionChanged, this, &MainView::showContent);
    connect(&m_model, &AppModel::errorMessageChanged, this, &MainView::showErrorAlert);
    showErrorAlert();
}

MainView::~MainView() = default;

QMessageBox* MainView::errorAlert() const {
    return m_alert && m_alert->isVisible() ? m_alert.data() : nullptr;
}

void MainView::showContent() {
    const bool signedIn = m_model.session().has_value();
    // Another owner's session keeps the library in place; only its coming or going swaps.
    if (m_content && m_showsLibrary == signedIn)
        return;
    if (m_content) {
        // The sign-out may come from a button of the screen being replaced: that screen
        // goes at once from view and is destroyed once its signal has returned.
        m_content->hide();
        layout()->removeWidget(m_content);
        m_content->deleteLater();
    }
    m_showsLibrary = signedIn;
    m_content = signedIn ? m_libraryFactory(this) : new SignInView(m_model, this);
    layout()->addWidget(m_content);
    m_content->show();
}

void MainView::showErrorAlert() {
    const std::optional<QString>& message = m_model.errorMessage();
    if (!message) {
        if (m_alert)
            m_alert->hide();
        return;
    }
    if (!m_alert) {
        m_alert = new QMessageBox(this);
        m_alert->setObjectName(QStringLiteral("errorAlert"));
        m_alert->setWindowTitle(QStringLiteral("Une erreur est survenue"));
        m_alert->setIcon(QMessageBox::Warning);
        m_alert->setTextFormat(Qt::PlainText);
        m_alert->setText(QStringLiteral("Une erreur est survenue"));
        QPushButton* ok = m_alert->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        m_alert->setDefaultButton(ok);
        m_alert->setEscapeButton(ok);
        m_alert->setWindowModality(Qt::WindowModal);
        // Dismissing the alert, in any way, clears the text it shows.
        connect(m_alert, &QMessageBox::finished, this,
                [this] { m_model.setErrorMessage(std::nullopt); });
    }
    // The message is shown verbatim: as plain text, whatever markup it holds.
    m_alert->setInformativeText(Qt::convertFromPlainText(*message, Qt::WhiteSpaceNormal));
    // A sheet of the window: opened once the window is on screen, so that it is centred
    // over it rather than placed before the window has a place.
    if (!window()->isVisible())
        return;
    if (!m_alert->isVisible())
        m_alert->open();
}

void MainView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // An error that came before the window was shown (a refused session at start-up).
    // Once the window has its place on screen: on the next turn of the event loop.
    if (!event->spontaneous())
        QTimer::singleShot(0, this, &MainView::showErrorAlert);
}
