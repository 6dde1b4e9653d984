// The two transfers that do not go through the JSON routine: the ciphertext upload and
// the page-image download.

#include "core/APIClient.h"

#include "core/APIClientDetail.h"
#include "core/APIError.h"
#include "core/Error.h"
#include "core/UrlSession.h"

using namespace APIClientDetail;

QCoro::Task<void> APIClient::upload(QString uploadUrl, QByteArray bytes) const
{
    const APIClient self = *this;

    // A path is appended to the base text as it stands (a base ending in "/" gives "//").
    const QString target = uploadUrl.startsWith(u'/')
        ? self.base.toString(QUrl::FullyEncoded) + uploadUrl
        : uploadUrl;
    // parseURL gives none for a text that is not a valid absolute URL, so a relative address
    // without a leading "/" fails here, before anything is sent.
    const std::optional<QUrl> url = parseURL(target);
    // The address comes from the server: Qt would also write to file: and other schemes.
    if (!url || (url->scheme() != u"http" && url->scheme() != u"https"))
        throw APIError(0, QStringLiteral("Adresse d'envoi invalide."));

    QNetworkRequest request = makeRequest(*url);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/octet-stream"));

    const TransferResult result = co_await urlSession().send(
        request, QByteArrayLiteral("PUT"), bytes, self.cancellation, ReplyBody::discard);
    // Cancellation is checked before other failures, so an aborted PUT ends as CancellationError.
    // Any other transport failure keeps Qt's own code and text in a NetworkError; pageImage maps
    // the same case to the connection message instead.
    if (result.failure == TransferResult::Failure::cancelled)
        throw CancellationError();
    if (result.failure != TransferResult::Failure::none)
        throw NetworkError(result.networkError, result.errorString);

    // A reply that is not HTTP counts as status 0, which lies outside 200–299 and so fails with
    // "(0)"; any 2xx, 204 included, succeeds.
    const qint64 status = result.isHttp ? result.status : 0;
    if (status < 200 || status > 299)
        throw APIError(status,
                       QStringLiteral("L'envoi du fichier chiffré a échoué (%1).").arg(status));
}

QCoro::Task<QByteArray> APIClient::pageImage(QString documentId, qint64 pageNumber) const
{
    const APIClient self = *this;

    const std::optional<QUrl> url =
        parseURL(trimmedBaseText(self.base) + QStringLiteral("/api/documents/") + pathSegment(documentId)
                 + QStringLiteral("/pages/") + QString::number(pageNumber));
    if (!url)
        throw APIError(0, QStringLiteral("Adresse invalide."));

    QNetworkRequest request = makeRequest(*url);
    // Without a token the request goes out with no Authorization header; setBearer may throw
    // before sending.
    if (self.token)
        setBearer(request, *self.token);

    const TransferResult result = co_await urlSession().send(request, QByteArrayLiteral("GET"),
                                                             std::nullopt, self.cancellation);
    if (result.failure == TransferResult::Failure::cancelled)
        throw CancellationError();
    // An oversized body on a 200 is a decoding failure. On any other status, the error is judged
    // by the status alone: the empty body leaves userMessage its status text.
    if (result.failure == TransferResult::Failure::bodyTooLarge) {
        if (result.isHttp && result.status == 200)
            throw replyTooLarge();
        throw errorFromReply(QByteArray(), result.isHttp ? result.status : 0);
    }
    if (result.failure != TransferResult::Failure::none)
        throw APIError(0, connectionMessage);

    // Only 200 returns the bytes. Every other status, other 2xx ones included, goes through the
    // error-reply rule.
    if (result.isHttp && result.status == 200)
        co_return result.body;
    throw errorFromReply(result.body, result.isHttp ? result.status : 0);
}
