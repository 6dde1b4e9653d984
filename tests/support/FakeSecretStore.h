#pragma once

#include "platform/SecretStore.h"

#include <QList>

// An in-memory keychain for tests. addStatus, when set, is what every add answers
// (SecretStore::missingEntitlement to send the session store to its fallback file);
// removeStatus, when set, is what every remove answers, removing nothing (a keychain that
// cannot be reached). timesOut makes every call end as against a service that does not
// answer: read gives none, add and remove missingEntitlement, and lastCallTimedOut is true.
// A locked item stands for one in another keyring that its user has locked: it is not
// read, not deleted (remove answers missingEntitlement while one matches) and does not
// keep an equal item from being added.
class FakeSecretStore : public SecretStore {
public:
    struct Item {
        Attributes attributes;
        QByteArray data;
        QString id = QString();
        bool locked = false;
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
            if (item.attributes == attributes && !item.locked)
                return item.data;
        }
        return std::nullopt;
    }

    int add(const Attributes& attributes, const QByteArray& data) override {
        ++addCalls;
        m_lastAddedItem.clear();
        m_lastCallTimedOut = timesOut;
        if (timesOut)
            return missingEntitlement;
        if (addStatus)
            return *addStatus;
        for (const Item& item : items) {
            if (item.attributes == attributes && !item.locked)
                return -25299; // duplicate item
        }
        m_lastAddedItem = QStringLiteral("item-") + QString::number(++m_itemsMade);
        items.append({attributes, data, m_lastAddedItem});
        return success;
    }

    int remove(const Attributes& attributes) override { return removeAllBut(attributes, {}); }

    int removeAllBut(const Attributes& attributes, const QString& keptItem) override {
        ++removeCalls;
        m_lastCallTimedOut = timesOut;
        if (timesOut)
            return missingEntitlement;
        if (removeStatus)
            return *removeStatus;
        int status = itemNotFound;
        items.removeIf([&](const Item& item) {
            if (item.attributes != attributes || (!keptItem.isEmpty() && item.id == keptItem))
                return false;
            if (item.locked) {
                status = missingEntitlement;
                return false;
            }
            if (status == itemNotFound)
                status = success;
            return true;
        });
        return status;
    }

    QString lastAddedItem() const override { return m_lastAddedItem; }

    QString messageForStatus(int status) const override {
        if (status == missingEntitlement)
            return QStringLiteral("Aucun trousseau disponible.");
        return {};
    }

    bool lastCallTimedOut() const override { return m_lastCallTimedOut; }

private:
    bool m_lastCallTimedOut = false;
    QString m_lastAddedItem;
    int m_itemsMade = 0;
};
