#pragma once

#include "core/Configuration.h"
#include "core/LinkExpiry.h"
#include "core/Session.h"
#include "protection/FilePreview.h"
#include "protection/ProtectionResult.h"
#include "protection/QuickProtectPhase.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class Clipboard;
class SessionStore;

// The state and behaviour behind one quick-protect panel, which protects one PDF (a staging
// copy made by the host) end to end: sign-in inside the panel when no session is stored,
// the share-link options, and the four-stage protect run that ends with the link on the
// clipboard. Main thread only; Qt Core types only, so it runs headless.
//
// Owned through a shared pointer (create): the host keeps one while its panel is shown,
// and a running sign-in or protect keeps another until it ends, so closing the panel
// neither stops nor breaks a run. The session store and clipboard must outlive the model.
class QuickProtectModel : public QObject, public std::enable_shared_from_this<QuickProtectModel> {
    Q_OBJECT
    Q_PROPERTY(QUrl fileURL READ fileURL CONSTANT)
    Q_PROPERTY(QString fileName READ fileName CONSTANT)
    Q_PROPERTY(QVariant thumbnail READ thumbnail CONSTANT)
    Q_PROPERTY(QString detail READ detail CONSTANT)
    Q_PROPERTY(QuickProtectPhase phase READ phase WRITE setPhase NOTIFY phaseChanged)
    Q_PROPERTY(QString recipient READ recipient WRITE setRecipient NOTIFY recipientChanged)
    Q_PROPERTY(bool limitViews READ limitViews WRITE setLimitViews NOTIFY limitViewsChanged)
    Q_PROPERTY(qint64 maxViews READ maxViews WRITE setMaxViews NOTIFY maxViewsChanged)
    Q_PROPERTY(bool appOnly READ appOnly WRITE setAppOnly NOTIFY appOnlyChanged)
    Q_PROPERTY(LinkExpiry expiry READ expiry WRITE setExpiry NOTIFY expiryChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(std::optional<QString> signInError READ signInError WRITE setSignInError NOTIFY signInErrorChanged)
    Q_PROPERTY(bool isSigningIn READ isSigningIn WRITE setIsSigningIn NOTIFY isSigningInChanged)
    Q_PROPERTY(std::optional<Session> session READ session WRITE setSession NOTIFY sessionChanged)
    Q_PROPERTY(std::optional<ProtectionResult> result READ result WRITE setResult NOTIFY resultChanged)
    Q_PROPERTY(SuccessCallback onSuccess READ onSuccess WRITE setOnSuccess NOTIFY onSuccessChanged)
    Q_PROPERTY(FinishCallback onFinish READ onFinish WRITE setOnFinish NOTIFY onFinishChanged)
    Q_PROPERTY(bool canProtect READ canProtect NOTIFY recipientChanged)

public:
    using Phase = QuickProtectPhase;
    using SuccessCallback = std::function<void(const ProtectionResult&)>;
    using FinishCallback = std::function<void(const std::optional<ProtectionResult>&)>;

    // What the model works with besides its file.
    struct Services {
        SessionStore& sessions;
        Clipboard& clipboard;
        // The service's base URL, for every request and for the link.
        QUrl baseURL = defaultAPIBaseURL();
    };

    // A model for the file: fileName is the given name (even an empty one) or the file's
    // own, with ".pdf" appended unless it already ends so in any case; the session is read
    // from the store once, here. preview is the file header (see readFilePreview).
    static std::shared_ptr<QuickProtectModel> create(QUrl fileURL, std::optional<QString> name,
                                                     Services services, FilePreview preview = {});

    ~QuickProtectModel() override;

    QUrl fileURL() const { return m_fileURL; }
    QString fileName() const { return m_fileName; }
    QVariant thumbnail() const { return m_thumbnail; }
    QString detail() const { return m_detail; }

    Phase phase() const { return m_phase; }
    void setPhase(const Phase& phase);
    QString recipient() const { return m_recipient; }
    void setRecipient(const QString& recipient);
    bool limitViews() const { return m_limitViews; }
    void setLimitViews(bool limitViews);
    qint64 maxViews() const { return m_maxViews; }
    void setMaxViews(qint64 maxViews);
    bool appOnly() const { return m_appOnly; }
    void setAppOnly(bool appOnly);
    LinkExpiry expiry() const { return m_expiry; }
    void setExpiry(LinkExpiry expiry);
    QString email() const { return m_email; }
    void setEmail(const QString& email);
    QString password() const { return m_password; }
    void setPassword(const QString& password);
    std::optional<QString> signInError() const { return m_signInError; }
    void setSignInError(const std::optional<QString>& signInError);
    bool isSigningIn() const { return m_isSigningIn; }
    void setIsSigningIn(bool isSigningIn);
    std::optional<Session> session() const { return m_session; }
    void setSession(const std::optional<Session>& session);
    // result, onSuccess and onFinish notify on every write.
    std::optional<ProtectionResult> result() const { return m_result; }
    void setResult(const std::optional<ProtectionResult>& result);
    SuccessCallback onSuccess() const { return m_onSuccess; }
    void setOnSuccess(SuccessCallback onSuccess);
    FinishCallback onFinish() const { return m_onFinish; }
    void setOnFinish(FinishCallback onFinish);

    // The recipient holds at least 2 letters, marks or digits once trimmed.
    bool canProtect() const;

    // Logs in with the e-mail (trimmed of spaces and tabs) and password, stores the session
    // and shows the form. Never throws: failures land in signInError.
    QCoro::Task<void> signIn();

    // Seals the file, uploads it, finalizes it and creates the share link, reporting each
    // stage in phase; on success the link is copied and onSuccess is called. Does nothing
    // without a session or a valid recipient. Never throws: failures land in phase (a 401
    // clears the stored session and returns to the sign-in form).
    QCoro::Task<void> protect();

Q_SIGNALS:
    void phaseChanged();
    void recipientChanged();
    void limitViewsChanged();
    void maxViewsChanged();
    void appOnlyChanged();
    void expiryChanged();
    void emailChanged();
    void passwordChanged();
    void signInErrorChanged();
    void isSigningInChanged();
    void sessionChanged();
    void resultChanged();
    void onSuccessChanged();
    void onFinishChanged();

private:
    struct Private {
        explicit Private() = default;
    };

public:
    // Use create().
    QuickProtectModel(Private, QUrl fileURL, std::optional<QString> name, Services services,
                      FilePreview preview);

private:
    void succeed(const ProtectionResult& result);
    void fail(const std::exception& error);

    SessionStore& m_sessions;
    Clipboard& m_clipboard;
    const QUrl m_baseURL;

    const QUrl m_fileURL;
    const QString m_fileName;
    const QVariant m_thumbnail;
    const QString m_detail;

    Phase m_phase;
    QString m_recipient;
    bool m_limitViews = false;
    qint64 m_maxViews = 5;
    bool m_appOnly = false;
    LinkExpiry m_expiry = LinkExpiry::never;
    QString m_email;
    QString m_password;
    std::optional<QString> m_signInError;
    bool m_isSigningIn = false;
    std::optional<Session> m_session;
    std::optional<ProtectionResult> m_result;
    SuccessCallback m_onSuccess;
    FinishCallback m_onFinish;
};
