#pragma once

// Pieces shared by the request routine and the service client's own transfers.

#include "core/APIError.h"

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

} // namespace APIClientDetail
