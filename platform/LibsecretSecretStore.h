#pragma once

#include "platform/SecretStore.h"

#include <chrono>

// The keychain on Linux: the Secret Service (GNOME Keyring, KWallet, ...) over the session
// bus, through libsecret. Items belong to the schema "app.quorvelle.Session", whose string
// attributes are "service", "account" and "accessGroup" (the schema's name is not matched,
// so an item written by another tool with these attributes is found too); they are added
// to the default collection. A search matches every item that carries at least the given
// attributes. An attribute outside the schema is refused (parameterError, nothing sent).
//
// Never opens a prompt of the keyring, which would ask its user to unlock or create a
// collection (and gnome-keyring 42 ends itself when such a prompt is dismissed): a locked
// collection counts as a keychain that cannot be used until its user unlocks it. A read
// finds only unlocked items (a locked one gives none); an add into a locked or missing
// default collection is refused with missingEntitlement; a remove deletes the unlocked
// items and answers missingEntitlement when a locked one stays.
//
// Statuses: success (0); missingEntitlement (-34018) when no Secret Service can be
// reached (no session bus, no keyring daemon, org.freedesktop.secrets not provided, the
// service gone mid-call), when the call ran out of time, or when the keyring is locked as
// above (also when the service answers that the item or collection is locked);
// itemNotFound when remove found nothing; userCanceled when the service answers that a
// prompt was dismissed; internalComponent for any other failure of the service.
// interactionNotAllowed keeps its constant and text, but no call answers it. Adding an
// item whose attributes equal an existing item's in the default collection replaces it.
//
// No call may hang its thread: libsecret's operations run asynchronously on a private
// main context (one per thread), which the call iterates until they end or the time limit
// passes, as against a service that hangs. Then their GCancellable is cancelled, and an
// operation that still does not end is given up. A call that ran out of time reads as
// none, adds and removes with missingEntitlement, and lastCallTimedOut tells it apart
// from a refusal.
//
// An item is identified by its object path on the bus (the keyring keeps it with the item).
//
// Owned by whoever builds the session store (one per process for the deliverables); holds
// no state beyond its time limit, whether its last call ran out of time and the path of
// the item that its last add made. Synchronous;
// used from one thread at a time.
class LibsecretSecretStore final : public SecretStore {
public:
    static constexpr int userCanceled = -128;
    static constexpr int parameterError = -50;
    static constexpr int internalComponent = -2070;
    static constexpr int interactionNotAllowed = -25308;

    static constexpr std::chrono::milliseconds defaultTimeLimit{2000};

    explicit LibsecretSecretStore(std::chrono::milliseconds timeLimit = defaultTimeLimit);

    std::optional<QByteArray> read(const Attributes& attributes) override;
    int add(const Attributes& attributes, const QByteArray& data) override;
    int remove(const Attributes& attributes) override;
    // The item kept is named by its object path on the bus.
    int removeAllBut(const Attributes& attributes, const QString& keptItem) override;
    QString lastAddedItem() const override;
    // A French text for each status above (success included), empty for any other.
    QString messageForStatus(int status) const override;
    bool lastCallTimedOut() const override;

private:
    // Deletes the matching items but the one at keptPath (none when empty).
    int removeMatching(const Attributes& attributes, const QString& keptPath);

    std::chrono::milliseconds m_timeLimit;
    bool m_lastCallTimedOut = false;
    QString m_lastAddedItem;
};
