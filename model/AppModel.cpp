#include "model/AppModel.h"

#include "core/APIClient.h"
#include "core/APIError.h"
#include "core/Configuration.h"
#include "core/DecodingThread.h"
#include "core/Error.h"
#include "core/SessionStore.h"
#include "core/ShareLink.h"
#include "platform/BoottimeClock.h"

#include <QPointer>
#include <QThreadPool>

#include <chrono>
#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
#endif

using namespace std::chrono_literals;

namespace {

constexpr auto toastDuration = 2500ms;
// Long enough for the screens to have drawn a new list before its predecessor's memory is
// given back.
constexpr auto memoryReleaseDelay = 200ms;

// Stores the value in any case, as the model's observation asks, and tells whether it
// differed from the one held before.
template <typename T>
bool store(T& field, const T& value)
{
    const bool changed = !(field == value);
    field = value;
    return changed;
}

// Removes this installation's device from the account being left, with that account's
// token. Nobody waits for it and any failure is dropped.
QCoro::Task<void> unregisterDevice(QUrl baseURL, QString sessionToken, QString deviceToken)
{
    try {
        const APIClient client{.base = std::move(baseURL), .token = std::move(sessionToken)};
        co_await client.request<Ignored>(QStringLiteral("DELETE"),
                                         QStringLiteral("/api/devices/")
                                             + APIClient::pathSegment(deviceToken));
    } catch (...) {
    }
}

// Lets go of the list on the decoding thread, after the jobs already started there: when
// this was the last hold on its records, they are freed there rather than on this thread.
void releaseOnDecodingThread(QList<DocumentItem> documents)
{
    if (!documents.isEmpty())
        DecodingThread::pool().start([held = std::move(documents)] {});
}

} // namespace

QString AppModel::sessionExpiredMessage()
{
    return QStringLiteral("Votre session a expiré. Reconnectez-vous.");
}

AppModel& AppModel::shared()
{
    // Made once even when two threads race for it, and never destroyed.
    static AppModel* const instance
        = new AppModel(SessionStore::shared(), defaultAPIBaseURL(), *new BoottimeClock);
    return *instance;
}

