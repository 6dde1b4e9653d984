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

constexpr std::chrono::milliseconds checkMarkDuration = 1500ms;

QToolButton* iconButton(const QString& symbol, const QString& toolTip, const QString& name,
                        QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(SymbolIcons::icon(symbol));
    button->setToolTip(toolTip);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    return button;
}

} // namespace

ShareLinkRow::ShareLinkRow(AppModel& model, Clipboard& clipboard, ContinuousClock& clock,
                           ShareLinkInfo link, DocumentItem document, const QDateTime& now,
                           QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_clipboard(clipboard)
    , m_clock(clock)
    , m_link(std::move(link))
    , m_document(std::move(document))
    , m_url(m_model.shareURL(m_link))
{
    const bool inactive = m_link.isInactive(now);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    const int symbolSize = QFontMetrics(TextStyles::font(TextStyle::body)).height();
    const QColor symbolColor =
        inactive ? SystemColors::secondary(palette()) : SystemColors::primary(palette());
    QLabel* symbol = DetailWidgets::symbolLabel(QStringLiteral("link"), symbolSize, symbolColor, this);
    symbol->setObjectName(QStringLiteral("symbol"));
    layout->addWidget(symbol);

    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    QLabel* recipient = DetailWidgets::textLabel(m_link.watermarkText, TextStyle::body, this);
    recipient->setObjectName(QStringLiteral("recipient"));
    if (inactive) {
        QFont font = recipient->font();
        font.setStrikeOut(true);
        recipient->setFont(font);
    }
    lines->addWidget(recipient);
    QLabel* detail = DetailWidgets::textLabel(detailText(m_link, now), TextStyle::caption, this);
    detail->setObjectName(QStringLiteral("detail"));
    DetailWidgets::makeSecondary(detail);
    lines->addWidget(detail);
    layout->addLayout(lines, 1);

    if (m_link.appOnly.value_or(false)) {
        QLabel* badge = DetailWidgets::capsule(QStringLiteral("App"), TextStyle::caption2,
                                               DetailWidgets::accent(this), 6, 2, this);
        badge->setObjectName(QStringLiteral("appBadge"));
        badge->setToolTip(QStringLiteral("Lecture dans l'app uniquement"));
        layout->addWidget(badge);
    }

    if (inactive) {
        QLabel* state = DetailWidgets::textLabel(
            m_link.isRevoked ? QStringLiteral("Révoqué") : QStringLiteral("Expiré"), TextStyle::caption, this);
        state->setObjectName(QStringLiteral("state"));
        DetailWidgets::makeSecondary(state);
        layout->addWidget(state);
        return;
    }

    m_copyButton = iconButton(QStringLiteral("doc.on.doc"), QStringLiteral("Copier le lien"),
                              QStringLiteral("copyButton"), this);
    connect(m_copyButton, &QToolButton::clicked, this, &ShareLinkRow::copyLink);
    layout->addWidget(m_copyButton);

    // No share picker on Linux desktops: the same two ways as the quick-protect panel.
    QToolButton* share = iconButton(QStringLiteral("square.and.arrow.up"), QStringLiteral("Partager le lien"),
                                    QStringLiteral("shareButton"), this);
    share->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(share);
    menu->setObjectName(QStringLiteral("shareMenu"));
    QAction* mail = menu->addAction(SymbolIcons::icon(QStringLiteral("envelope")),
                                    QStringLiteral("Envoyer par e-mail…"));
    mail->setObjectName(QStringLiteral("shareByMail"));
    QAction* copy = menu->addAction(SymbolIcons::icon(QStringLiteral("doc.on.doc")), QStringLiteral("Copier le lien"));
    copy->setObjectName(QStringLiteral("shareCopy"));
    share->setMenu(menu);
    connect(mail, &QAction::triggered, this,
            [this] { QDesktopServices::openUrl(QuickProtectView::mailURL(m_url)); });
    connect(copy, &QAction::triggered, this, [this] { m_clipboard.copyLink(m_url); });
    layout->addWidget(share);

    QToolButton* revoke = iconButton(QStringLiteral("xmark.circle"), QStringLiteral("Révoquer le lien"),
                                     QStringLiteral("revokeButton"), this);
    revoke->setAccessibleName(QStringLiteral("Révoquer le lien"));
    connect(revoke, &QToolButton::clicked, this, &ShareLinkRow::confirmRevoke);
    layout->addWidget(revoke);
}

ShareLinkRow::~ShareLinkRow() = default;

QString ShareLinkRow::detailText(const ShareLinkInfo& link, const QDateTime& now)
{
    QStringList parts{link.viewsLabel()};
    if (link.expiresAt && !link.isInactive(now)) {
        if (const std::optional<QDateTime> expiry = parseServerDate(*link.expiresAt))
            parts.append(QStringLiteral("expire ") + DateTexts::relativePhrase(*expiry, now));
    }
    if (const std::optional<QDateTime> created = parseServerDate(link.createdAt))
        parts.append(QStringLiteral("créé ") + DateTexts::relativePhrase(*created, now));
    return parts.join(QStringLiteral(" · "));
}

void ShareLinkRow::copyLink()
{
    m_clipboard.copyLink(m_url);
    setCopied(true);
    const quint64 id = ++m_lastTimerId;
    m_copyTimers.emplace(id, m_clock.start(checkMarkDuration, [this, id] {
        setCopied(false);
        m_copyTimers.erase(id);
    }));
}

void ShareLinkRow::confirmRevoke()
{
    if (m_revokeConfirmation)
        return;
    m_revokeConfirmation = new ConfirmationDialog(
        QStringLiteral("Révoquer ce lien ?"),
        QStringLiteral("Le lien de « ") + m_link.watermarkText
            + QStringLiteral(" » cessera de fonctionner. Les autres liens restent actifs."),
        QStringLiteral("Révoquer"), this);
    m_revokeConfirmation->setObjectName(QStringLiteral("revokeConfirmation"));
    connect(m_revokeConfirmation, &ConfirmationDialog::confirmed, this, [this] {
        // Not kept: the revocation runs to its end even if the row goes; the model's
        // reload rebuilds the row.
        m_model.revoke(m_link, m_document);
    });
    m_revokeConfirmation->open();
}

void ShareLinkRow::setCopied(bool copied)
{
    if (m_copied == copied)
        return;
    m_copied = copied;
    updateCopyButton();
    Q_EMIT copiedChanged();
}

void ShareLinkRow::updateCopyButton()
{
    if (m_copyButton)
        m_copyButton->setIcon(SymbolIcons::icon(m_copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc")));
}
