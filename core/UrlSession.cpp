#include "core/UrlSession.h"

#include "platform/Connectivity.h"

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
enum class Aborter { nobody, caller, deadline };

struct AbortRecord {
    Aborter aborter = Aborter::nobody;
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
                                             std::optional<QByteArray> body,
                                             std::stop_token stop)
{
    TransferResult result;
    const auto deadline = std::chrono::steady_clock::now() + m_timeouts.resource;

    if (m_connectivity && m_connectivity->isOffline()) {
        const Wait wait = co_await waitForConnectivity(deadline, stop);
        if (wait == Wait::timedOut) {
            result.failure = TransferResult::Failure::timedOut;
            co_return result;
        }
    }
    if (stop.stop_requested()) {
        result.failure = TransferResult::Failure::cancelled;
        co_return result;
    }

    request.setTransferTimeout(int(m_timeouts.request.count()));
    std::unique_ptr<QNetworkReply, DeleteLater> reply(
        body ? m_manager.sendCustomRequest(request, method, *body)
             : m_manager.sendCustomRequest(request, method));

    const auto record = std::make_shared<AbortRecord>();
    const QPointer<QNetworkReply> target(reply.get());
    auto abortBy = [record, target](Aborter aborter) {
        if (target && target->isRunning()) {
            if (record->aborter == Aborter::nobody)
                record->aborter = aborter;
            target->abort();
        }
    };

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

    if (error == QNetworkReply::OperationCanceledError) {
        result.failure = record->aborter == Aborter::caller ? TransferResult::Failure::cancelled
                                                            : TransferResult::Failure::timedOut;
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
    if (isTransportError(error)) {
        result.failure = TransferResult::Failure::other;
        co_return result;
    }

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        result.isHttp = true;
        result.status = status.toInt();
    } else if (error != QNetworkReply::NoError) {
        // Neither an HTTP reply nor a successful reply of another protocol.
        result.failure = TransferResult::Failure::other;
        co_return result;
    }
    result.body = reply->readAll();
    co_return result;
}
