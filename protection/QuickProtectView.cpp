/*
 * Builds the fixed-width panel that shows a QuickProtectModel: a header with the file's thumbnail
 * and name, and below it one screen for the model's current phase case (sign-in, form, working,
 * done or failed). showPhase is connected to phaseChanged. It replaces the screen only when the
 * case changes, and otherwise updates just the stage text or the link. Each screen sends user
 * edits to the model's setters and listens to the model's change signals to mirror values back,
 * comparing first so the round trip stops. Cancel and Done pass the model's result to its finish
 * callback, and plain Return and Escape click the current default and cancel buttons.
 */
#include "protection/QuickProtectView.h"

#include "core/LinkExpiry.h"
#include "platform/Clipboard.h"
#include "platform/SpringCurve.h"
#include "platform/SymbolIcons.h"
#include "platform/SystemColors.h"
#include "platform/TextStyle.h"
#include "protection/ElidedLinkField.h"
#include "protection/MiddleElidedLabel.h"
#include "protection/ProtectStage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace {

// The panel's width never changes; sizeHint asks heightForWidth at this same width.
constexpr int panelWidth = 420;
constexpr int padding = 20;

// Changes of phase move like a spring of response 0.25 s.
constexpr int springResponse = 250;

// Plain text only, so a file name or error text that contains markup is shown as typed. Wrapping
// is on by default; buildWorking turns it off for the stage line.
QLabel* textLabel(const QString& text, TextStyle style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(TextStyles::font(style));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Only the text role changes, to the secondary colour taken from the widget's own palette.
void makeSecondary(QWidget* widget) {
    widget->setPalette(
        SystemColors::withTextColor(widget->palette(), SystemColors::secondary(widget->palette())));
}

// A symbol followed by a text, the symbol at the height of the text's font.
QWidget* symbolLabel(const QString& symbol, const QString& text, TextStyle style,
                     std::optional<QColor> color, QWidget* parent, const QString& name) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* textPart = textLabel(text, style, row);
    textPart->setObjectName(name);
    textPart->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Without a colour, both the text and the symbol use the secondary colour; with one, both use
    // that colour.
    if (color)
        textPart->setPalette(SystemColors::withTextColor(textPart->palette(), *color));
    else
        makeSecondary(textPart);
    // The palette is read after makeSecondary, so the symbol matches what the text got.
    const QColor symbolColor = color ? *color : SystemColors::secondary(textPart->palette());
    auto* icon = new QLabel(row);
    const int size = QFontMetrics(textPart->font()).height();
    icon->setPixmap(SymbolIcons::pixmap(symbol, size, symbolColor, row->devicePixelRatioF()));
    // Top alignment keeps the symbol beside the first line when the text wraps to several lines.
    icon->setAlignment(Qt::AlignTop);
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addWidget(textPart, 1);
    return row;
}

// A vertical layout with no margins, packed to the top, so spare height stays below the widgets
// instead of spreading between them.
QVBoxLayout* stack(QWidget* widget, int spacing) {
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    layout->setAlignment(Qt::AlignTop);
    return layout;
}

// A button of the large control size: its text with room on both sides, where the style
// would draw it up to the bevel.
class PanelButton : public QPushButton {
public:
    using QPushButton::QPushButton;

    // Example: a label 80 px wide gives a width of at least 80 + 2 × 14 = 108 px, and the height
    // is never below 30.
    QSize sizeHint() const override {
        constexpr int textPadding = 14;
        QSize hint = QPushButton::sizeHint();
        hint.setWidth(
            qMax(hint.width(), fontMetrics().horizontalAdvance(text()) + 2 * textPadding));
        hint.setHeight(qMax(hint.height(), 30));
        return hint;
    }
};

// Auto-default is off, so focusing a button does not make it the default; Return goes through
// keyPressEvent to m_defaultButton instead.
QPushButton* button(const QString& text, const QString& name, QWidget* parent) {
    auto* result = new PanelButton(text, parent);
    result->setObjectName(name);
    result->setAutoDefault(false);
    result->setMinimumHeight(30);
    return result;
}

