#pragma once

#include "core/Json.h"
#include "core/LinkExpiry.h"

#include <QString>
#include <QUrl>

#include <optional>

// What the two share-link forms (quick-protect panel, new-link sheet) have in common: the
// recipient rules, the share request, and the address of a link.

// The recipient without the whitespace and line breaks at its ends (Unicode category Z,
// U+0009 to U+000D, U+0085).
QString trimmedRecipient(const QString& recipient);

// A recipient is valid when it holds at least 2 letters, marks or digits.
bool isValidRecipient(const QString& recipient);

// An e-mail address or a name without the spaces and tabs at its ends (Unicode category Zs
// and U+0009); line breaks stay.
QString trimmedSpacesAndTabs(const QString& text);

// The share request of a new link.
struct ShareRequest {
    QString recipient; // already trimmed
    bool appOnly = false;
    std::optional<qint64> maxViews; // only when the view limit is on
    LinkExpiry expiry = LinkExpiry::never;

    // "/api/documents/<id>/share", the id encoded as one segment.
    static QString path(const QString& documentId);
    // "watermarkText" and "appOnly" always; "maxViews" and "expiresInHours" when set.
    Json::Value body() const;
};

// The base URL with the path "v/" + token appended, one "/" inserted when the base does
// not end with one.
QUrl shareLinkURL(const QUrl& base, const QString& token);
