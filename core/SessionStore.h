#pragma once

#include "core/Error.h"
#include "core/Session.h"
#include "platform/SecretStore.h"

#include <QString>

#include <functional>
#include <optional>

// Failure of SessionStore::save with a keychain status. Its description is
// "Impossible d'enregistrer la session (" + the status text + ")."; "code " + the status in
// decimal stands in for a status without text.
class KeychainError : public Error {
public:
    KeychainError(int status, const QString& statusText);
    const int status;
};

// Keeps the signed-in Session between launches and shares it between the deliverables:
// one keychain item, or the fallback file "session.json" in the application-group folder
// where the keychain cannot be used (add answers SecretStore::missingEntitlement). Keeps
// no session in memory; every call reads or writes anew. Synchronous, main thread; several
// processes may use it at once (no lock: the keychain's own add and delete, and the
// file's atomic replacement).
//
// The item's attributes are service "app.quorvelle.session", account "default" and, when
// the group identifier is not empty, accessGroup. The stored form is the session's
// compact JSON, the same bytes in the item and in the file.
//
// The group folder is made with mode 0700 when missing; the file is written to a temporary
// file made with mode 0600 in that folder, flushed, then renamed over "session.json", so it
// never exists partly written or readable by others. It is read only when it is a regular
// file of at most 64 KiB, opened without following a symbolic link and without waiting;
// anything else there is no stored session. A file found readable or writable by others is
// set back to 0600.
//
// Three mends over the plain algorithm:
// - A clear whose delete could not reach the keychain leaves the marker
//   "session.signed-out" (mode 0600) in the group folder. The next load deletes the item
//   first, and neither reads it nor moves the fallback file while that fails, so a session
//   signed out of never comes back; a later save or move, which replaces the item, removes
//   the marker.
// - A save whose delete of the old item failed but whose add worked (the old item sits in
//   a locked keyring, the new one goes to the unlocked default one) leaves the record
//   "session.replaced" (mode 0600) in the group folder, naming the new item (a name given
//   by the keychain, nothing of the session). Every load first deletes every item but that
//   one, and removes the record once none is left, so after an unlock a single item holds
//   the newest session and no replaced token stays stored. A clear or save removes the
//   record: its own delete takes every item.
// - A move of the file into the keychain, or a delete of a signed-out or replaced item
//   during a load, that ran out of the keychain's time limit (a service that does not
//   answer) is not tried again by the same store (one per process for the deliverables):
//   loads come at every activation of the application, and each would wait that whole time
//   again. A successful save lifts this; the next process tries again. A refusal that came
//   at once (keyring locked, no service) costs little and is tried again at the next load,
//   so a keyring unlocked meanwhile takes the file without a new launch.
class SessionStore {
public:
    // The store of the running deliverable: the Secret Service through libsecret, the
    // group of its Info values, the group folders under $XDG_DATA_HOME.
    static SessionStore& shared();

    // groupIdentifier is asked on every call; containerRoot is the folder that holds one
    // folder per application group. secrets must outlive the store.
    SessionStore(SecretStore& secrets, std::function<QString()> groupIdentifier,
                 QString containerRoot);

    // The stored session, or none; never fails. With no item, a fallback file is moved
    // into the keychain (its bytes as they are) when the keychain takes it (no more by this
    // store once the keychain did not answer in time).
    std::optional<Session> load() const;
    // Replaces the stored session: clears, then adds the item, or writes the fallback file
    // when the keychain answers missingEntitlement. Throws EncodingError before anything
    // changes, KeychainError, or FileSystemError when the fallback file cannot be written.
    void save(const Session& session) const;
    // Removes the item and the fallback file; never fails.
    void clear() const;

    // The fallback file's path, or none without a group identifier or container for it.
    std::optional<QString> fallbackFileURL() const;
    SecretStore::Attributes keychainQuery() const;
    std::optional<QByteArray> readKeychain() const;
    // The keychain status of adding the item with these bytes.
    int addKeychainItem(const QByteArray& data) const;

private:
    // Whether a delete status says that no item is left.
    static bool isRemoved(int status);
    // The marker of a signed-out item that may still be in the keychain, or none without a
    // group folder.
    std::optional<QString> removalMarker() const;
    // The keychain item is no longer a signed-out one.
    void forgetRemoval() const;
    // clear; whether the keychain holds no item any more.
    bool clearAll() const;
    // The record of the item to keep beside replaced ones, or none without a group folder.
    std::optional<QString> replacedRecord() const;
    // Records that the item keptItem replaced items that are still in the keychain.
    void recordReplacement(const QString& keptItem) const;
    // Deletes the items that the recorded one replaced, and the record once none is left.
    void removeReplacedItems() const;

    SecretStore& m_secrets;
    std::function<QString()> m_groupIdentifier;
    QString m_containerRoot;
    // A keychain operation of a load ran out of time, and is not tried again here.
    mutable bool m_moveGaveUp = false;
    mutable bool m_removalGaveUp = false;
    mutable bool m_replacedGaveUp = false;
};
