/*
 * Drives the quick-protect panel: a sign-in phase when no session is stored, then a form, a
 * working phase per stage, and done or failed. protect takes a snapshot of the form into RunInputs
 * and awaits runStages. runStages seals the file on a worker thread, requests an upload slot,
 * uploads the ciphertext, finalizes with key and IV, and creates the share link. Both signIn and
 * protect hold a shared_ptr to the model for their whole run, so a model must come from create. A
 * 401 at any stage drops the stored session and returns to sign-in.
 */
#include "protection/QuickProtectModel.h"

#include "core/APIClient.h"
#include "core/APIError.h"
#include "core/Error.h"
#include "core/ServiceReplies.h"
#include "core/SessionStore.h"
#include "core/ShareLink.h"
#include "platform/Clipboard.h"
#include "protection/PDFCrypto.h"

#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <exception>

namespace {

QString displayName(const QUrl& fileURL, const std::optional<QString>& name)
{
    // A given name wins over the URL's file name. ".pdf" is added unless the name already ends
    // with it in any case: "Report.PDF" stays, "notes" becomes "notes.pdf".
    QString text = name ? *name : fileURL.fileName();
    if (!text.toLower().endsWith(u".pdf"))
        text += QStringLiteral(".pdf");
    return text;
}

// Everything a protect run needs, taken when it starts: later edits of the form do not
// reach it.
struct RunInputs {
    QUrl fileURL;
    QString fileName;
    ShareRequest share;
    // Carries the base URL and the session token as they were when the run started.
    APIClient client;
};

// The outcome of the background seal, handed back to the main thread whole: exceptions do
// not cross QFuture unless they derive from QException.
struct SealOutcome {
    // Set only when error is null.
    std::optional<PDFCrypto::Prepared> prepared;
    std::exception_ptr error;
};

SealOutcome prepareCatching(const QUrl& fileURL)
{
    // Runs on a worker thread; anything thrown, ProtectError or CipherError alike, is kept as a
    // pointer instead of escaping the thread.
    try {
        return {PDFCrypto::prepare(fileURL), nullptr};
    } catch (...) {
        return {std::nullopt, std::current_exception()};
    }
}

// The four stages. report shows a stage on the model, when the model still exists.
QCoro::Task<ProtectionResult> runStages(RunInputs inputs,
                                        std::function<void(ProtectStage)> report)
{
    // The seal runs off the awaiting thread. Its error is rethrown here, so protect handles it
    // like a failure of any later stage.
    SealOutcome outcome = co_await QtConcurrent::run(prepareCatching, inputs.fileURL);
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    // Holds the blob's memory until the run ends: the upload reads it in place.
    const PDFCrypto::Prepared prepared = std::move(*outcome.prepared);

    // No stage is reported before this request, so the upload-slot request still shows as
    // encrypting.
    const UploadSlot slot = co_await inputs.client.createUpload(inputs.fileName, prepared.byteCount);

    report(ProtectStage::uploading);
    co_await inputs.client.upload(slot.uploadUrl, prepared.sealed.blob.bytes());

    report(ProtectStage::verifying);
    // The key and IV, as hexadecimal text, are sent only in this request.
    const FinalizedDocument document =
        co_await inputs.client.finalize(slot.id, prepared.sealed.keyHex, prepared.sealed.ivHex);

    report(ProtectStage::linking);
    const CreatedShare share = co_await inputs.client.request<CreatedShare>(
        QStringLiteral("POST"), ShareRequest::path(document.id), inputs.share.body());

    // The link is built from the same base URL the run's requests used.
    co_return ProtectionResult{document.id, document.name, document.pageCount,
                               shareLinkURL(inputs.client.base, share.token)};
}

} // namespace

std::shared_ptr<QuickProtectModel> QuickProtectModel::create(QUrl fileURL,
                                                             std::optional<QString> name,
                                                             Services services,
                                                             FilePreview preview)
{
    // The model lives in a shared_ptr, which signIn and protect need for shared_from_this.
    return std::make_shared<QuickProtectModel>(Private(), std::move(fileURL), std::move(name),
                                               std::move(services), std::move(preview));
}

QuickProtectModel::QuickProtectModel(Private, QUrl fileURL, std::optional<QString> name,
                                     Services services, FilePreview preview)
    : m_sessions(services.sessions)
    , m_clipboard(services.clipboard)
    , m_baseURL(std::move(services.baseURL))
    , m_fileURL(std::move(fileURL))
    , m_fileName(displayName(m_fileURL, name))
    , m_thumbnail(std::move(preview.thumbnail))
    , m_detail(std::move(preview.detail))
    , m_session(m_sessions.load())
{
    // A session loaded from the store skips sign-in.
    m_phase = m_session ? Phase::form() : Phase::signIn();
}

QuickProtectModel::~QuickProtectModel() = default;

void QuickProtectModel::setPhase(const Phase& phase)
{
    // This setter and the form, sign-in and session setters emit their signal only when the value
    // differs. setResult and the two callback setters emit on every call.
    if (m_phase == phase)
        return;
    m_phase = phase;
    Q_EMIT phaseChanged();
}

void QuickProtectModel::setRecipient(const QString& recipient)
{
    if (m_recipient == recipient)
        return;
    m_recipient = recipient;
    Q_EMIT recipientChanged();
}

void QuickProtectModel::setLimitViews(bool limitViews)
{
    if (m_limitViews == limitViews)
        return;
    m_limitViews = limitViews;
    Q_EMIT limitViewsChanged();
}

void QuickProtectModel::setMaxViews(qint64 maxViews)
{
    if (m_maxViews == maxViews)
        return;
    m_maxViews = maxViews;
    Q_EMIT maxViewsChanged();
}

