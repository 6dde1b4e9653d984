#include "app/ui/SignInView.h"

#include "model/AppModel.h"
#include "app/ui/AnimatedSlot.h"
#include "app/ui/LinkLabel.h"
#include "app/ui/ServicePages.h"
#include "app/ui/SymbolLabel.h"
#include "core/APIClient.h"
#include "core/Error.h"
#include "core/ShareLink.h"
#include "platform/SymbolIcons.h"
#include "platform/SystemColors.h"
#include "platform/TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QTabBar>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

namespace {

constexpr int fieldWidth = 300;

// User-perceived characters, so that an accented letter typed as two code points counts
// once.
qsizetype perceivedLength(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QLineEdit* field(const QString& placeholder, const QString& name, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setPlaceholderText(placeholder);
    // Screen readers name the field by what it asks for.
    edit->setAccessibleName(placeholder);
    edit->setFixedWidth(fieldWidth);
    edit->setMinimumHeight(28);
    return edit;
}

// Centres a fixed-width item on a row of its own. A box layout asks an item that it aligns
// for its height at the layout's whole width, so a word-wrapped text narrower than the
// window would get the height of a single line there; the row hands the item its own
// width, and the height that goes with it.
void addCentred(QBoxLayout* layout, QWidget* widget) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    row->addWidget(widget);
    row->addStretch(1);
    layout->addLayout(row);
}

void makeSecondary(QWidget* widget) {
    widget->setPalette(
        SystemColors::withTextColor(widget->palette(), SystemColors::secondary(widget->palette())));
}

} // namespace

QString SignInView::modeText(Mode mode) {
    switch (mode) {
    case Mode::signIn:
        return QStringLiteral("Connexion");
    case Mode::registerAccount:
        return QStringLiteral("Créer un compte");
    }
    return {};
}

std::optional<SignInView::Mode> SignInView::modeFromText(const QString& text) {
    for (Mode mode : {Mode::signIn, Mode::registerAccount}) {
        if (modeText(mode) == text)
            return mode;
    }
    return std::nullopt;
}

