#pragma once

// Pieces shared by the request routine and the service client's own transfers.

#include "core/APIError.h"
#include "core/Error.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

namespace APIClientDetail {

inline const QString connectionMessage = QStringLiteral("Impossible de joindre Quorvelle. Vérifiez votre connexion.");

// The base URL's absolute text with every "/" removed at its start and its end.
QString trimmedBaseText(const QUrl& base);

// Parses a URL text; none when it is not a valid absolute URL.
std::optional<QUrl> parseURL(const QString& text);

// A request with the protocol's default cache policy and a 60-second time-out.
QNetworkRequest makeRequest(const QUrl& url);

// The error-reply rule: the body read as {"error": text}, mapped by userMessage.
APIError errorFromReply(const QByteArray& body, qint64 status);

// The longest server text shown to the user, in characters, the final "…" included.
inline constexpr qsizetype maxServerTextLength = 500;

// A server text cut to maxServerTextLength characters, ending in "…" when it was cut.
QString boundedServerText(const QString& text);

// True when the text holds a control character (CR, LF, any C0 or C1 control, DEL): such
// a token is never written into a header.
bool holdsControlCharacter(const QString& text);

// Sets "Authorization: Bearer <token>". A token that holds a control character is refused
// before anything is sent, as a session the server would refuse (status 401).
void setBearer(QNetworkRequest& request, const QString& token);

// The failure of a read reply body that passed the size cap.
DecodingError replyTooLarge();

} // namespace APIClientDetail
