// The texts and rules that the library screens show for the model records: counts in
// French, the usability of a share link, and the audit vocabulary. Pure functions, apart
// from ShareLinkInfo::isInactive() reading the clock.

#include "core/AuditEvent.h"
#include "core/DocumentItem.h"
#include "core/ServerDate.h"
#include "core/ShareLinkInfo.h"

#include <QStringView>

#include <algorithm>
#include <array>
#include <limits>

qint64 DocumentItem::totalViews() const
{
    // The counts come from the server: the sum is made exactly in a wider integer (far more
    // links than a list can hold would not overflow it), then a result past the 64-bit range
    // stays at its bound, whatever the order of the counts.
    __int128 total = 0;
    if (shares) {
        for (const ShareLinkInfo& link : *shares)
            total += link.viewCount;
    }
    return qint64(std::clamp<__int128>(total, std::numeric_limits<qint64>::min(),
                                       std::numeric_limits<qint64>::max()));
}

QString DocumentItem::pagesLabel() const
{
    // QString::number writes plain decimal digits, without grouping.
    return QString::number(pageCount)
        + (pageCount < 2 ? QStringLiteral(" page") : QStringLiteral(" pages"));
}

QString DocumentItem::linksLabel() const
{
    const qsizetype count = shares ? shares->size() : 0;
    if (count == 1)
        return QStringLiteral("1 lien");
    if (count == 0)
        return QStringLiteral("Aucun lien");
    return QString::number(count) + QStringLiteral(" liens");
}

QString ShareLinkInfo::viewsLabel() const
{
    QString label = QString::number(viewCount)
        + (viewCount < 2 ? QStringLiteral(" vue") : QStringLiteral(" vues"));
    if (maxViews)
        label += QStringLiteral(" sur ") + QString::number(*maxViews);
    return label;
}

bool ShareLinkInfo::isInactive() const
{
    return isInactive(QDateTime::currentDateTimeUtc());
}

bool ShareLinkInfo::isInactive(const QDateTime& now) const
{
    if (isRevoked)
        return true;
    if (!expiresAt)
        return false;
    const std::optional<QDateTime> expiry = parseServerDate(*expiresAt);
    if (!expiry)
        return false;
    return now >= *expiry;
}

namespace {

struct AuditVocabulary {
    QStringView eventType;
    QStringView label;
    QStringView symbolName;
};

// Searched in this order; the first row whose type equals the event's exactly wins.
constexpr std::array<AuditVocabulary, 16> auditVocabulary{{
    {u"view", u"Page consultée", u"eye"},
    {u"copy_attempt", u"Tentative de copie", u"doc.on.doc"},
    {u"print_attempt", u"Tentative d'impression", u"printer"},
    {u"right_click_attempt", u"Clic droit bloqué", u"hand.raised.fill"},
    {u"screenshot_detected", u"Capture d'écran détectée", u"camera.viewfinder"},
    {u"screen_recording", u"Enregistrement d'écran détecté", u"record.circle"},
    {u"app_background", u"App quittée", u"eye.slash"},
    {u"link_revoked", u"Lien révoqué", u"xmark.circle"},
    {u"app_only_blocked", u"Ouverture refusée dans un navigateur", u"nosign"},
    {u"printscreen_attempt", u"Touche Impr. écran bloquée", u"camera.viewfinder"},
    {u"tab_hidden", u"Onglet masqué", u"eye.slash"},
    {u"window_blur", u"Fenêtre quittée", u"eye.slash"},
    {u"keyboard_blocked_c", u"Copie au clavier bloquée", u"doc.on.doc"},
    {u"keyboard_blocked_p", u"Impression au clavier bloquée", u"printer"},
    {u"keyboard_blocked_s", u"Enregistrement bloqué", u"exclamationmark.triangle"},
    {u"keyboard_blocked_a", u"Sélection globale bloquée", u"doc.on.doc"},
}};

constexpr QStringView genericSymbolName = u"exclamationmark.triangle";

const AuditVocabulary* vocabularyFor(const QString& eventType)
{
    for (const AuditVocabulary& row : auditVocabulary) {
        if (eventType == row.eventType)
            return &row;
    }
    return nullptr;
}

} // namespace

QString AuditEvent::label() const
{
    const AuditVocabulary* row = vocabularyFor(eventType);
    return row ? row->label.toString() : eventType;
}

QString AuditEvent::symbolName() const
{
    const AuditVocabulary* row = vocabularyFor(eventType);
    return (row ? row->symbolName : genericSymbolName).toString();
}