SignInView::SignInView(AppModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model) {
    // The content keeps the height it needs and scrolls when the window is lower than
    // that (the reset answer and an error together do not fit the smallest window); when
    // the window is higher, the content is centred in it.
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("scrollArea"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The scroll area shows no focus of its own: Tab goes straight to the controls in it
    // (and scrolls the one it reaches into view).
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setBackgroundRole(QPalette::Window);
    auto* content = new QWidget(scroll);
    content->setBackgroundRole(QPalette::Window);
    root->addWidget(scroll);

    auto* outer = new QVBoxLayout(content);
    outer->setContentsMargins(40, 40, 40, 40);
    outer->setSpacing(22);
    outer->addStretch(1);

    // Header.
    auto* header = new QVBoxLayout;
    header->setSpacing(10);
    auto* symbol = new QLabel(content);
    symbol->setPixmap(SymbolIcons::pixmap(QStringLiteral("lock.doc.fill"), 52,
                                          palette().color(QPalette::Highlight),
                                          devicePixelRatioF()));
    header->addWidget(symbol, 0, Qt::AlignHCenter);
    auto* title = new QLabel(QStringLiteral("Quorvelle"), content);
    QFont titleFont = TextStyles::font(TextStyle::largeTitle);
    titleFont.setBold(true);
    title->setFont(titleFont);
    header->addWidget(title, 0, Qt::AlignHCenter);
    auto* tagline =
        new QLabel(QStringLiteral("Partagez des PDF qui restent sous votre contrôle."), content);
    makeSecondary(tagline);
    header->addWidget(tagline, 0, Qt::AlignHCenter);
    outer->addLayout(header);

    // Mode selector.
    m_modeSelector = new QTabBar(content);
    m_modeSelector->setObjectName(QStringLiteral("modeSelector"));
    m_modeSelector->addTab(modeText(Mode::signIn));
    m_modeSelector->addTab(modeText(Mode::registerAccount));
    m_modeSelector->setExpanding(true);
    m_modeSelector->setDrawBase(false);
    m_modeSelector->setFixedWidth(280);
    m_modeSelector->setAccessibleName(QStringLiteral("Mode"));
    connect(m_modeSelector, &QTabBar::currentChanged, this,
            [this](int index) { setMode(index == 1 ? Mode::registerAccount : Mode::signIn); });
    addCentred(outer, m_modeSelector);

    // Fields. The name, shown to create an account only, comes and goes in a slot that
    // carries its own spacing, so that the fields move by the height it takes.
    auto* fields = new QVBoxLayout;
    fields->setSpacing(0);
    m_nameSlot = new AnimatedSlot(content);
    m_nameSlot->setObjectName(QStringLiteral("nameSlot"));
    m_nameRow = new QWidget(m_nameSlot);
    auto* nameRow = new QVBoxLayout(m_nameRow);
    nameRow->setContentsMargins(0, 0, 0, 10);
    m_name = field(QStringLiteral("Nom"), QStringLiteral("nameField"), m_nameRow);
    nameRow->addWidget(m_name);
    m_nameSlot->addWidget(m_nameRow);
    addCentred(fields, m_nameSlot);
    m_email = field(QStringLiteral("E-mail"), QStringLiteral("emailField"), content);
    addCentred(fields, m_email);
    fields->addSpacing(10);
    m_password = field(QString(), QStringLiteral("passwordField"), content);
    m_password->setEchoMode(QLineEdit::Password);
    addCentred(fields, m_password);
    for (QLineEdit* edit : {m_name, m_email, m_password}) {
        connect(edit, &QLineEdit::textChanged, this, &SignInView::refresh);
        connect(edit, &QLineEdit::returnPressed, this, &SignInView::submit);
    }
    outer->addLayout(fields);

    m_errorLabel = new SymbolLabel(QStringLiteral("exclamationmark.triangle.fill"), TextStyle::body,
                                   SystemColors::red(), content);
    m_errorLabel->setObjectName(QStringLiteral("errorLabel"));
    m_errorLabel->setFixedWidth(fieldWidth);
    addCentred(outer, m_errorLabel);

    m_infoLabel = new SymbolLabel(QStringLiteral("envelope"), TextStyle::body, std::nullopt, content);
    m_infoLabel->setObjectName(QStringLiteral("infoLabel"));
    m_infoLabel->setFixedWidth(fieldWidth);
    addCentred(outer, m_infoLabel);

    // Main button, filled with the accent colour.
    m_submitButton = new QPushButton(content);
    m_submitButton->setObjectName(QStringLiteral("submitButton"));
    m_submitButton->setFixedWidth(276);
    m_submitButton->setMinimumHeight(30);
    m_submitButton->setDefault(true);
    // Only the enabled look takes the accent: a disabled button keeps the style's dimmed
    // colours and so looks disabled.
    QPalette prominent = m_submitButton->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        prominent.setColor(group, QPalette::Button, prominent.color(group, QPalette::Highlight));
        prominent.setColor(group, QPalette::ButtonText,
                           prominent.color(group, QPalette::HighlightedText));
    }
    m_submitButton->setPalette(prominent);
    connect(m_submitButton, &QPushButton::clicked, this, [this] { performSubmit(); });
    addCentred(outer, m_submitButton);

    // Under the button: the legal text (create mode), or the reset button and the links.
    m_modeFooter = new AnimatedSlot(content);
    m_modeFooter->setObjectName(QStringLiteral("modeFooter"));
    m_legalText = linkLabel(
        QStringLiteral("En créant un compte, vous acceptez les %1 et la %2.")
            .arg(linkHtml(QStringLiteral("conditions d'utilisation"), QStringLiteral("conditions")),
                 linkHtml(QStringLiteral("politique de confidentialité"),
                          QStringLiteral("confidentialite"))),
        content);
    m_legalText->setObjectName(QStringLiteral("legalText"));
    m_legalText->setWordWrap(true);
    m_legalText->setAlignment(Qt::AlignHCenter);
    m_legalText->setFixedWidth(fieldWidth);
    m_modeFooter->addWidget(m_legalText);

    m_signInFooter = new QWidget(content);
    auto* footer = new QVBoxLayout(m_signInFooter);
    footer->setContentsMargins(0, 0, 0, 0);
    footer->setSpacing(22);
    m_forgotButton = new QPushButton(QStringLiteral("Mot de passe oublié ?"), m_signInFooter);
    m_forgotButton->setObjectName(QStringLiteral("forgotPasswordButton"));
    m_forgotButton->setFlat(true);
    m_forgotButton->setCursor(Qt::PointingHandCursor);
    QPalette link = m_forgotButton->palette();
    link.setColor(QPalette::ButtonText, link.color(QPalette::Link));
    m_forgotButton->setPalette(link);
    connect(m_forgotButton, &QPushButton::clicked, this, [this] { requestPasswordReset(); });
    footer->addWidget(m_forgotButton, 0, Qt::AlignHCenter);
    auto* links = new QHBoxLayout;
    links->setSpacing(16);
    QLabel* privacy =
        linkLabel(linkHtml(QStringLiteral("Confidentialité"), QStringLiteral("confidentialite")),
                  m_signInFooter);
    privacy->setObjectName(QStringLiteral("privacyLink"));
    QLabel* help = linkLabel(linkHtml(QStringLiteral("Assistance"), QStringLiteral("assistance")),
                             m_signInFooter);
    help->setObjectName(QStringLiteral("helpLink"));
    links->addStretch(1);
    links->addWidget(privacy);
    links->addWidget(help);
    links->addStretch(1);
    footer->addLayout(links);
    m_modeFooter->addWidget(m_signInFooter);
    addCentred(outer, m_modeFooter);
    // The reading order, whatever slot a widget lives in.
    const QList<QWidget*> readingOrder{m_modeSelector, m_name,      m_email,     m_password,
                                       m_submitButton, m_legalText, m_forgotButton, privacy,
                                       help};
    for (qsizetype i = 1; i < readingOrder.size(); ++i)
        QWidget::setTabOrder(readingOrder[i - 1], readingOrder[i]);

    outer->addStretch(1);
    scroll->setWidget(content);
    refresh();
}

