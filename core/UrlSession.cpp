#include "core/UrlSession.h"

#include "core/SingleUseBody.h"
#include "platform/Connectivity.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QCoroTimer>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QTimer>

#include <memory>

namespace {

struct DeleteLater {
    void operator()(QObject* object) const
    {
        if (object)
            object->deleteLater();
    }
};

// Who ended a transfer early; Qt reports a caller's abort and its own transfer time-out
// with the same error, so we keep the record ourselves.
enum class Aborter { nobody, caller, deadline, bodyLimit };

// What the reply's signals gather while the transfer runs.
struct TransferState {
    Aborter aborter = Aborter::nobody;
    QByteArray body;
    // The HTTP status of the current hop's reply; 0 until its headers arrive, and again
    // when Qt follows a redirect to the next hop.
    int hopStatus = 0;
};


std::chrono::milliseconds remaining(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

bool isTransportError(QNetworkReply::NetworkError error)
{
    // Qt numbers connection and proxy errors below 200; content, protocol and server
    // errors come with an HTTP reply.
    return error != QNetworkReply::NoError && int(error) < 200;
}

} // namespace

UrlSession& UrlSession::shared()
{
    static UrlSession* session = [] {
        auto* connectivity = new NetworkInformationConnectivity;
        auto* made = new UrlSession(connectivity);
        connectivity->setParent(made);
        return made;
    }();
    return *session;
}

UrlSession::UrlSession(Connectivity* connectivity, QObject* parent)
    : QObject(parent)
    , m_connectivity(connectivity)
{
    // No disk cache is set, and the default cookie jar keeps cookies in memory only.
    m_manager.setCookieJar(new QNetworkCookieJar(&m_manager));
}

UrlSession::~UrlSession() = default;

QCoro::Task<UrlSession::Wait> UrlSession::waitForConnectivity(
    std::chrono::steady_clock::time_point deadline, std::stop_token stop)
{
    QTimer wake;
    wake.setSingleShot(true);
    const QPointer<QTimer> guard(&wake);
    std::stop_callback onStop(stop, [guard] {
        QMetaObject::invokeMethod(
            guard, [guard] { guard->start(0); }, Qt::QueuedConnection);
    });
    QMetaObject::Connection onChange;
    if (m_connectivity)
        onChange = connect(m_connectivity, &Connectivity::offlineChanged, &wake,
                           [&wake] { wake.start(0); });

    Wait outcome = Wait::online;
    while (true) {
        if (stop.stop_requested()) {
            outcome = Wait::cancelled;
            break;
        }
        if (!m_connectivity || !m_connectivity->isOffline())
            break;
        const auto left = remaining(deadline);
        if (left.count() == 0) {
            outcome = Wait::timedOut;
            break;
        }
        wake.start(left);
        co_await qCoro(&wake).waitForTimeout();
    }
    disconnect(onChange);
    co_return outcome;
}

QCoro::Task<TransferResult> UrlSession::send(QNetworkRequest request, QByteArray method,
                                             std::optional<QByteArray> body, std::stop_token stop,
                                             ReplyBody replyBody)
{
    TransferResult result;
    const auto deadline = std::chrono::steady_clock::now() + m_timeouts.resource;

    if (m_connectivity && m_connectivity->isOffline()) {
        const Wait wait = co_await waitForConnectivity(deadline, stop);
        if (wait == Wait::timedOut) {
            // Qt never saw this transfer: give the text that it has for a time-out.
            result.failure = TransferResult::Failure::timedOut;
            result.networkError = int(QNetworkReply::TimeoutError);
            result.errorString =
                QCoreApplication::translate("QAbstractSocket", "Socket operation timed out");
            co_return result;
        }
    }
    if (stop.stop_requested()) {
        result.failure = TransferResult::Failure::cancelled;
        co_return result;
    }

    request.setTransferTimeout(int(m_timeouts.request.count()));
    // Qt keeps "Authorization" and re-posts a 307 body across origins by default: only the
    // same scheme, host and port are followed, and nothing goes to another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);
    // A 401 or 407 is the caller's answer to judge, whatever challenges it carries: without
    // this, Qt answers an NTLM challenge itself by sending the request again.
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    // The body, even an empty one, goes through a device that cannot be rewound (but for a
    // redirect, below): Qt then fails the transfer where it would have re-sent the request
    // on a new connection.
    // Without buffering, Qt needs the length up front.
    const QByteArray bytes = body.value_or(QByteArray());
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    request.setHeader(QNetworkRequest::ContentLengthHeader, bytes.size());
    auto* bodyDevice = new SingleUseBody(bytes);
    std::unique_ptr<QNetworkReply, DeleteLater> reply(
        m_manager.sendCustomRequest(request, method, bodyDevice));
    bodyDevice->setParent(reply.get());

    const auto state = std::make_shared<TransferState>();
    const QPointer<QNetworkReply> target(reply.get());

    // Qt rewinds the body to follow a 307 or 308, once the redirect's headers are in. Only a
    // request without a body may go again (a body is never sent twice), and only for that
    // hop: the next hop's lost connection is still refused its re-send.
    const QPointer<SingleUseBody> device(bodyDevice);
    const bool hasBody = body.has_value();
    connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(),
            [state, target, device, hasBody] {
                state->hopStatus =
                    target->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                if (device && !hasBody && (state->hopStatus == 307 || state->hopStatus == 308))
                    device->allowOneRewind();
            });
    connect(reply.get(), &QNetworkReply::redirected, reply.get(),
            [state] { state->hopStatus = 0; });
    auto abortBy = [state, target](Aborter aborter) {
        if (target && target->isRunning()) {
            if (state->aborter == Aborter::nobody)
                state->aborter = aborter;
            target->abort();
        }
    };