// The success symbol, a check mark in a filled green disc, drawn here rather than taken
// from the icon theme: themes draw it in their own colours, or as a shape that a single
// tint would fill entirely.
QPixmap checkMarkPixmap(int size, qreal ratio) {
    // Sized in device pixels and drawn in logical units: size 20 at ratio 2 gives a 40 × 40 pixmap
    // painted as 20 × 20.
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(SystemColors::green());
    // The half-pixel inset keeps the antialiased edge of the disc inside the pixmap.
    painter.drawEllipse(QRectF(0.5, 0.5, size - 1, size - 1));
    // The stroke grows with the size, with 1.5 as its minimum: size 22 gives 2.0, and size 11
    // gives 1.5.
    QPen pen(Qt::white, qMax<qreal>(1.5, size / 11.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The points are fractions of the size, so the mark keeps its shape at every scale of the
    // bounce.
    painter.drawPolyline(
        QPolygonF({QPointF(size * 0.28, size * 0.52), QPointF(size * 0.44, size * 0.67),
                   QPointF(size * 0.72, size * 0.36)}));
    return pixmap;
}

} // namespace

// The header is built once. The first screen comes from a direct showPhase call, because no
// phaseChanged has fired yet for the model's starting phase.
QuickProtectView::QuickProtectView(std::shared_ptr<QuickProtectModel> model, Clipboard& clipboard,
                                   QWidget* parent)
    : QWidget(parent)
    , m_model(std::move(model))
    , m_clipboard(clipboard) {
    setFixedWidth(panelWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(padding, padding, padding, padding);
    m_layout->setSpacing(18);
    m_layout->addWidget(buildHeader());

    connect(m_model.get(), &QuickProtectModel::phaseChanged, this, &QuickProtectView::showPhase);
    showPhase();
}

QuickProtectView::~QuickProtectView() = default;

QSize QuickProtectView::sizeHint() const {
    // Wrapped labels make the layout height depend on width, so the height is asked at the fixed
    // width; otherwise the default hint's height is used.
    const int height =
        hasHeightForWidth() ? heightForWidth(panelWidth) : QWidget::sizeHint().height();
    return QSize(panelWidth, height);
}

// The model's result is passed as it is, which can be nullopt, for example when Cancel is pressed
// before any protect succeeds.
void QuickProtectView::finish() {
    // A copy: the owner may replace the callback, or drop the model, while it runs.
    if (const QuickProtectModel::FinishCallback onFinish = m_model->onFinish())
        onFinish(m_model->result());
}

void QuickProtectView::retry() {
    // A fresh form is built from the values the model kept, so the recipient and options typed
    // before the failure reappear.
    m_model->setPhase(QuickProtectPhase::form());
}

QUrl QuickProtectView::mailURL(const QUrl& link) {
    return QUrl::fromEncoded("mailto:?body=" +
                                 QUrl::toPercentEncoding(link.toString(QUrl::FullyEncoded)),
                             QUrl::StrictMode);
}

void QuickProtectView::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // The keypad modifier is ignored so the keypad's Enter counts as plain. Any other modifier
    // sends the key to the base class.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && key == Qt::Key_Escape) {
        // The key is consumed even when no enabled button handles it, so it never travels up to
        // the parent widget.
        if (m_cancelButton && m_cancelButton->isEnabled())
            m_cancelButton->click();
        event->accept();
        return;
    }
    if (plain && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
        if (m_defaultButton && m_defaultButton->isEnabled())
            m_defaultButton->click();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

QWidget* QuickProtectView::buildHeader() {
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("header"));
    auto* layout = new QHBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto* slot = new QLabel(header);
    slot->setObjectName(QStringLiteral("thumbnail"));
    slot->setFixedSize(44, 52);
    slot->setAlignment(Qt::AlignCenter);
    // A variant holding anything other than an image converts to a null image, which selects the
    // symbol branch.
    const QImage image = m_model->thumbnail().value<QImage>();
    const qreal ratio = devicePixelRatioF();
    if (!image.isNull()) {
        // Scaled to the slot in device pixels while keeping the aspect ratio: at ratio 2, the
        // image fits within 88 × 104.
        QPixmap pixmap = QPixmap::fromImage(
            image.scaled(QSize(44, 52) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        pixmap.setDevicePixelRatio(ratio);
        slot->setPixmap(pixmap);
        // The symbol property is empty when a real thumbnail is shown and names the symbol
        // otherwise.
        slot->setProperty("symbol", QString());
    } else {
        const int size = QFontMetrics(TextStyles::font(TextStyle::largeTitle)).height();
        slot->setPixmap(SymbolIcons::pixmap(QStringLiteral("doc.richtext"), size,
                                            SystemColors::secondary(palette()), ratio));
        slot->setProperty("symbol", QStringLiteral("doc.richtext"));
    }
    auto* shadow = new QGraphicsDropShadowEffect(slot);
    shadow->setColor(QColor(0, 0, 0, 38));
    shadow->setBlurRadius(2);
    shadow->setOffset(0, 1);
    slot->setGraphicsEffect(shadow);
    layout->addWidget(slot, 0, Qt::AlignVCenter);

    auto* texts = new QWidget(header);
    auto* textLayout = stack(texts, 2);
    auto* name = new MiddleElidedLabel(2, texts);
    name->setObjectName(QStringLiteral("fileName"));
    name->setFont(TextStyles::font(TextStyle::headline));
    name->setTextFormat(Qt::PlainText);
    name->setFullText(m_model->fileName());
    textLayout->addWidget(name);
    // The detail line is added only when there is text, so an empty detail leaves no blank gap.
    if (!m_model->detail().isEmpty()) {
        auto* detail = textLabel(m_model->detail(), TextStyle::subheadline, texts);
        detail->setObjectName(QStringLiteral("detail"));
        makeSecondary(detail);
        textLayout->addWidget(detail);
    }
    layout->addWidget(texts, 1, Qt::AlignVCenter);
    return header;
}

QWidget* QuickProtectView::buttonRow(std::initializer_list<QWidget*> buttons) {
    // Created without a parent; adding it to a screen's layout reparents it. The leading stretch
    // pushes the buttons right in the given order, so the last one given sits rightmost.
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->addStretch(1);
    for (QWidget* each : buttons)
        layout->addWidget(each);
    return row;
}

QWidget* QuickProtectView::buildSignIn() {
    auto* screen = new QWidget(this);
    screen->setObjectName(QStringLiteral("signInScreen"));
    auto* layout = stack(screen, 12);

    auto* intro = textLabel(QStringLiteral("Connectez-vous à Quorvelle pour protéger ce document."),
                            TextStyle::body, screen);
    makeSecondary(intro);
    layout->addWidget(intro);

    // The fields start from the model, so coming back to sign-in shows what was typed before.
    auto* email = new QLineEdit(m_model->email(), screen);
    email->setObjectName(QStringLiteral("email"));
    email->setPlaceholderText(QStringLiteral("E-mail"));
    email->setAccessibleName(email->placeholderText());
    email->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText |
                               Qt::ImhEmailCharactersOnly);
    layout->addWidget(email);
    m_emailField = email;

    auto* password = new QLineEdit(m_model->password(), screen);
    password->setObjectName(QStringLiteral("password"));
    password->setPlaceholderText(QStringLiteral("Mot de passe"));
    password->setAccessibleName(password->placeholderText());
    password->setEchoMode(QLineEdit::Password);
    password->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData |
                                  Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    layout->addWidget(password);
    m_passwordField = password;

    auto showError = [this, screen, layout]() {
        // Rebuilt on every change: the text, and whether there is one.
        if (QWidget* old = screen->findChild<QWidget*>(QStringLiteral("signInErrorRow"))) {
            // Removed from the layout before deletion so that index 3 is right for the row
            // inserted just after.
            layout->removeWidget(old);
            old->deleteLater();
        }
        if (const std::optional<QString> text = m_model->signInError()) {
            QWidget* row = symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), *text,
                                       TextStyle::callout, SystemColors::red(), screen,
                                       QStringLiteral("signInError"));
            row->setObjectName(QStringLiteral("signInErrorRow"));
            // Index 3 places the row after the intro, e-mail and password. On the first call,
            // before the buttons exist, it is simply appended; later it lands above the button
            // row.
            layout->insertWidget(3, row);
        }
    };
    showError();
    // The screen is the context, so this connection ends when the screen is deleted.
    connect(m_model.get(), &QuickProtectModel::signInErrorChanged, screen, showError);

    auto* cancel = button(QStringLiteral("Annuler"), QStringLiteral("cancelButton"), screen);
    auto* signIn = button(QStringLiteral("Se connecter"), QStringLiteral("signInButton"), screen);
    signIn->setDefault(true);
    layout->addWidget(buttonRow({cancel, signIn}));
    m_cancelButton = cancel;
    m_defaultButton = signIn;
    m_signInButton = signIn;

    // textEdited fires only on user typing, not on setText, so mirroring the model back cannot
    // echo into the setter.
    connect(email, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_model->setEmail(text); });
    connect(password, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_model->setPassword(text); });
    connect(m_model.get(), &QuickProtectModel::emailChanged, email, [this, email] {
        // Comparing first avoids a setText that would reset the cursor while the user is typing.
        if (email->text() != m_model->email())
            email->setText(m_model->email());
    });
    connect(m_model.get(), &QuickProtectModel::passwordChanged, password, [this, password] {
        if (password->text() != m_model->password())
            password->setText(m_model->password());
    });
    // The button state is recomputed whenever any of its three inputs changes.
    for (auto signal : {&QuickProtectModel::emailChanged, &QuickProtectModel::passwordChanged,
                        &QuickProtectModel::isSigningInChanged})
        connect(m_model.get(), signal, signIn, [this] { updateSignInButton(); });
    connect(cancel, &QPushButton::clicked, this, &QuickProtectView::finish);
    connect(signIn, &QPushButton::clicked, this, [this] {
        // Nobody keeps the task: the model holds itself until the sign-in ends.
        m_model->signIn();
    });
    // Gives the button its starting state before any change signal arrives.
    updateSignInButton();
    return screen;
}

