/*
 * Implements the recipient rules, the share request and the link address that both share forms
 * use. Both trimming functions share one template and differ only in the predicate that decides
 * which end scalars go. The validity check works on the already trimmed recipient.
 */
#include "core/ShareLink.h"

#include "core/APIClient.h"

namespace {

bool isWhitespaceOrNewline(char32_t c)
{
    if (c >= 0x09 && c <= 0x0D) // the tab too: it is whitespace like the spaces
        return true;
    if (c == 0x85)
        return true;
    switch (QChar::category(c)) {
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

bool isSpaceOrTab(char32_t c)
{
    return c == 0x09 || QChar::category(c) == QChar::Separator_Space;
}

// Works on UCS-4 scalars, so a character outside the Basic Multilingual Plane is tested as one
// code point rather than two surrogates. For example, " \tAb\n" with isWhitespaceOrNewline gives
// "Ab".
template <typename Predicate>
QString trimmed(const QString& text, Predicate isTrimmed)
{
    const QList<uint> scalars = text.toUcs4();
    qsizetype start = 0;
    qsizetype end = scalars.size();
    while (start < end && isTrimmed(scalars.at(start)))
        ++start;
    while (end > start && isTrimmed(scalars.at(end - 1)))
        --end;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(scalars.constData() + start),
                             end - start);
}

} // namespace

QString trimmedRecipient(const QString& recipient)
{
    return trimmed(recipient, isWhitespaceOrNewline);
}

QString trimmedSpacesAndTabs(const QString& text)
{
    return trimmed(text, isSpaceOrTab);
}

bool isValidRecipient(const QString& recipient)
{
    int count = 0;
    for (const uint scalar : trimmedRecipient(recipient).toUcs4()) {
        const QChar::Category category = QChar::category(char32_t(scalar));
        // This range relies on QChar's enum order, which runs from the marks through the numbers;
        // the letters form a separate range. Thus " a1 " returns true on its second scalar, while
        // "!!" returns false.
        if (category >= QChar::Mark_NonSpacing && category <= QChar::Number_Other)
            ++count; // marks and numbers
        else if (category >= QChar::Letter_Uppercase && category <= QChar::Letter_Other)
            ++count;
        if (count >= 2)
            return true;
    }
    return false;
}

QString ShareRequest::path(const QString& documentId)
{
    return QStringLiteral("/api/documents/") + APIClient::pathSegment(documentId)
        + QStringLiteral("/share");
}

Json::Value ShareRequest::body() const
{
    Json::Value object = Json::Value::object();
    object["watermarkText"] = recipient;
    object["appOnly"] = appOnly;
    if (maxViews)
        object["maxViews"] = *maxViews;
    if (expiry != LinkExpiry::never)
        object["expiresInHours"] = LinkExpiries::rawValue(expiry);
    return object;
}

QUrl shareLinkURL(const QUrl& base, const QString& token)
{
    QString text = base.toString(QUrl::FullyEncoded);
    if (!text.endsWith(u'/'))
        text += u'/';
    return QUrl(text + QStringLiteral("v/") + APIClient::pathSegment(token));
}
