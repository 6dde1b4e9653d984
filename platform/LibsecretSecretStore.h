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
// Statuses: success (0); missingEntitlement (-34018) when no Secret Service can be
// reached (no session bus, no keyring daemon, org.freedesktop.secrets not provided, the
// service gone mid-call) or when the call ran out of time; itemNotFound when remove found
// nothing; interactionNotAllowed when the keyring stays locked; userCanceled when an unlock
// prompt was dismissed; internalComponent for any other failure of the service. Adding an
// item whose attributes equal an existing item's replaces it (the Secret Service's rule).
//
// No call may hang its thread: libsecret's operations run asynchronously on a private
// main context (one per thread), which the call iterates until they end or the time limit
// passes. Then their GCancellable is cancelled, and an operation that still does not end
// (libsecret leaves some waiting on an unlock prompt despite the cancellation) is given
// up. A call that ran out of time reads as none, adds and removes with
// missingEntitlement.
//
// Owned by whoever builds the session store (one per process for the deliverables); holds
// no state beyond its time limit. Synchronous; used from one thread at a time.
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
    // A French text for each status above (success included), empty for any other.
    QString messageForStatus(int status) const override;

private:
    std::chrono::milliseconds m_timeLimit;
};