QWidget* QuickProtectView::buildForm() {
    auto* screen = new QWidget(this);
    screen->setObjectName(QStringLiteral("formScreen"));
    auto* layout = stack(screen, 12);

    auto* recipientGroup = new QWidget(screen);
    auto* recipientLayout = stack(recipientGroup, 6);
    auto* title = new QLabel(QStringLiteral("Destinataire"), recipientGroup);
    title->setFont(TextStyles::font(TextStyle::subheadline, QFont::Medium));
    recipientLayout->addWidget(title);
    auto* recipient = new QLineEdit(m_model->recipient(), recipientGroup);
    recipient->setObjectName(QStringLiteral("recipient"));
    recipient->setPlaceholderText(QStringLiteral("Nom ou e-mail du destinataire"));
    // Named as its title says; the placeholder tells what to type.
    recipient->setAccessibleName(title->text());
    recipientLayout->addWidget(recipient);
    auto* hint = textLabel(QStringLiteral("Il apparaîtra en filigrane sur chaque page."),
                           TextStyle::caption, recipientGroup);
    makeSecondary(hint);
    recipientLayout->addWidget(hint);
    layout->addWidget(recipientGroup);
    connect(recipient, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_model->setRecipient(text); });
    connect(m_model.get(), &QuickProtectModel::recipientChanged, recipient, [this, recipient] {
        if (recipient->text() != m_model->recipient())
            recipient->setText(m_model->recipient());
    });

    auto* limitRow = new QWidget(screen);
    auto* limitLayout = new QHBoxLayout(limitRow);
    limitLayout->setContentsMargins(0, 0, 0, 0);
    auto* limit = new QCheckBox(QStringLiteral("Limiter le nombre d'ouvertures"), limitRow);
    limit->setObjectName(QStringLiteral("limitViews"));
    limit->setChecked(m_model->limitViews());
    limitLayout->addWidget(limit);
    limitLayout->addStretch(1);
    auto* stepper = new QSpinBox(limitRow);
    stepper->setObjectName(QStringLiteral("maxViews"));
    // The spin box allows 1 to 100 and shows the model's value clamped to that range, so 0 shows
    // as 1 and 250 as 100.
    stepper->setRange(1, 100);
    stepper->setSingleStep(1);
    stepper->setValue(int(std::clamp<qint64>(m_model->maxViews(), 1, 100)));
    stepper->setFont(TextStyles::monospaced(TextStyle::body));
    stepper->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The stepper is visible only while the limit is on.
    stepper->setVisible(m_model->limitViews());
    limitLayout->addWidget(stepper);
    layout->addWidget(limitRow);
    // setChecked emits toggled only on an actual change, so a change from the model returns
    // through the setter at most once.
    connect(limit, &QCheckBox::toggled, this, [this](bool on) { m_model->setLimitViews(on); });
    connect(m_model.get(), &QuickProtectModel::limitViewsChanged, limitRow, [this, limit, stepper] {
        limit->setChecked(m_model->limitViews());
        stepper->setVisible(m_model->limitViews());
    });
    connect(stepper, &QSpinBox::valueChanged, this,
            [this](int value) { m_model->setMaxViews(value); });
    // When clamping changes the displayed number, valueChanged writes the clamped value back to
    // the model, so a maxViews of 250 set while the form is shown becomes 100.
    connect(m_model.get(), &QuickProtectModel::maxViewsChanged, stepper, [this, stepper] {
        stepper->setValue(int(std::clamp<qint64>(m_model->maxViews(), 1, 100)));
    });

    auto* expiryRow = new QWidget(screen);
    auto* expiryLayout = new QHBoxLayout(expiryRow);
    expiryLayout->setContentsMargins(0, 0, 0, 0);
    auto* expiryTitle = new QLabel(QStringLiteral("Expiration"), expiryRow);
    expiryLayout->addWidget(expiryTitle);
    auto* expiry = new QComboBox(expiryRow);
    expiry->setObjectName(QStringLiteral("expiry"));
    // Items follow the order of allCases, so one index maps to the expiry in both directions.
    for (LinkExpiry each : LinkExpiries::allCases())
        expiry->addItem(LinkExpiries::pickerLabel(each), LinkExpiries::rawValue(each));
    // An expiry missing from allCases gives index -1, which leaves the box with no selection.
    expiry->setCurrentIndex(int(LinkExpiries::allCases().indexOf(m_model->expiry())));
    expiryTitle->setBuddy(expiry);
    expiryLayout->addWidget(expiry, 1);
    layout->addWidget(expiryRow);
    connect(expiry, &QComboBox::currentIndexChanged, this, [this](int index) {
        // An index outside the list, such as -1 when the box has no selection, becomes never.
        m_model->setExpiry(LinkExpiries::allCases().value(index, LinkExpiry::never));
    });
    connect(m_model.get(), &QuickProtectModel::expiryChanged, expiry, [this, expiry] {
        expiry->setCurrentIndex(int(LinkExpiries::allCases().indexOf(m_model->expiry())));
    });

    auto* appOnlyGroup = new QWidget(screen);
    auto* appOnlyLayout = stack(appOnlyGroup, 4);
    auto* appOnly = new QCheckBox(QStringLiteral("Lecture dans l'app uniquement"), appOnlyGroup);
    appOnly->setObjectName(QStringLiteral("appOnly"));
    appOnly->setChecked(m_model->appOnly());
    appOnlyLayout->addWidget(appOnly);
    auto* appOnlyHint = textLabel(QStringLiteral("Captures d'écran bloquées. Le destinataire lit "
                                                 "sur iPhone ou iPad, pas dans un navigateur."),
                                  TextStyle::caption, appOnlyGroup);
    makeSecondary(appOnlyHint);
    appOnlyLayout->addWidget(appOnlyHint);
    layout->addWidget(appOnlyGroup);
    connect(appOnly, &QCheckBox::toggled, this, [this](bool on) { m_model->setAppOnly(on); });
    connect(m_model.get(), &QuickProtectModel::appOnlyChanged, appOnly,
            [this, appOnly] { appOnly->setChecked(m_model->appOnly()); });

    layout->addWidget(
        symbolLabel(QStringLiteral("lock.shield.fill"),
                    QStringLiteral("Le PDF est chiffré sur cet appareil avant l'envoi."),
                    TextStyle::caption, std::nullopt, screen, QStringLiteral("encryptionNote")));

    auto* cancel = button(QStringLiteral("Annuler"), QStringLiteral("cancelButton"), screen);
    auto* protect = button(QStringLiteral("Protéger et copier le lien"),
                           QStringLiteral("protectButton"), screen);
    protect->setDefault(true);
    layout->addWidget(buttonRow({cancel, protect}));
    m_cancelButton = cancel;
    m_defaultButton = protect;
    m_protectButton = protect;
    connect(cancel, &QPushButton::clicked, this, &QuickProtectView::finish);
    connect(protect, &QPushButton::clicked, this, [this] {
        // Nobody keeps the task: the model holds itself until the run ends.
        m_model->protect();
    });
    // The Protect button's enabled state follows every recipient change, like the canProtect
    // property that notifies on the same signal.
    connect(m_model.get(), &QuickProtectModel::recipientChanged, protect,
            [this] { updateProtectButton(); });
    // Gives the Protect button its starting state.
    updateProtectButton();
    return screen;
}

