#pragma once

#include "platform/SecretStore.h"

// A keychain that hands every call to another one and remembers whether any of them ran
// out of time: a call that met a keyring waiting on its user (a prompt) instead of an
// answer. Lets a test check a whole session-store operation, which makes several calls.
class TimeOutWatch final : public SecretStore {
public:
    explicit TimeOutWatch(SecretStore& watched)
        : m_watched(watched) {}

    std::optional<QByteArray> read(const Attributes& attributes) override {
        return note(m_watched.read(attributes));
    }
    int add(const Attributes& attributes, const QByteArray& data) override {
        return note(m_watched.add(attributes, data));
    }
    int remove(const Attributes& attributes) override { return note(m_watched.remove(attributes)); }
    int removeAllBut(const Attributes& attributes, const QString& keptItem) override {
        return note(m_watched.removeAllBut(attributes, keptItem));
    }
    QString lastAddedItem() const override { return m_watched.lastAddedItem(); }
    QString messageForStatus(int status) const override {
        return m_watched.messageForStatus(status);
    }
    bool lastCallTimedOut() const override { return m_watched.lastCallTimedOut(); }

    // How many calls ran out of time since the construction or the last reset.
    int timedOutCalls() const { return m_timedOutCalls; }
    void reset() { m_timedOutCalls = 0; }

private:
    template <typename Result> Result note(Result result) {
        if (m_watched.lastCallTimedOut())
            ++m_timedOutCalls;
        return result;
    }

    SecretStore& m_watched;
    int m_timedOutCalls = 0;
};