QString SignInView::linkHtml(const QString& text, const QString& component) const {
    const QUrl address = servicePageURL(m_model.baseURL(), component);
    return QStringLiteral("<a href=\"%1\">%2</a>")
        .arg(address.toString(QUrl::FullyEncoded).toHtmlEscaped(), text.toHtmlEscaped());
}

QLabel* SignInView::linkLabel(const QString& html, QWidget* parent) {
    auto* label = new LinkLabel(html, parent);
    label->setFont(TextStyles::font(TextStyle::footnote));
    makeSecondary(label);
    connect(label, &QLabel::linkActivated, this,
            [](const QString& address) { openServicePage(QUrl(address, QUrl::StrictMode)); });
    return label;
}

void SignInView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The screen opens ready for typing: the e-mail first, whatever precedes it in the
    // tab order.
    if (!event->spontaneous())
        m_email->setFocus(Qt::OtherFocusReason);
}

void SignInView::setMode(Mode mode) {
    if (m_mode == mode)
        return;
    m_mode = mode;
    m_modeSelector->setCurrentIndex(mode == Mode::registerAccount ? 1 : 0);
    refresh();
}

void SignInView::setError(std::optional<QString> error) {
    m_error = std::move(error);
    refresh();
}

void SignInView::setInfo(std::optional<QString> info) {
    m_info = std::move(info);
    refresh();
}

void SignInView::setWorking(bool working) {
    m_isWorking = working;
    refresh();
}

void SignInView::refresh() {
    const bool registering = m_mode == Mode::registerAccount;
    // A change of mode moves the screen like a spring of 0.5 s: the name and the text under
    // the button come and go, and the fields in between follow.
    m_nameSlot->setCurrentWidget(registering ? m_nameRow : nullptr);
    m_modeFooter->setCurrentWidget(registering ? static_cast<QWidget*>(m_legalText)
                                               : m_signInFooter);
    m_password->setPlaceholderText(registering
                                       ? QStringLiteral("Mot de passe (8 caractères minimum)")
                                       : QStringLiteral("Mot de passe"));
    m_password->setAccessibleName(m_password->placeholderText());
    m_errorLabel->setVisible(m_error.has_value());
    m_errorLabel->setText(m_error.value_or(QString()));
    m_infoLabel->setVisible(m_info.has_value());
    m_infoLabel->setText(m_info.value_or(QString()));
    m_submitButton->setText(registering ? QStringLiteral("Créer le compte")
                                        : QStringLiteral("Se connecter"));
    m_submitButton->setEnabled(canSubmit() && !m_isWorking);
    m_forgotButton->setEnabled(!m_isWorking);
}

bool SignInView::canSubmit() const {
    if (m_email->text().isEmpty())
        return false;
    const bool registering = m_mode == Mode::registerAccount;
    if (perceivedLength(m_password->text()) < (registering ? 8 : 1))
        return false;
    if (registering && m_name->text().isEmpty())
        return false;
    return true;
}

void SignInView::submit() {
    if (canSubmit())
        performSubmit();
}

QCoro::Task<void> SignInView::performSubmit() {
    QPointer<SignInView> self(this);
    AppModel& model = m_model;
    setWorking(true);
    setError(std::nullopt);
    const QString email = trimmedSpacesAndTabs(m_email->text());
    const QString password = m_password->text();
    std::optional<QString> failure;
    try {
        if (m_mode == Mode::registerAccount)
            co_await model.registerAccount(trimmedSpacesAndTabs(m_name->text()), email, password);
        else
            co_await model.signIn(email, password);
    } catch (const std::exception& error) {
        failure = describeError(error);
    }
    // The screen is normally gone by now: the model holds a session and the main window
    // shows the library in its place.
    if (!self)
        co_return;
    if (failure) {
        setError(failure);
    } else {
        m_password->clear();
    }
    setWorking(false);
}

QCoro::Task<void> SignInView::requestPasswordReset() {
    QPointer<SignInView> self(this);
    m_error.reset();
    setInfo(std::nullopt);
    const QString email = trimmedSpacesAndTabs(m_email->text());
    if (email.isEmpty()) {
        setError(QStringLiteral("Saisissez votre e-mail, puis touchez « Mot de passe oublié ? »."));
        co_return;
    }
    setWorking(true);
    const APIClient client{.base = m_model.baseURL(), .token = std::nullopt};
    std::optional<QString> answer;
    std::optional<QString> failure;
    try {
        answer = co_await client.forgotPassword(email);
    } catch (const std::exception& error) {
        failure = describeError(error);
    }
    if (!self)
        co_return;
    if (answer)
        m_info = answer;
    else
        m_error = failure;
    setWorking(false);
}