QWidget* QuickProtectView::buildWorking() {
    auto* screen = new QWidget(this);
    screen->setObjectName(QStringLiteral("workingScreen"));
    screen->setMinimumHeight(60);
    auto* layout = new QHBoxLayout(screen);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* progress = new QProgressBar(screen);
    // A 0 to 0 range draws an indeterminate busy indicator; the stages are shown as text, not as
    // progress.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    // The small control size.
    progress->setFixedSize(48, 10);
    layout->addWidget(progress, 0, Qt::AlignVCenter);
    auto* stage = textLabel(QString(), TextStyle::body, screen);
    stage->setObjectName(QStringLiteral("stageText"));
    // Wrapping is off, so a stage name stays on one line.
    stage->setWordWrap(false);
    makeSecondary(stage);
    layout->addWidget(stage, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    // showPhase fills in the stage text after this screen is built.
    m_stageLabel = stage;
    return screen;
}

QWidget* QuickProtectView::buildDone() {
    auto* screen = new QWidget(this);
    screen->setObjectName(QStringLiteral("doneScreen"));
    auto* layout = stack(screen, 12);

    auto* top = new QWidget(screen);
    auto* topLayout = new QHBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    topLayout->setSpacing(10);
    auto* check = new QLabel(top);
    check->setObjectName(QStringLiteral("checkMark"));
    // Room for the emphasis, which draws the symbol up to a quarter larger.
    const int size = QFontMetrics(TextStyles::font(TextStyle::title)).height();
    // Example: a font height of 16 gives a 22 × 22 label (16 × 5 / 4 + 2), enough for the peak of
    // 20 px.
    check->setFixedSize(size * 5 / 4 + 2, size * 5 / 4 + 2);
    check->setAlignment(Qt::AlignCenter);
    // Stored here for bounceCheckMark to read back the size at rest.
    check->setProperty("symbolSize", size);
    topLayout->addWidget(check, 0, Qt::AlignVCenter);
    m_checkMark = check;
    auto* texts = new QWidget(top);
    auto* textLayout = stack(texts, 2);
    auto* copied = textLabel(QStringLiteral("Lien copié"), TextStyle::headline, texts);
    textLayout->addWidget(copied);
    auto* paste = textLabel(QStringLiteral("Collez-le dans un message ou un e-mail."),
                            TextStyle::subheadline, texts);
    makeSecondary(paste);
    textLayout->addWidget(paste);
    topLayout->addWidget(texts, 1, Qt::AlignVCenter);
    layout->addWidget(top);

    auto* box = new QFrame(screen);
    box->setObjectName(QStringLiteral("linkBox"));
    QColor fill = SystemColors::quaternaryFill(palette());
    // The alpha is halved and then floored at 0.06: 0.1 becomes 0.06, and 0.2 becomes 0.1.
    fill.setAlphaF(fill.alphaF() * 0.5f);
    // A faint fill needs a little more weight on a flat Linux window than on a vibrant one.
    fill.setAlphaF(qMax(fill.alphaF(), 0.06f));
    // The fill is scoped to #linkBox so only the box gets it. The field inside draws no
    // background, border or padding of its own.
    box->setStyleSheet(
        QStringLiteral(
            "QFrame#linkBox { background-color: rgba(%1, %2, %3, %4); border-radius: 6px; }"
            " QLineEdit { background: transparent; border: none; padding: 0; }")
            .arg(fill.red())
            .arg(fill.green())
            .arg(fill.blue())
            .arg(fill.alphaF()));
    auto* boxLayout = new QHBoxLayout(box);
    boxLayout->setContentsMargins(8, 8, 8, 8);
    auto* link = new ElidedLinkField(box);
    link->setObjectName(QStringLiteral("link"));
    link->setFont(TextStyles::monospaced(TextStyle::callout));
    link->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    boxLayout->addWidget(link);
    layout->addWidget(box);
    m_linkField = link;

    auto* share = new QToolButton(screen);
    share->setObjectName(QStringLiteral("shareButton"));
    share->setText(QStringLiteral("Partager…"));
    share->setIcon(SymbolIcons::icon(QStringLiteral("square.and.arrow.up")));
    share->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The menu opens on any click; the button has no action of its own.
    share->setPopupMode(QToolButton::InstantPopup);
    share->setMinimumHeight(30);
    auto* menu = new QMenu(share);
    menu->setObjectName(QStringLiteral("shareMenu"));
    QAction* mail = menu->addAction(SymbolIcons::icon(QStringLiteral("envelope")),
                                    QStringLiteral("Envoyer par e-mail…"));
    mail->setObjectName(QStringLiteral("shareByMail"));
    QAction* copy = menu->addAction(SymbolIcons::icon(QStringLiteral("doc.on.doc")),
                                    QStringLiteral("Copier le lien"));
    copy->setObjectName(QStringLiteral("shareCopy"));
    share->setMenu(menu);
    connect(mail, &QAction::triggered, this, [this] {
        // The link is read from the phase at click time; nothing happens if the phase is no longer
        // done.
        if (const std::optional<QUrl> url = m_model->phase().link())
            QDesktopServices::openUrl(mailURL(*url));
    });
    connect(copy, &QAction::triggered, this, [this] {
        if (const std::optional<QUrl> url = m_model->phase().link())
            m_clipboard.copyLink(*url);
    });

    auto* done = button(QStringLiteral("Terminé"), QStringLiteral("doneButton"), screen);
    done->setDefault(true);
    layout->addWidget(buttonRow({share, done}));
    // This screen sets no cancel button, so Escape is consumed and does nothing here.
    m_defaultButton = done;
    connect(done, &QPushButton::clicked, this, &QuickProtectView::finish);
    return screen;
}

QWidget* QuickProtectView::buildFailed() {
    auto* screen = new QWidget(this);
    screen->setObjectName(QStringLiteral("failedScreen"));
    auto* layout = stack(screen, 12);
    layout->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle.fill"),
                                  m_model->phase().failureText().value_or(QString()),
                                  TextStyle::body, SystemColors::orange(), screen,
                                  QStringLiteral("failureText")));
    auto* cancel = button(QStringLiteral("Annuler"), QStringLiteral("cancelButton"), screen);
    auto* again = button(QStringLiteral("Réessayer"), QStringLiteral("retryButton"), screen);
    again->setDefault(true);
    layout->addWidget(buttonRow({cancel, again}));
    m_cancelButton = cancel;
    m_defaultButton = again;
    connect(cancel, &QPushButton::clicked, this, &QuickProtectView::finish);
    connect(again, &QPushButton::clicked, this, &QuickProtectView::retry);
    return screen;
}

