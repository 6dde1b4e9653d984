#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

// The keychain: generic-password items found by their attributes. Statuses follow the
// keychain's: 0 for success, missingEntitlement when no secret service can be used here
// (none can be reached, or its keyring is locked until its user unlocks it). Never asks the
// user anything.
// Synchronous; called on the main thread, never for longer than a short bound.
class SecretStore {
public:
    using Attributes = QMap<QString, QString>;

    static constexpr int success = 0;
    static constexpr int itemNotFound = -25300;
    static constexpr int missingEntitlement = -34018;

    virtual ~SecretStore() = default;

    // The data of the one item matching the attributes, or none (any failure included).
    virtual std::optional<QByteArray> read(const Attributes& attributes) = 0;
    // Adds an item with these attributes and data; the status.
    virtual int add(const Attributes& attributes, const QByteArray& data) = 0;
    // Deletes the items matching the attributes; the status.
    virtual int remove(const Attributes& attributes) = 0;
    // Deletes the items matching the attributes except the one whose identifier is keptItem;
    // the status, as remove's (itemNotFound when no other item matched).
    virtual int removeAllBut(const Attributes& attributes, const QString& keptItem) = 0;
    // The identifier of the item that the last add made, empty when that add failed. It
    // names the item for removeAllBut, in this process and later ones, and says nothing of
    // its content.
    virtual QString lastAddedItem() const = 0;
    // The text for a status, or empty when there is none.
    virtual QString messageForStatus(int status) const = 0;
    // Whether the last read, add or remove ended because the service did not answer within
    // the store's time limit (it then took that whole time), rather than with an answer or a
    // refusal that came at once.
    virtual bool lastCallTimedOut() const = 0;
};
