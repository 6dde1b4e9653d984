/*
 * Builds the row's widgets once in the constructor, then fills and re-fills them from a link
 * record through refresh, which the constructor also calls last. The actions read the fields
 * refresh leaves behind (m_url, m_link, m_document, m_inactive) when they fire, so they always act
 * on the latest record. Copy timers live in m_copyTimers keyed by an increasing id, and the
 * revocation dialog is tracked through a QPointer that empties when the dialog goes.
 */
#include "library/ShareLinkRow.h"

#include "model/AppModel.h"
#include "core/ServerDate.h"
#include "library/ConfirmationDialog.h"
#include "library/DetailWidgets.h"
#include "library/DateTexts.h"
#include "platform/Clipboard.h"
#include "platform/SymbolIcons.h"
#include "platform/SystemColors.h"
#include "protection/QuickProtectView.h"

#include <QAction>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// How long the copy button shows the check mark after each copy.
constexpr std::chrono::milliseconds checkMarkDuration = 1500ms;
constexpr int recipientMinimumWidth = 80;

// Makes a flat, icon-only tool button from a symbol name, with its tooltip and object name.
QToolButton* iconButton(const QString& symbol, const QString& toolTip, const QString& name,
                        QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(SymbolIcons::icon(symbol));
    button->setToolTip(toolTip);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // Only an icon on screen: readers say what the tooltip says.
    DetailWidgets::nameAfterToolTip(button);
    return button;
}

// The height of one body-text line, so the link symbol matches the text beside it.
int symbolSize() {
    return QFontMetrics(TextStyles::font(TextStyle::body)).height();
}

} // namespace

// The labels start empty and m_url unset; the refresh call at the end fills them, so this path and
// a later redraw show a record the same way.
ShareLinkRow::ShareLinkRow(AppModel& model, Clipboard& clipboard, ContinuousClock& clock,
                           ShareLinkInfo link, DocumentItem document, const QDateTime& now,
                           QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_clipboard(clipboard)
    , m_clock(clock) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    // No colour here: refresh sets it from the link's state.
    m_symbol = DetailWidgets::symbolLabel(QStringLiteral("link"), symbolSize(), std::nullopt, this);
    m_symbol->setObjectName(QStringLiteral("symbol"));
    layout->addWidget(m_symbol);

    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    m_recipient = DetailWidgets::elidedLabel(QString(), TextStyle::body, this);
    m_recipient->setObjectName(QStringLiteral("recipient"));
    // Enough of the recipient stays readable in the narrowest column: the row asks for
    // this much, so the window's other columns give way before the recipient does.
    m_recipient->setMinimumWidth(recipientMinimumWidth);
    lines->addWidget(m_recipient);
    m_detail = DetailWidgets::elidedLabel(QString(), TextStyle::caption, this);
    m_detail->setObjectName(QStringLiteral("detail"));
    DetailWidgets::makeSecondary(m_detail);
    lines->addWidget(m_detail);
    // The texts give way first: the badge, the state and the actions keep their size.
    layout->addLayout(lines, 1);

    m_appBadge = DetailWidgets::capsule(QStringLiteral("App"), TextStyle::caption2,
                                        DetailWidgets::accent(this), 6, 2, this);
    m_appBadge->setObjectName(QStringLiteral("appBadge"));
    m_appBadge->setToolTip(QStringLiteral("Lecture dans l'app uniquement"));
    layout->addWidget(m_appBadge);

    m_state = DetailWidgets::textLabel(QString(), TextStyle::caption, this);
    m_state->setObjectName(QStringLiteral("state"));
    DetailWidgets::makeSecondary(m_state);
    layout->addWidget(m_state);

    m_actions = new QWidget(this);
    m_actions->setObjectName(QStringLiteral("actions"));
    auto* actions = new QHBoxLayout(m_actions);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(10);
    m_copyButton = iconButton(QStringLiteral("doc.on.doc"), QStringLiteral("Copier le lien"),
                              QStringLiteral("copyButton"), m_actions);
    connect(m_copyButton, &QToolButton::clicked, this, &ShareLinkRow::copyLink);
    actions->addWidget(m_copyButton);

    // No share picker on Linux desktops: the same two ways as the quick-protect panel.
    QToolButton* share =
        iconButton(QStringLiteral("square.and.arrow.up"), QStringLiteral("Partager le lien"),
                   QStringLiteral("shareButton"), m_actions);
    // A click opens the menu at once; without this the button would need its arrow part to show
    // the menu.
    share->setPopupMode(QToolButton::InstantPopup);
    // The menu opens from the button alone: no arrow beside it to widen the row.
    share->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    auto* menu = new QMenu(share);
    menu->setObjectName(QStringLiteral("shareMenu"));
    QAction* mail = menu->addAction(SymbolIcons::icon(QStringLiteral("envelope")),
                                    QStringLiteral("Envoyer par e-mail…"));
    mail->setObjectName(QStringLiteral("shareByMail"));
    QAction* copy = menu->addAction(SymbolIcons::icon(QStringLiteral("doc.on.doc")),
                                    QStringLiteral("Copier le lien"));
    copy->setObjectName(QStringLiteral("shareCopy"));
    share->setMenu(menu);
    // Both lambdas read m_url when triggered, not when connected, so they use the URL of the
    // latest refresh.
    connect(mail, &QAction::triggered, this,
            [this] { QDesktopServices::openUrl(QuickProtectView::mailURL(m_url)); });
    connect(copy, &QAction::triggered, this, [this] { m_clipboard.copyLink(m_url); });
    actions->addWidget(share);

    QToolButton* revoke =
        iconButton(QStringLiteral("xmark.circle"), QStringLiteral("Révoquer le lien"),
                   QStringLiteral("revokeButton"), m_actions);
    connect(revoke, &QToolButton::clicked, this, &ShareLinkRow::confirmRevoke);
    actions->addWidget(revoke);
    layout->addWidget(m_actions);

    // Runs only after every widget exists, since refresh writes to all of them.
    refresh(std::move(link), std::move(document), now);
}