void QuickProtectView::showPhase() {
    const QuickProtectPhase phase = m_model->phase();
    const QuickProtectPhase::Case kind = phase.kind();

    // The screen is replaced only on a change of case. A new stage while working, or a new link
    // while done, reuses the screen already shown.
    if (m_shownCase != kind) {
        if (m_screen) {
            // Later: the old screen may be the sender of the click that changed the phase.
            m_layout->removeWidget(m_screen);
            m_screen->hide();
            m_screen->deleteLater();
        }
        // All cached widget pointers are cleared first, because each builder sets only the ones
        // its screen owns.
        m_cancelButton = nullptr;
        m_defaultButton = nullptr;
        m_emailField = nullptr;
        m_passwordField = nullptr;
        m_signInButton = nullptr;
        m_protectButton = nullptr;
        m_stageLabel = nullptr;
        m_checkMark = nullptr;
        m_linkField = nullptr;

        switch (kind) {
        case QuickProtectPhase::Case::signIn:
            m_screen = buildSignIn();
            break;
        case QuickProtectPhase::Case::form:
            m_screen = buildForm();
            break;
        case QuickProtectPhase::Case::working:
            m_screen = buildWorking();
            break;
        case QuickProtectPhase::Case::done:
            m_screen = buildDone();
            break;
        case QuickProtectPhase::Case::failed:
            m_screen = buildFailed();
            break;
        }
        m_shownCase = kind;
        m_layout->addWidget(m_screen);
        m_screen->show();
        fadeIn(m_screen);

        // A screen shown anew takes the focus to its first field.
        if (m_emailField)
            m_pendingFocus = m_emailField.data();
        else if (auto* recipient = m_screen->findChild<QLineEdit*>(QStringLiteral("recipient")))
            m_pendingFocus = recipient;
        else if (m_defaultButton)
            m_pendingFocus = m_defaultButton.data();
        else
            m_pendingFocus = this;
        givePendingFocus();
    }

    if (kind == QuickProtectPhase::Case::working && m_stageLabel) {
        // A working phase always carries a stage, so the dereference holds. The text fades in only
        // when it actually changes.
        const QString text = ProtectStages::rawValue(*phase.stage());
        if (m_stageLabel->text() != text) {
            m_stageLabel->setText(text);
            fadeIn(m_stageLabel);
        }
    }
    if (kind == QuickProtectPhase::Case::done && m_linkField) {
        // A done phase always carries a link.
        const QString text = phase.link()->toString(QUrl::FullyEncoded);
        auto* field = static_cast<ElidedLinkField*>(m_linkField.data());
        // The new screen's check mark has no pixmap yet, so the first show always bounces. After
        // that, it bounces again only when the link changes.
        if (field->link() != text || m_checkMark->pixmap().isNull()) {
            field->setLink(text);
            bounceCheckMark();
        }
    }
}

