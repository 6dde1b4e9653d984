#include "library/NewLinkSheet.h"

#include "model/AppModel.h"
#include "core/APIClient.h"
#include "core/Error.h"
#include "core/ShareLink.h"
#include "library/DetailWidgets.h"
#include "platform/Clipboard.h"
#include "platform/SystemColors.h"
#include "platform/WindowTitle.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

constexpr int sheetWidth = 420;

QString maxViewsText(int value) {
    return QStringLiteral("Ouvertures maximum : ") + QString::number(value);
}

// The request is built outside the coroutine: GCC 12 miscompiles a JSON object built
// inside a coroutine body.
struct PreparedRequest {
    QString path;
    Json::Value body;
};

PreparedRequest prepare(const QString& documentId, const ShareRequest& request) {
    return {ShareRequest::path(documentId), request.body()};
}

} // namespace

NewLinkSheet::NewLinkSheet(AppModel& model, Clipboard& clipboard, DocumentItem document,
                           QWidget* parent)
    : QDialog(parent)
    , m_model(model)
    , m_clipboard(clipboard)
    , m_document(std::move(document)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    setWindowTitle(WindowTitle::shownAsIs(QStringLiteral("Nouveau lien pour « ") + m_document.name +
                                          QStringLiteral(" »")));
    // 420 wide whatever the content asks; the height follows the rows on show (fitHeight).
    setFixedWidth(sheetWidth);
    // No field takes the keyboard focus by the sheet's doing: on show and activation the
    // focus rests on the sheet itself (Return and Escape still reach its buttons), and Tab
    // leads into the form.
    setFocusPolicy(Qt::ClickFocus);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);

    QLabel* title = DetailWidgets::elidedLabel(QStringLiteral("Nouveau lien pour « ") +
                                                   m_document.name + QStringLiteral(" »"),
                                               TextStyle::headline, this, 2);
    title->setObjectName(QStringLiteral("title"));
    layout->addWidget(title);

    auto* form = new QFormLayout;
    m_recipient = new QLineEdit(this);
    m_recipient->setObjectName(QStringLiteral("recipient"));
    m_recipient->setPlaceholderText(QStringLiteral("Nom ou e-mail"));
    form->addRow(QStringLiteral("Destinataire"), m_recipient);

    m_limitViews = new QCheckBox(QStringLiteral("Limiter le nombre d'ouvertures"), this);
    m_limitViews->setObjectName(QStringLiteral("limitViews"));
    form->addRow(m_limitViews);

    m_maxViewsRow = new QWidget(this);
    auto* stepperLayout = new QHBoxLayout(m_maxViewsRow);
    stepperLayout->setContentsMargins(0, 0, 0, 0);
    m_maxViewsLabel = new QLabel(maxViewsText(5), m_maxViewsRow);
    m_maxViewsLabel->setObjectName(QStringLiteral("maxViewsLabel"));
    stepperLayout->addWidget(m_maxViewsLabel, 1);
    m_maxViews = new QSpinBox(m_maxViewsRow);
    m_maxViews->setObjectName(QStringLiteral("maxViews"));
    m_maxViews->setRange(1, 100);
    m_maxViews->setSingleStep(1);
    m_maxViews->setValue(5);
    m_maxViewsLabel->setBuddy(m_maxViews);
    stepperLayout->addWidget(m_maxViews);
    m_maxViewsRow->setVisible(false);
    form->addRow(m_maxViewsRow);

    m_expiry = new QComboBox(this);
    m_expiry->setObjectName(QStringLiteral("expiry"));
    for (LinkExpiry each : LinkExpiries::allCases())
        m_expiry->addItem(LinkExpiries::pickerLabel(each), LinkExpiries::rawValue(each));
    m_expiry->setCurrentIndex(int(LinkExpiries::allCases().indexOf(LinkExpiry::never)));
    form->addRow(QStringLiteral("Expiration"), m_expiry);

    m_appOnly = new QCheckBox(QStringLiteral("Lecture dans l'app uniquement"), this);
    m_appOnly->setObjectName(QStringLiteral("appOnly"));
    form->addRow(m_appOnly);
    layout->addLayout(form);

    QLabel* caption = DetailWidgets::textLabel(
        QStringLiteral(
            "Le destinataire apparaîtra en filigrane sur chaque page. En lecture dans l'app "
            "uniquement, les captures d'écran sont bloquées, mais le document ne s'ouvre pas "
            "dans un navigateur."),
        TextStyle::caption, this);
    caption->setWordWrap(true);
    DetailWidgets::makeSecondary(caption);
    layout->addWidget(caption);

    m_errorRow = new QWidget(this);
    auto* errorLayout = new QHBoxLayout(m_errorRow);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    errorLayout->setSpacing(6);
    const int symbolSize = QFontMetrics(TextStyles::font(TextStyle::body)).height();
    QLabel* errorSymbol =
        DetailWidgets::symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), symbolSize,
                                   SystemColors::red(), m_errorRow);
    errorSymbol->setAlignment(Qt::AlignTop);
    errorLayout->addWidget(errorSymbol, 0, Qt::AlignTop);
    m_errorText = DetailWidgets::textLabel(QString(), TextStyle::body, m_errorRow);
    m_errorText->setObjectName(QStringLiteral("error"));
    m_errorText->setWordWrap(true);
    DetailWidgets::setTextColor(m_errorText, SystemColors::red());
    errorLayout->addWidget(m_errorText, 1);
    m_errorRow->setVisible(false);
    layout->addWidget(m_errorRow);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Annuler"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setAutoDefault(false);
    buttons->addWidget(cancel);
    m_createButton = new QPushButton(QStringLiteral("Créer et copier le lien"), this);
    m_createButton->setObjectName(QStringLiteral("createButton"));
    m_createButton->setDefault(true);
    buttons->addWidget(m_createButton);
    layout->addLayout(buttons);

    // QDialog closes on Escape through reject(), and Return presses the default button.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_createButton, &QPushButton::clicked, this, [this] {
        if (canCreate() && !m_isWorking)
            create(); // not kept: the creation finishes even if the sheet closes
    });
    connect(m_recipient, &QLineEdit::textChanged, this, &NewLinkSheet::updateCreateButton);
    connect(m_limitViews, &QCheckBox::toggled, m_maxViewsRow, &QWidget::setVisible);
    connect(m_maxViews, &QSpinBox::valueChanged, this,
            [this](int value) { m_maxViewsLabel->setText(maxViewsText(value)); });
    updateCreateButton();
    // The sheet holds the focus itself, so that showing it gives none to a field.
    setFocus(Qt::OtherFocusReason);
    ensurePolished();
    fitHeight();
}