AppModel::AppModel(SessionStore& store, QUrl baseURL, ContinuousClock& toastClock,
                   QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_baseURL(std::move(baseURL))
    , m_toastClock(toastClock)
    , m_session(store.load())
{
    m_releaseMemory.setSingleShot(true);
    m_releaseMemory.setInterval(memoryReleaseDelay);
    connect(&m_releaseMemory, &QTimer::timeout, this, [this] {
#ifdef __GLIBC__
        // glibc keeps what is freed in the arena it came from: ten thousand records of the
        // lists before, made on the decoding threads and freed here, would otherwise add up
        // after every reload.
        malloc_trim(0);
#endif
        // Freed only now, the list before leaves its memory in the decoding threads' arenas,
        // where the next list is made: a reload then reuses it rather than asking the system
        // for every page of it again. Freed on the decoding thread, after its jobs.
        releaseOnDecodingThread(std::exchange(m_replacedDocuments, {}));
    });
}

AppModel::~AppModel() = default;

// Setters: compare, store, and signal only a change.

void AppModel::setSession(const std::optional<Session>& session)
{
    if (!store(m_session, session))
        return;
    // The loads of the session left behind no longer count, nor hold back the new ones.
    ++m_sessionGeneration;
    Q_EMIT sessionChanged();
    setIsLoading(false);
}

void AppModel::setDocuments(const QList<DocumentItem>& documents)
{
    QList<DocumentItem> replaced = m_documents;
    if (!store(m_documents, documents))
        return;
    // Held until the memory freed before it has been given back, while a list is shown.
    releaseOnDecodingThread(std::exchange(
        m_replacedDocuments, documents.isEmpty() ? QList<DocumentItem>() : std::move(replaced)));
    Q_EMIT documentsChanged();
    m_releaseMemory.start();
}

void AppModel::setAudit(const AuditByDocument& audit)
{
    if (store(m_audit, audit))
        Q_EMIT auditChanged();
}

void AppModel::setIsLoading(bool isLoading)
{
    if (store(m_isLoading, isLoading))
        Q_EMIT isLoadingChanged();
}

void AppModel::setToast(const std::optional<QString>& toast)
{
    if (store(m_toast, toast))
        Q_EMIT toastChanged();
}

void AppModel::setErrorMessage(const std::optional<QString>& errorMessage)
{
    if (store(m_errorMessage, errorMessage))
        Q_EMIT errorMessageChanged();
}

void AppModel::setDeviceToken(const std::optional<QString>& deviceToken)
{
    if (store(m_deviceToken, deviceToken))
        Q_EMIT deviceTokenChanged();
}

APIClient AppModel::client(std::stop_token cancellation) const
{
    return APIClient{
        .base = m_baseURL,
        .token = m_session ? std::optional<QString>(m_session->token) : std::nullopt,
        .cancellation = std::move(cancellation),
    };
}

// Account

QCoro::Task<void> AppModel::signIn(QString email, QString password)
{
    const QPointer<AppModel> self(this);
    const APIClient anonymous{.base = m_baseURL, .token = std::nullopt};
    const Session session = co_await anonymous.login(std::move(email), std::move(password));
    if (self)
        self->adoptSignedInSession(session);
}

QCoro::Task<void> AppModel::registerAccount(QString name, QString email, QString password)
{
    const QPointer<AppModel> self(this);
    const APIClient anonymous{.base = m_baseURL, .token = std::nullopt};
    const Session session = co_await anonymous.registerAccount(std::move(name), std::move(email),
                                                               std::move(password));
    if (self)
        self->adoptSignedInSession(session);
}

void AppModel::adoptSignedInSession(const Session& session)
{
    // A store failure is thrown to the caller before the model changes.
    m_store.save(session);
    setSession(session);
    afterSignIn(); // runs on by itself; nobody waits for it
}

QCoro::Task<void> AppModel::afterSignIn()
{
    const QPointer<AppModel> self(this);
    co_await loadDocuments(false);
    if (!self || !self->m_deviceToken)
        co_return;
    co_await self->registerDevice(*self->m_deviceToken);
}

void AppModel::signOut()
{
    if (m_deviceToken && m_session)
        unregisterDevice(m_baseURL, m_session->token, *m_deviceToken);
    // The store goes first, so that the session is never dropped while still stored.
    m_store.clear();
    setSession(std::nullopt);
    setDocuments({});
    setAudit({});
}

QCoro::Task<void> AppModel::deleteAccount(QString password)
{
    const SessionScope self(this);
    co_await client().deleteAccount(std::move(password));
    // The account of a session already left is gone, but the current one stays.
    if (!self)
        co_return;
    // Without a device token the sign-out sends no unregistration: the account is gone.
    self->setDeviceToken(std::nullopt);
    self->signOut();
    self->showToast(QStringLiteral("Compte supprimé"));
}

QCoro::Task<void> AppModel::registerDevice(QString token)
{
    setDeviceToken(token);
    if (!m_session)
        co_return;
    try {
        co_await client().registerDevice(std::move(token), QStringLiteral("production"));
    } catch (...) {
    }
}

void AppModel::reloadSessionIfChanged()
{
    const std::optional<Session> stored = m_store.load();
    if (stored == m_session)
        return;
    setSession(stored);
    loadDocuments(false); // runs on by itself; returns at once when signed out
}

// Library

QCoro::Task<void> AppModel::loadDocuments(bool force, std::stop_token cancellation)
{
    if (!m_session)
        co_return;
    // Only a forced load may overlap a running one; isLoading then stays true.
    if (m_isLoading && !force)
        co_return;
    setIsLoading(true);

    const SessionScope self(this);
    try {
        const QList<DocumentItem> documents =
            co_await client(std::move(cancellation))
                .request<QList<DocumentItem>>(QStringLiteral("GET"),
                                              QStringLiteral("/api/documents"));
        if (!self)
            co_return;
        self->setDocuments(documents);
    } catch (const std::exception& error) {
        if (!self)
            co_return;
        // An unforced reload stays silent while a list is shown.
        self->handleError(error, !force && !self->m_documents.isEmpty());
    }
    // A 401 handled above has changed the session, which already ended the loading.
    if (self)
        self->setIsLoading(false);
}

QCoro::Task<void> AppModel::loadAudit(QString documentId, std::stop_token cancellation)
{
    const SessionScope self(this);
    try {
        QList<AuditEvent> events = co_await client(std::move(cancellation)).audit(documentId);
        if (!self)
            co_return;
        // Replaced in place and always signalled: the events are new each time they are read.
        self->m_audit.insert(documentId, std::move(events));
        Q_EMIT self->auditChanged();
    } catch (const std::exception& error) {
        if (self)
            self->handleError(error, true);
    }
}

QCoro::Task<void> AppModel::destroy(DocumentItem document)
{
    // The call may still finish on the server after a change of session; what follows it
    // (the error policy, the toast, the reloads) belongs to the session that made it.
    const SessionScope self(this);
    try {
        co_await client().destroy(document.id);
    } catch (const std::exception& error) {
        if (self)
            self->handleError(error, false);
        co_return;
    }
    if (!self)
        co_return;
    self->showToast(QStringLiteral("« ") + document.name + QStringLiteral(" » est détruit"));
    co_await self->loadDocuments(false);
    if (!self)
        co_return;
    co_await self->loadAudit(document.id);
}

QCoro::Task<void> AppModel::revoke(ShareLinkInfo link, DocumentItem document)
{
    // The call may still finish on the server after a change of session; what follows it
    // (the error policy, the toast, the reloads) belongs to the session that made it.
    const SessionScope self(this);
    try {
        co_await client().revoke(document.id, link.token);
    } catch (const std::exception& error) {
        if (self)
            self->handleError(error, false);
        co_return;
    }
    if (!self)
        co_return;
    self->showToast(QStringLiteral("Lien révoqué"));
    co_await self->loadDocuments(true);
    if (!self)
        co_return;
    co_await self->loadAudit(document.id);
}

QUrl AppModel::shareURL(const ShareLinkInfo& link) const
{
    return shareLinkURL(m_baseURL, link.token);
}

// Toast and errors

void AppModel::showToast(const QString& text)
{
    // Cancelling the older clearing: a newer toast is never cleared early.
    m_toastTask.reset();
    setToast(text);
    m_toastTask = m_toastClock.start(toastDuration, [this] { setToast(std::nullopt); });
}

void AppModel::handleError(const std::exception& error, bool quiet)
{
    if (dynamic_cast<const CancellationError*>(&error))
        return;
    if (const auto* apiError = dynamic_cast<const APIError*>(&error);
        apiError && apiError->status == 401) {
        signOut();
        setErrorMessage(sessionExpiredMessage());
        return;
    }
    if (quiet)
        return;
    setErrorMessage(describeError(error));
}