void QuickProtectView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    givePendingFocus();
}

void QuickProtectView::givePendingFocus() {
    // Focus given while the view is not shown is lost when a host then moves the view into
    // its window (a new parent clears it), and a window that is already active gives none
    // by itself: the focus waits until the view is shown in its window.
    if (!m_pendingFocus || !isVisible())
        return;
    m_pendingFocus->setFocus(Qt::OtherFocusReason);
    m_pendingFocus = nullptr;
}

void QuickProtectView::fadeIn(QWidget* widget) {
    // Installing the effect deletes any effect the widget had before. The animation is a child of
    // the effect, so an earlier fade's animation goes with it.
    auto* effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(0);
    widget->setGraphicsEffect(effect);
    auto* animation = new QVariantAnimation(effect);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(SpringCurve::duration(springResponse));
    animation->setEasingCurve(SpringCurve::curve<springResponse>());
    connect(animation, &QVariantAnimation::valueChanged, effect,
            [effect](const QVariant& value) { effect->setOpacity(value.toReal()); });
    // The effect is dropped at the end: it would otherwise draw the screen off-screen first.
    connect(animation, &QVariantAnimation::finished, widget,
            [widget] { widget->setGraphicsEffect(nullptr); });
    animation->start();
}

void QuickProtectView::updateSignInButton() {
    // Enabled only when both fields are non-empty and no sign-in is running. The e-mail is not
    // trimmed here, so spaces alone enable the button.
    if (m_signInButton)
        m_signInButton->setEnabled(!m_model->email().isEmpty() && !m_model->password().isEmpty() &&
                                   !m_model->isSigningIn());
}

void QuickProtectView::updateProtectButton() {
    if (m_protectButton)
        m_protectButton->setEnabled(m_model->canProtect());
}

void QuickProtectView::bounceCheckMark() {
    // The check mark can be gone if the screen was replaced, so it is checked before use.
    QLabel* check = m_checkMark;
    if (!check)
        return;
    const int size = check->property("symbolSize").toInt();
    const qreal ratio = devicePixelRatioF();
    auto draw = [check, size, ratio](qreal scale) {
        check->setPixmap(checkMarkPixmap(qRound(size * scale), ratio));
    };
    // The mark is drawn at rest first, so it appears at once before the first animation frame.
    draw(1.0);
    // A short emphasis: the symbol grows by a quarter and settles back.
    auto* animation = new QVariantAnimation(check);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(420);
    connect(animation, &QVariantAnimation::valueChanged, check,
            [draw](const QVariant& value) { draw(1.0 + 0.25 * std::sin(M_PI * value.toReal())); });
    // The animation deletes itself when it stops, and as a child of the label it is also destroyed
    // if the screen goes first.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}
