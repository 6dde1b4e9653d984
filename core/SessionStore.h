#pragma once

#include "core/Error.h"
#include "core/Session.h"
#include "platform/SecretStore.h"

#include <QString>

#include <functional>
#include <optional>

// Failure of SessionStore::save with a keychain status.
class KeychainError : public Error {
public:
    KeychainError(int status, const QString& statusText);
    const int status;
};

// Keeps the signed-in Session between launches and shares it between the deliverables:
// one keychain item, or the fallback file "session.json" in the application-group folder
// where the keychain cannot be used. Holds no state of its own; every call reads or writes
// anew. Synchronous, main thread.
class SessionStore {
public:
    // The store of the running deliverable: the Secret Service through libsecret, the
    // group of its Info values, the group folders under $XDG_DATA_HOME.
    static SessionStore& shared();

    // groupIdentifier is asked on every call; containerRoot is the folder that holds one
    // folder per application group.
    SessionStore(SecretStore& secrets, std::function<QString()> groupIdentifier,
                 QString containerRoot);

    std::optional<Session> load() const;
    // Throws KeychainError, or FileSystemError when the fallback file cannot be written.
    void save(const Session& session) const;
    void clear() const;

    std::optional<QString> fallbackFileURL() const;
    SecretStore::Attributes keychainQuery() const;
    std::optional<QByteArray> readKeychain() const;
    int addKeychainItem(const QByteArray& data) const;

private:
    SecretStore& m_secrets;
    std::function<QString()> m_groupIdentifier;
    QString m_containerRoot;
};