bool NewLinkSheet::event(QEvent* event) {
    const bool handled = QDialog::event(event);
    // Sent when a row appears or goes (the stepper, the error) or changes its height.
    if (event->type() == QEvent::LayoutRequest)
        fitHeight();
    return handled;
}

void NewLinkSheet::fitHeight() {
    // A window is otherwise given the height of its widest form (the title on one line)
    // and keeps it: a two-line title or a new row would squash every row below it.
    const int height = layout()->totalHeightForWidth(sheetWidth);
    setFixedHeight(height > 0 ? height : layout()->totalSizeHint().height());
}

NewLinkSheet::~NewLinkSheet() = default;

QString NewLinkSheet::recipient() const {
    return m_recipient->text();
}

bool NewLinkSheet::limitViews() const {
    return m_limitViews->isChecked();
}

int NewLinkSheet::maxViews() const {
    return m_maxViews->value();
}

bool NewLinkSheet::appOnly() const {
    return m_appOnly->isChecked();
}

LinkExpiry NewLinkSheet::expiry() const {
    return LinkExpiries::allCases().value(m_expiry->currentIndex(), LinkExpiry::never);
}

bool NewLinkSheet::canCreate() const {
    return isValidRecipient(recipient());
}

QCoro::Task<void> NewLinkSheet::create() {
    setWorking(true);
    const QPointer<NewLinkSheet> self(this);
    // Everything the creation needs past the request is taken now: the sheet may close
    // (and be deleted) while it runs, and the creation still ends with its reload, copy
    // and toast. The model lives as long as the application.
    const QPointer<AppModel> model(&m_model);
    Clipboard& clipboard = m_clipboard;
    ShareRequest request;
    request.recipient = trimmedRecipient(recipient());
    request.appOnly = appOnly();
    if (limitViews())
        request.maxViews = maxViews();
    request.expiry = expiry();
    const PreparedRequest prepared = prepare(m_document.id, request);
    APIClient client;
    client.base = m_model.baseURL();
    if (const std::optional<Session>& session = m_model.session())
        client.token = session->token;

    CreatedShare created;
    try {
        created = co_await client.request<CreatedShare>(QStringLiteral("POST"), prepared.path,
                                                        prepared.body);
    } catch (const std::exception& error) {
        if (self) {
            self->setError(describeError(error));
            self->setWorking(false);
        }
        co_return;
    }

    const QUrl link = shareLinkURL(client.base, created.token);
    if (!model)
        co_return;
    co_await model->loadDocuments(false);
    if (!model)
        co_return;
    clipboard.copyLink(link);
    model->showToast(QStringLiteral("Lien copié dans le presse-papiers"));
    if (self) {
        self->accept();
        self->setWorking(false);
    }
}

void NewLinkSheet::setWorking(bool working) {
    if (m_isWorking == working)
        return;
    m_isWorking = working;
    updateCreateButton();
}

void NewLinkSheet::setError(const QString& error) {
    m_error = error;
    m_errorText->setText(error);
    m_errorRow->setVisible(true);
}

void NewLinkSheet::updateCreateButton() {
    m_createButton->setEnabled(canCreate() && !m_isWorking);
}