    // The body is taken as it arrives, so that neither Qt nor we hold more than the cap.
    auto take = [state, target, abortBy, replyBody] {
        if (!target)
            return;
        if (replyBody == ReplyBody::discard) {
            target->skip(target->bytesAvailable());
            return;
        }
        if (state->body.size() + target->bytesAvailable() > maxReplyBodySize) {
            abortBy(Aborter::bodyLimit);
            return;
        }
        state->body += target->readAll();
    };
    connect(reply.get(), &QNetworkReply::readyRead, reply.get(), take);
    QTimer resourceTimer;
    resourceTimer.setSingleShot(true);
    connect(&resourceTimer, &QTimer::timeout, reply.get(),
            [abortBy] { abortBy(Aborter::deadline); });
    resourceTimer.start(remaining(deadline));

    // The stop may come from any code path, even one that the reply's finished signal
    // would re-enter: abort on the next turn of the event loop instead.
    std::stop_callback onStop(stop, [abortBy, target] {
        QMetaObject::invokeMethod(
            target, [abortBy] { abortBy(Aborter::caller); }, Qt::QueuedConnection);
    });

    if (!reply->isFinished())
        co_await qCoro(reply.get()).waitForFinished();
    resourceTimer.stop();

    const auto error = reply->error();
    result.networkError = int(error);
    if (error != QNetworkReply::NoError)
        result.errorString = reply->errorString();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);

    if (error == QNetworkReply::OperationCanceledError) {
        switch (state->aborter) {
        case Aborter::caller:
            result.failure = TransferResult::Failure::cancelled;
            break;
        case Aborter::bodyLimit:
            result.failure = TransferResult::Failure::bodyTooLarge;
            result.isHttp = status.isValid();
            result.status = status.toInt();
            break;
        case Aborter::nobody:
        case Aborter::deadline:
            result.failure = TransferResult::Failure::timedOut;
            break;
        }
        co_return result;
    }
    if (error == QNetworkReply::TimeoutError) {
        result.failure = TransferResult::Failure::timedOut;
        co_return result;
    }
    if (error == QNetworkReply::RemoteHostClosedError) {
        result.failure = TransferResult::Failure::connectionLost;
        co_return result;
    }
    if (error == QNetworkReply::ContentReSendError) {
        // After a 307 or 308: the redirect would send the body again, which is refused like
        // a redirect to another origin.
        if (state->hopStatus == 307 || state->hopStatus == 308) {
            result.failure = TransferResult::Failure::other;
            co_return result;
        }
        // Otherwise the connection closed before any reply to this hop, and Qt wanted to send
        // the request again: a lost connection, with Qt's own code and text for one (it has
        // no text for this error).
        result.failure = TransferResult::Failure::connectionLost;
        result.networkError = int(QNetworkReply::RemoteHostClosedError);
        result.errorString = QCoreApplication::translate("QHttp", "Connection closed");
        co_return result;
    }
    // A server's own 407 is an HTTP reply like any other; Qt files it with the proxy errors.
    const bool serverStatus407 =
        error == QNetworkReply::ProxyAuthenticationRequiredError && status.isValid();
    if (isTransportError(error) && !serverStatus407) {
        result.failure = TransferResult::Failure::other;
        co_return result;
    }

    if (status.isValid()) {
        result.isHttp = true;
        result.status = status.toInt();
    } else if (error != QNetworkReply::NoError) {
        // Neither an HTTP reply nor a successful reply of another protocol.
        result.failure = TransferResult::Failure::other;
        co_return result;
    }
    take();
    if (state->aborter == Aborter::bodyLimit) {
        result.failure = TransferResult::Failure::bodyTooLarge;
        co_return result;
    }
    result.body = std::move(state->body);
    co_return result;
}