void QuickProtectModel::setAppOnly(bool appOnly)
{
    if (m_appOnly == appOnly)
        return;
    m_appOnly = appOnly;
    Q_EMIT appOnlyChanged();
}

void QuickProtectModel::setExpiry(LinkExpiry expiry)
{
    if (m_expiry == expiry)
        return;
    m_expiry = expiry;
    Q_EMIT expiryChanged();
}

void QuickProtectModel::setEmail(const QString& email)
{
    if (m_email == email)
        return;
    m_email = email;
    Q_EMIT emailChanged();
}

void QuickProtectModel::setPassword(const QString& password)
{
    if (m_password == password)
        return;
    m_password = password;
    Q_EMIT passwordChanged();
}

void QuickProtectModel::setSignInError(const std::optional<QString>& signInError)
{
    if (m_signInError == signInError)
        return;
    m_signInError = signInError;
    Q_EMIT signInErrorChanged();
}

void QuickProtectModel::setIsSigningIn(bool isSigningIn)
{
    if (m_isSigningIn == isSigningIn)
        return;
    m_isSigningIn = isSigningIn;
    Q_EMIT isSigningInChanged();
}

void QuickProtectModel::setSession(const std::optional<Session>& session)
{
    if (m_session == session)
        return;
    m_session = session;
    Q_EMIT sessionChanged();
}

void QuickProtectModel::setResult(const std::optional<ProtectionResult>& result)
{
    m_result = result;
    Q_EMIT resultChanged();
}

void QuickProtectModel::setOnSuccess(SuccessCallback onSuccess)
{
    m_onSuccess = std::move(onSuccess);
    Q_EMIT onSuccessChanged();
}

void QuickProtectModel::setOnFinish(FinishCallback onFinish)
{
    m_onFinish = std::move(onFinish);
    Q_EMIT onFinishChanged();
}

bool QuickProtectModel::canProtect() const
{
    // Only the recipient is checked; protect also requires a session.
    return isValidRecipient(m_recipient);
}

QCoro::Task<void> QuickProtectModel::signIn()
{
    // Nobody keeps or cancels this task: it holds the model until it ends.
    const std::shared_ptr<QuickProtectModel> self = shared_from_this();

    setIsSigningIn(true);
    setSignInError(std::nullopt);
    // No token yet: the login request is the only one made with this client.
    const APIClient client{m_baseURL, std::nullopt};
    const QString email = trimmedSpacesAndTabs(m_email);
    // Copied before the await, so edits made while the request runs do not change what is sent.
    const QString password = m_password;
    try {
        // On success, the session is saved to the store before the model shows it, the password is
        // cleared, and the form opens. On failure, the phase stays at sign-in and only the error
        // text is set.
        const Session session = co_await client.login(email, password);
        m_sessions.save(session);
        setSession(session);
        setPassword(QString());
        setPhase(Phase::form());
    } catch (const std::exception& error) {
        setSignInError(describeError(error));
    }
    setIsSigningIn(false);
}

QCoro::Task<void> QuickProtectModel::protect()
{
    // Without a session or a valid recipient, the call does nothing.
    if (!m_session || !canProtect())
        co_return;
    // A run holds its model to the end, so closing the panel neither stops nor breaks it.
    const std::shared_ptr<QuickProtectModel> self = shared_from_this();

    setPhase(Phase::working(ProtectStage::encrypting));

    RunInputs inputs{
        m_fileURL,
        m_fileName,
        ShareRequest{trimmedRecipient(m_recipient), m_appOnly,
                     m_limitViews ? std::optional<qint64>(m_maxViews) : std::nullopt, m_expiry},
        APIClient{m_baseURL, m_session->token},
    };
    const std::weak_ptr<QuickProtectModel> weak = self;
    // report holds only a weak pointer, so it never keeps the model alive on its own.
    auto report = [weak](ProtectStage stage) {
        if (const auto model = weak.lock())
            model->setPhase(Phase::working(stage));
    };

    std::optional<ProtectionResult> result;
    std::exception_ptr failure;
    // Every failure is caught, so the model always leaves the working phase.
    try {
        result = co_await runStages(std::move(inputs), std::move(report));
    } catch (...) {
        failure = std::current_exception();
    }

    if (result) {
        succeed(*result);
        co_return;
    }
    try {
        // Rethrown only to sort by type: a std::exception keeps its own description, and anything
        // else becomes a generic French error.
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        fail(error);
    } catch (...) {
        fail(Error(QStringLiteral("Erreur inconnue.")));
    }
}

void QuickProtectModel::succeed(const ProtectionResult& result)
{
    // The result is set and the link copied before the done phase appears, and the callback runs
    // last.
    setResult(result);
    m_clipboard.copyLink(result.shareURL);
    setPhase(Phase::done(result.shareURL));
    // A copy: the callback may replace itself while it runs.
    if (const SuccessCallback onSuccess = m_onSuccess)
        onSuccess(result);
}

void QuickProtectModel::fail(const std::exception& error)
{
    const auto* apiError = dynamic_cast<const APIError*>(&error);
    // A 401 means the token is no longer accepted, so the stored session is cleared and the panel
    // goes back to sign-in with an explanation. Any other error, API or not, shows in the failed
    // phase.
    if (apiError && apiError->status == 401) {
        m_sessions.clear();
        setSession(std::nullopt);
        setSignInError(QStringLiteral("Votre session a expiré. Reconnectez-vous."));
        setPhase(Phase::signIn());
        return;
    }
    setPhase(Phase::failed(describeError(error)));
}
