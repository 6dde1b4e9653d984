#pragma once

#include "core/AuditEvent.h"
#include "core/DocumentItem.h"
#include "core/Session.h"
#include "core/ShareLinkInfo.h"
#include "platform/ContinuousClock.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <stop_token>

class SessionStore;
struct APIClient;

// The audit events last loaded for each document, by document id.
using AuditByDocument = QHash<QString, QList<AuditEvent>>;

// The desktop application's shared state and every account and library action that its
// screens start: sign-in and account creation, the document and audit loads, destruction,
// revocation, sign-out, account deletion, the toast and the error alert's text.
//
// Each property's setter compares before it stores and signals only a change; the one
// exception is loadAudit's write of one document's events, which always signals auditChanged.
// One instance per process (shared()), living until the process ends; tests build their
// own from their own store, server and clock. Main thread only. An action that suspends may
// find the model gone when it resumes and then stops. Every action belongs to the session it
// started in: after a change of session (a sign-out, even when the same account signs in
// again, or another stored session) its reply is dropped, with its state changes, toast,
// follow-up calls and error policy, so one account's calls never reach the next. The change
// also ends the running load's isLoading so that the new session's loads go out.
class AppModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<Session> session READ session WRITE setSession NOTIFY sessionChanged)
    Q_PROPERTY(QList<DocumentItem> documents READ documents WRITE setDocuments NOTIFY documentsChanged)
    Q_PROPERTY(AuditByDocument audit READ audit WRITE setAudit NOTIFY auditChanged)
    Q_PROPERTY(bool isLoading READ isLoading WRITE setIsLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(std::optional<QString> toast READ toast WRITE setToast NOTIFY toastChanged)
    Q_PROPERTY(std::optional<QString> errorMessage READ errorMessage WRITE setErrorMessage
                   NOTIFY errorMessageChanged)
    Q_PROPERTY(std::optional<QString> deviceToken READ deviceToken WRITE setDeviceToken
                   NOTIFY deviceTokenChanged)

public:
    // The text shown when the error policy signs the owner out after a refused session.
    static QString sessionExpiredMessage();

    // The one model of the application, built on first use from the process's session
    // store, the configured base URL and the boot-time clock; never destroyed.
    static AppModel& shared();

    // Reads the stored session; makes no network call. store and toastClock must outlive
    // the model.
    AppModel(SessionStore& store, QUrl baseURL, ContinuousClock& toastClock,
             QObject* parent = nullptr);
    ~AppModel() override;

    const std::optional<Session>& session() const { return m_session; }
    const QList<DocumentItem>& documents() const { return m_documents; }
    const AuditByDocument& audit() const { return m_audit; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString>& toast() const { return m_toast; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    const std::optional<QString>& deviceToken() const { return m_deviceToken; }
    QUrl baseURL() const { return m_baseURL; }

    // The main window's alert sets none when it is dismissed.
    void setErrorMessage(const std::optional<QString>& errorMessage);

    // Signs in with the server, stores the session, then starts (without waiting) the
    // document load and, with a device token, the device registration. Throws the server
    // call's or the session store's error unchanged; after a store failure the model keeps
    // its previous session.
    QCoro::Task<void> signIn(QString email, QString password);
    // The same with the creation of an account.
    QCoro::Task<void> registerAccount(QString name, QString email, QString password);

    // Loads the document list. Without a session nothing is sent; while a load runs, only a
    // forced load sends another request. A stop through cancellation (the screen that
    // asked for the load has gone) aborts the transfer; the load then ends quietly with
    // isLoading false. Never throws: failures go through the error policy, quiet when not
    // forced and a list is already shown.
    QCoro::Task<void> loadDocuments(bool force, std::stop_token cancellation = {});
    // Re-reads the session store; on a different stored session (or none), adopts it and
    // starts an unforced document load. documents and audit are kept.
    void reloadSessionIfChanged();
    // Loads one document's audit events and replaces its entry in audit. Never throws;
    // only a refused session (401) reaches the owner.
    QCoro::Task<void> loadAudit(QString documentId, std::stop_token cancellation = {});
    // Destroys a document; on success shows the toast, then reloads the documents and that
    // document's audit events. Never throws: failures are shown.
    QCoro::Task<void> destroy(DocumentItem document);
    // Revokes a link of the document; on success shows the toast, then forces the document
    // reload and reloads the audit events. Never throws: failures are shown.
    QCoro::Task<void> revoke(ShareLinkInfo link, DocumentItem document);
    // The address of a share link: the base URL with "v/" + token appended.
    QUrl shareURL(const ShareLinkInfo& link) const;
    // Shows the text and clears it 2.5 seconds later on the toast clock, unless a newer
    // toast has come by then.
    void showToast(const QString& text);
    // The error policy of loads, destruction and revocation: a cancellation is ignored, a
    // refused session (401) signs out and shows the expired-session text (even when quiet),
    // any other error is shown unless quiet.
    void handleError(const std::exception& error, bool quiet);
    // Leaves the session: unregisters the device (without waiting) when there is a device
    // token, clears the stored session, and forgets the session, documents and audit.
    void signOut();
    // Deletes the account on the server, then signs out (without unregistering the
    // device) and shows "Compte supprimé". Throws the server call's error unchanged.
    QCoro::Task<void> deleteAccount(QString password);
    // Records the device token and registers it with the server when signed in. Never
    // throws: failures are dropped.
    QCoro::Task<void> registerDevice(QString token);

Q_SIGNALS:
    void sessionChanged();
    void documentsChanged();
    void auditChanged();
    void isLoadingChanged();
    void toastChanged();
    void errorMessageChanged();
    void deviceTokenChanged();

private:
    // The model as an action sees it: true while the model lives and is still in the session
    // that the action started in.
    class SessionScope {
    public:
        explicit SessionScope(AppModel* model)
            : m_model(model)
            , m_session(model->m_sessionGeneration)
        {
        }
        explicit operator bool() const
        {
            return m_model && m_model->m_sessionGeneration == m_session;
        }
        AppModel* operator->() const { return m_model; }

    private:
        QPointer<AppModel> m_model;
        quint64 m_session;
    };

    void setSession(const std::optional<Session>& session);
    void setDocuments(const QList<DocumentItem>& documents);
    void setAudit(const AuditByDocument& audit);
    void setIsLoading(bool isLoading);
    void setToast(const std::optional<QString>& toast);
    void setDeviceToken(const std::optional<QString>& deviceToken);

    // A service call with the current session's token, or none when signed out.
    APIClient client(std::stop_token cancellation = {}) const;
    // Adopts a session that the server handed out: stored first, then held.
    void adoptSignedInSession(const Session& session);
    // The post-sign-in task: the document load, then the device registration.
    QCoro::Task<void> afterSignIn();

    SessionStore& m_store;
    QUrl m_baseURL;
    ContinuousClock& m_toastClock;

    std::optional<Session> m_session;
    QList<DocumentItem> m_documents;
    AuditByDocument m_audit;
    bool m_isLoading = false;
    std::optional<QString> m_toast;
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_deviceToken;
    // Counts the changes of session, so that it names the session an action started in
    // (see SessionScope); a token alone may come back when the same account signs in again.
    quint64 m_sessionGeneration = 0;
    // Gives the memory freed since the last list back to the system once the screens have
    // drawn the new one, then lets go of the list before (see setDocuments).
    QTimer m_releaseMemory;
    QList<DocumentItem> m_replacedDocuments;
    // The pending clearing of the toast; destroying it cancels the clearing. Kept after it
    // fired until the next toast.
    std::unique_ptr<ContinuousClock::Timer> m_toastTask;
};
