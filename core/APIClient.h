#pragma once

#include "core/AuditEvent.h"
#include "core/DocumentItem.h"
#include "core/Json.h"
#include "core/ServiceReplies.h"
#include "core/Session.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <optional>
#include <stop_token>

class UrlSession;

// The reply type of the operations whose reply carries nothing that the client uses: any
// well-formed JSON text.
struct Ignored {
    static Ignored fromJson(Json::Reader& reader) {
        reader.skip();
        return {};
    }
};

// A call to the service: the base URL and the optional bearer token, built anew by the
// caller for every call and copied freely. Every operation is a coroutine that runs on the
// main thread's event loop and throws APIError, CancellationError, DecodingError or
// EncodingError (upload also NetworkError).
//
// cancellation stands for the calling task's cancellation: when a stop is requested, the
// transfer (or the wait for connectivity) is aborted and the call ends with
// CancellationError. Left default, nobody can stop the call.
struct APIClient {
    QUrl base;
    std::optional<QString> token;
    std::stop_token cancellation = {};

    // Sends one JSON call: method, a path beginning with "/", an optional JSON object body.
    // The routine itself passes retry = true for its one second attempt of a GET whose
    // connection was lost. Reply is one of: Session's AuthResponse (internal),
    // QList<DocumentItem>, QList<AuditEvent>, Ignored, CreatedShare, UploadSlot,
    // FinalizedDocument, and the forgotten-password answer (internal).
    template <typename Reply>
    QCoro::Task<Reply> request(QString method, QString path,
                               std::optional<Json::Value> body = std::nullopt,
                               bool retry = false) const;

    // The message shown for an error reply: the French text of a known server text, else
    // the server's own non-empty text, else a text chosen by status.
    static QString userMessage(const std::optional<QString>& serverText, qint64 status);

    // The process's URL session, made on first use.
    static UrlSession& urlSession();

    // An identifier or token from the server, percent-encoded as one path segment, so that
    // "/" or ".." in it cannot lead the call to another endpoint.
    static QString pathSegment(const QString& value);

    QCoro::Task<Session> login(QString email, QString password) const;
    QCoro::Task<Session> registerAccount(QString name, QString email, QString password) const;
    QCoro::Task<QString> forgotPassword(QString email) const;
    QCoro::Task<void> deleteAccount(QString password) const;
    QCoro::Task<QList<AuditEvent>> audit(QString documentId) const;
    QCoro::Task<void> destroy(QString documentId) const;
    QCoro::Task<void> revoke(QString documentId, QString linkToken) const;
    QCoro::Task<UploadSlot> createUpload(QString name, qint64 size) const;
    // PUT of the ciphertext to the slot's upload URL; only http and https are sent to.
    QCoro::Task<void> upload(QString uploadUrl, QByteArray bytes) const;
    QCoro::Task<FinalizedDocument> finalize(QString documentId, QString key, QString iv) const;
    QCoro::Task<QByteArray> pageImage(QString documentId, qint64 pageNumber) const;
    QCoro::Task<void> registerDevice(QString deviceToken, QString environment) const;
};
