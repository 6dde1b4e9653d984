// The request routine: one JSON call to the service, its status handling and error texts.

#include "core/APIClient.h"

#include "core/APIClientDetail.h"
#include "core/APIError.h"
#include "core/DecodingThread.h"
#include "core/Error.h"
#include "core/UrlSession.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// The reply of sign-in and registration.
struct AuthResponse {
    QString token;
    UserInfo user;

    static AuthResponse fromJson(Json::Reader& reader) {
        Json::Member<QString, "token"> token;
        Json::Member<UserInfo, "user"> user;
        Json::readRecord(reader, token, user);
        AuthResponse response{.token = token.required(), .user = user.required()};
        // The token goes into every later request's header: a control character there
        // would let the reply write headers or whole requests of its own.
        if (APIClientDetail::holdsControlCharacter(response.token))
            throw DecodingError(
                QStringLiteral("member 'token': control characters are not allowed"));
        return response;
    }
};

// The reply of the forgotten-password request.
struct Answer {
    std::optional<QString> message;

    static Answer fromJson(Json::Reader& reader) {
        Json::Member<QString, "message"> message;
        Json::readRecord(reader, message);
        return Answer{.message = message.optional()};
    }
};

// The body of an error reply: {"error": text or null}, other members ignored.
struct ErrorBody {
    std::optional<QString> error;

    static ErrorBody fromJson(Json::Reader& reader) {
        Json::Member<QString, "error"> error;
        Json::readRecord(reader, error);
        return ErrorBody{.error = error.optional()};
    }
};

} // namespace

namespace APIClientDetail {
APIError errorFromReply(const QByteArray& body, qint64 status);
}

namespace {

// A reply read on a worker thread: the value, or the error to throw on the caller's thread
// (QtConcurrent would wrap a foreign exception).
template <typename Reply> struct ReadReply {
    std::optional<Reply> value;
    std::exception_ptr error;
};

// Handles a reply that arrived: a 2xx body decoded as the reply type, any other status
// through the error-reply rule. Made outside the coroutine: GCC 12 destroys a lambda's
// captures twice inside one. The job takes the only reference to the body, so that the
// body (megabytes for a long list) is freed on the decoding thread once the value is
// handed over, not on the caller's thread as it resumes.
template <typename Reply> QFuture<ReadReply<Reply>> readInBackground(TransferResult&& result) {
    // On the one decoding thread, whose memory is reused from one reply to the next.
    return QtConcurrent::run(&DecodingThread::pool(), [body = std::move(result.body),
                                                       isHttp = result.isHttp,
                                                       status = result.status] {
        ReadReply<Reply> read;
        try {
            if (!isHttp || status < 200 || status > 299)
                throw APIClientDetail::errorFromReply(body, isHttp ? status : 0);
            read.value.emplace(Json::decode<Reply>(body));
        } catch (...) {
            read.error = std::current_exception();
        }
        return read;
    });
}

} // namespace

namespace APIClientDetail {

QString trimmedBaseText(const QUrl& base) {
    QString text = base.toString(QUrl::FullyEncoded);
    qsizetype start = 0;
    while (start < text.size() && text.at(start) == u'/')
        ++start;
    qsizetype end = text.size();
    while (end > start && text.at(end - 1) == u'/')
        --end;
    return text.mid(start, end - start);
}

std::optional<QUrl> parseURL(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || text.isEmpty())
        return std::nullopt;
    // QUrl decodes "%2E" back to ".", and servers resolve dot segments: a path holding "."
    // or ".." as a segment could reach another endpoint, so it is no valid address here.
    const QStringList segments = url.path(QUrl::FullyEncoded).split(u'/');
    if (segments.contains(QStringLiteral(".")) || segments.contains(QStringLiteral("..")))
        return std::nullopt;
    return url;
}

QNetworkRequest makeRequest(const QUrl& url) {
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::PreferNetwork);
    return request;
}

QString boundedServerText(const QString& text) {
    if (text.size() <= maxServerTextLength)
        return text;
    qsizetype cut = maxServerTextLength - 1;
    // Never split a character written as two UTF-16 units.
    if (text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut) + QChar(0x2026);
}

bool holdsControlCharacter(const QString& text) {
    return std::any_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c.category() == QChar::Other_Control; });
}

void setBearer(QNetworkRequest& request, const QString& token) {
    if (holdsControlCharacter(token))
        throw APIError(401, APIClient::userMessage(std::nullopt, 401));
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
}