void ShareLinkRow::refresh(ShareLinkInfo link, DocumentItem document, const QDateTime& now) {
    m_link = std::move(link);
    m_document = std::move(document);
    // Rebuilt on each refresh from the model's base URL and the link's token.
    m_url = m_model.shareURL(m_link);
    // Judged once at now; the row keeps this state until the next refresh.
    m_inactive = m_link.isInactive(now);

    DetailWidgets::setSymbol(m_symbol, QStringLiteral("link"), symbolSize(),
                             m_inactive ? SystemColors::secondary(palette())
                                        : SystemColors::primary(palette()));
    m_recipient->setText(m_link.watermarkText);
    QFont font = m_recipient->font();
    font.setStrikeOut(m_inactive);
    m_recipient->setFont(font);
    m_detail->setText(detailText(m_link, now));
    // A link with no app-only value counts as not app-only.
    m_appBadge->setVisible(m_link.appOnly.value_or(false));
    // Revoked takes precedence: a link both revoked and expired reads "Révoqué". The text is set
    // even for a working link but only shown when inactive.
    m_state->setText(m_link.isRevoked ? QStringLiteral("Révoqué") : QStringLiteral("Expiré"));
    m_state->setVisible(m_inactive);
    // Hiding the actions makes copy, share and revoke unreachable for an inactive link.
    m_actions->setVisible(!m_inactive);
    // A confirmation asks about a working link: one that stopped working meanwhile has
    // nothing left to revoke.
    if (m_inactive && m_revokeConfirmation)
        m_revokeConfirmation->close();
}

ShareLinkRow::~ShareLinkRow() = default;

// Example: a working link with a parseable expiry and creation date gives three parts, views then
// "expire …" then "créé …". An inactive link or an unparseable date drops that part silently.
QString ShareLinkRow::detailText(const ShareLinkInfo& link, const QDateTime& now) {
    QStringList parts{link.viewsLabel()};
    if (link.expiresAt && !link.isInactive(now)) {
        if (const std::optional<QDateTime> expiry = parseServerDate(*link.expiresAt))
            parts.append(QStringLiteral("expire ") + DateTexts::relativePhrase(*expiry, now));
    }
    if (const std::optional<QDateTime> created = parseServerDate(link.createdAt))
        parts.append(QStringLiteral("créé ") + DateTexts::relativePhrase(*created, now));
    return parts.join(QStringLiteral(" · "));
}

// Each copy gets its own id, starting at 1, and its own timer; the timer's callback clears the
// mark and removes its own entry. Copies at 0 s and 1 s clear the mark at 1.5 s; the second timer
// at 2.5 s changes nothing, since setCopied ignores an unchanged value.
void ShareLinkRow::copyLink() {
    m_clipboard.copyLink(m_url);
    setCopied(true);
    const quint64 id = ++m_lastTimerId;
    m_copyTimers.emplace(id, m_clock.start(checkMarkDuration, [this, id] {
        setCopied(false);
        m_copyTimers.erase(id);
    }));
}

// At most one confirmation at a time, and none for a link that no longer works.
void ShareLinkRow::confirmRevoke() {
    if (m_revokeConfirmation || m_inactive)
        return;
    m_revokeConfirmation = new ConfirmationDialog(
        QStringLiteral("Révoquer ce lien ?"),
        QStringLiteral("Le lien de « ") + m_link.watermarkText +
            QStringLiteral(" » cessera de fonctionner. Les autres liens restent actifs."),
        QStringLiteral("Révoquer"), this);
    m_revokeConfirmation->setObjectName(QStringLiteral("revokeConfirmation"));
    // Reads m_link and m_document when confirmed, so a refresh while the dialog is open changes
    // what is revoked.
    connect(m_revokeConfirmation, &ConfirmationDialog::confirmed, this, [this] {
        // Not kept: the revocation runs to its end even if the row goes; the model's
        // reload rebuilds the row.
        m_model.revoke(m_link, m_document);
    });
    m_revokeConfirmation->open();
}

// Signals and redraws the icon only on a real change.
void ShareLinkRow::setCopied(bool copied) {
    if (m_copied == copied)
        return;
    m_copied = copied;
    updateCopyButton();
    Q_EMIT copiedChanged();
}

// Swaps the copy icon for the check mark while m_copied holds.
void ShareLinkRow::updateCopyButton() {
    if (m_copyButton)
        m_copyButton->setIcon(SymbolIcons::icon(m_copied ? QStringLiteral("checkmark")
                                                         : QStringLiteral("doc.on.doc")));
}
