#pragma once

#include "platform/SecretStore.h"

#include <QList>

// An in-memory keychain for tests. addStatus, when set, is what every add answers
// (SecretStore::missingEntitlement to send the session store to its fallback file);
// removeStatus, when set, is what every remove answers, removing nothing (a keychain that
// cannot be reached). timesOut makes every call end as against a service that does not
// answer: read gives none, add and remove missingEntitlement, and lastCallTimedOut is true.
class FakeSecretStore : public SecretStore {
public:
    struct Item {
        Attributes attributes;
        QByteArray data;
    };

    std::optional<int> addStatus;
    std::optional<int> removeStatus;
    bool timesOut = false;
    QList<Item> items;
    int addCalls = 0;
    int removeCalls = 0;

    std::optional<QByteArray> read(const Attributes& attributes) override {
        m_lastCallTimedOut = timesOut;
        if (timesOut)
            return std::nullopt;
        for (const Item& item : items) {
            if (item.attributes == attributes)
                return item.data;
        }
        return std::nullopt;
    }

    int add(const Attributes& attributes, const QByteArray& data) override {
        ++addCalls;
        m_lastCallTimedOut = timesOut;
        if (timesOut)
            return missingEntitlement;
        if (addStatus)
            return *addStatus;
        for (const Item& item : items) {
            if (item.attributes == attributes)
                return -25299; // duplicate item
        }
        items.append({attributes, data});
        return success;
    }

    int remove(const Attributes& attributes) override {
        ++removeCalls;
        m_lastCallTimedOut = timesOut;
        if (timesOut)
            return missingEntitlement;
        if (removeStatus)
            return *removeStatus;
        const auto removed =
            items.removeIf([&](const Item& item) { return item.attributes == attributes; });
        return removed > 0 ? success : itemNotFound;
    }

    QString messageForStatus(int status) const override {
        if (status == missingEntitlement)
            return QStringLiteral("Aucun trousseau disponible.");
        return {};
    }

    bool lastCallTimedOut() const override { return m_lastCallTimedOut; }

private:
    bool m_lastCallTimedOut = false;
};