DecodingError replyTooLarge() {
    return DecodingError(QStringLiteral("La réponse du serveur est trop volumineuse."),
                         QStringLiteral("reply body past the size cap"));
}

APIError errorFromReply(const QByteArray& body, qint64 status) {
    std::optional<QString> serverText;
    try {
        serverText = Json::decode<ErrorBody>(body).error;
    } catch (const DecodingError&) {
        // A body that is not {"error": text or null} carries no server text.
    }
    return APIError(status, APIClient::userMessage(serverText, status));
}

} // namespace APIClientDetail

using namespace APIClientDetail;

UrlSession& APIClient::urlSession() {
    return UrlSession::shared();
}

QString APIClient::pathSegment(const QString& value) {
    // "/" and every other reserved character are encoded; a segment of dots alone is
    // refused when the address is parsed.
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString APIClient::userMessage(const std::optional<QString>& serverText, qint64 status) {
    static const QList<std::pair<QString, QString>> knownTexts = {
        {QStringLiteral("Document has been destroyed"),
         QStringLiteral("Ce document a été détruit.")},
        {QStringLiteral("Document not found"), QStringLiteral("Document introuvable.")},
        {QStringLiteral("This link has been revoked"), QStringLiteral("Ce lien a été révoqué.")},
        {QStringLiteral("Share link not found"), QStringLiteral("Lien introuvable.")},
        {QStringLiteral("This link has expired"), QStringLiteral("Ce lien a expiré.")},
        {QStringLiteral("Mot de passe incorrect"), QStringLiteral("Mot de passe incorrect.")},
        {QStringLiteral("Email ou mot de passe incorrect"),
         QStringLiteral("E-mail ou mot de passe incorrect.")},
    };
    if (serverText) {
        for (const auto& [text, message] : knownTexts) {
            if (*serverText == text)
                return message;
        }
        if (!serverText->isEmpty())
            return boundedServerText(*serverText);
    }
    if (status == 0)
        return connectionMessage;
    if (status == 401)
        return QStringLiteral("Session expirée, reconnectez-vous.");
    return QStringLiteral("Erreur du serveur (%1).").arg(status);
}

template <typename Reply>
QCoro::Task<Reply> APIClient::request(QString method, QString path, std::optional<Json::Value> body,
                                      bool retry) const {
    // The caller's value may not outlive the first suspension; keep a copy.
    const APIClient self = *this;

    const std::optional<QUrl> url = parseURL(trimmedBaseText(self.base) + path);
    if (!url)
        throw APIError(0, QStringLiteral("Adresse invalide."));

    QNetworkRequest request = makeRequest(*url);
    std::optional<QByteArray> bodyBytes;
    if (body) {
        bodyBytes = Json::write(*body);
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/json"));
    }
    if (self.token)
        setBearer(request, *self.token);

    TransferResult result =
        co_await urlSession().send(request, method.toLatin1(), bodyBytes, self.cancellation);
    switch (result.failure) {
    case TransferResult::Failure::none:
        break;
    case TransferResult::Failure::cancelled:
        throw CancellationError();
    case TransferResult::Failure::connectionLost:
        if (method == u"GET" && !retry)
            co_return co_await self.request<Reply>(method, path, body, true);
        throw APIError(0, userMessage(std::nullopt, 0));
    case TransferResult::Failure::bodyTooLarge:
        // An unreadable reply: the decoder's failure for a success, no server text otherwise.
        if (result.isHttp && result.status >= 200 && result.status <= 299)
            throw replyTooLarge();
        throw errorFromReply(QByteArray(), result.isHttp ? result.status : 0);
    case TransferResult::Failure::timedOut:
    case TransferResult::Failure::other:
        throw APIError(0, userMessage(std::nullopt, 0));
    }

    // Reading the reply (up to a list of ten thousand documents) runs on the shared
    // background executor; the call resumes on this thread with the value or the error.
    QFuture<ReadReply<Reply>> reading = readInBackground<Reply>(std::move(result));
    ReadReply<Reply> read = co_await reading;
    if (read.error)
        std::rethrow_exception(read.error);
    co_return std::move(*read.value);
}

// The reply types that the routine serves.
template QCoro::Task<AuthResponse> APIClient::request(QString, QString, std::optional<Json::Value>,
                                                      bool) const;
template QCoro::Task<QList<DocumentItem>>
APIClient::request(QString, QString, std::optional<Json::Value>, bool) const;
template QCoro::Task<QList<AuditEvent>> APIClient::request(QString, QString,
                                                           std::optional<Json::Value>, bool) const;
template QCoro::Task<Ignored> APIClient::request(QString, QString, std::optional<Json::Value>,
                                                 bool) const;
template QCoro::Task<CreatedShare> APIClient::request(QString, QString, std::optional<Json::Value>,
                                                      bool) const;
template QCoro::Task<Answer> APIClient::request(QString, QString, std::optional<Json::Value>,
                                                bool) const;
template QCoro::Task<UploadSlot> APIClient::request(QString, QString, std::optional<Json::Value>,
                                                    bool) const;
template QCoro::Task<FinalizedDocument> APIClient::request(QString, QString,
                                                           std::optional<Json::Value>, bool) const;

// Operations through the routine. Bodies are built outside coroutines (GCC 12 rejects
// braced JSON initialisers inside them).

namespace {

QCoro::Task<Session> sessionFrom(QCoro::Task<AuthResponse> reply) {
    const AuthResponse auth = co_await std::move(reply);
    co_return Session{.token = auth.token, .user = auth.user};
}

QCoro::Task<void> discard(QCoro::Task<Ignored> reply) {
    co_await std::move(reply);
}

QCoro::Task<QString> messageFrom(QCoro::Task<Answer> reply) {
    const Answer answer = co_await std::move(reply);
    if (answer.message)
        co_return boundedServerText(*answer.message);
    co_return QStringLiteral(
        "Si un compte existe pour cette adresse, un e-mail vient d'être envoyé.");
}

const QString post = QStringLiteral("POST");

} // namespace

QCoro::Task<Session> APIClient::login(QString email, QString password) const {
    return sessionFrom(
        request<AuthResponse>(post, QStringLiteral("/api/auth/login"),
                              Json::Value{{"email", email}, {"password", password}}));
}

QCoro::Task<Session> APIClient::registerAccount(QString name, QString email,
                                                QString password) const {
    return sessionFrom(request<AuthResponse>(
        post, QStringLiteral("/api/auth/register"),
        Json::Value{{"name", name}, {"email", email}, {"password", password}}));
}

QCoro::Task<QString> APIClient::forgotPassword(QString email) const {
    return messageFrom(
        request<Answer>(post, QStringLiteral("/api/auth/forgot"), Json::Value{{"email", email}}));
}

QCoro::Task<void> APIClient::deleteAccount(QString password) const {
    return discard(request<Ignored>(post, QStringLiteral("/api/account/delete"),
                                    Json::Value{{"password", password}}));
}

QCoro::Task<QList<AuditEvent>> APIClient::audit(QString documentId) const {
    return request<QList<AuditEvent>>(QStringLiteral("GET"), QStringLiteral("/api/documents/") +
                                                                 pathSegment(documentId) +
                                                                 QStringLiteral("/audit"));
}

QCoro::Task<void> APIClient::destroy(QString documentId) const {
    return discard(request<Ignored>(post,
                                    QStringLiteral("/api/documents/") + pathSegment(documentId) +
                                        QStringLiteral("/destroy"),
                                    Json::Value::object()));
}

QCoro::Task<void> APIClient::revoke(QString documentId, QString linkToken) const {
    return discard(request<Ignored>(post,
                                    QStringLiteral("/api/documents/") + pathSegment(documentId) +
                                        QStringLiteral("/shares/") + pathSegment(linkToken) +
                                        QStringLiteral("/revoke"),
                                    Json::Value::object()));
}

QCoro::Task<UploadSlot> APIClient::createUpload(QString name, qint64 size) const {
    return request<UploadSlot>(post, QStringLiteral("/api/documents/uploads"),
                               Json::Value{{"name", name}, {"size", size}});
}

QCoro::Task<FinalizedDocument> APIClient::finalize(QString documentId, QString key,
                                                   QString iv) const {
    return request<FinalizedDocument>(post,
                                      QStringLiteral("/api/documents/") + pathSegment(documentId) +
                                          QStringLiteral("/finalize"),
                                      Json::Value{{"key", key}, {"iv", iv}});
}

QCoro::Task<void> APIClient::registerDevice(QString deviceToken, QString environment) const {
    return discard(request<Ignored>(post, QStringLiteral("/api/devices"),
                                    Json::Value{{"token", deviceToken},
                                                {"topic", "app.quorvelle.ios"},
                                                {"environment", environment}}));
}
