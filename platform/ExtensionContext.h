#pragma once

#include "platform/ItemProvider.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

// One input item of an extension request: its attachments, in the host's order.
struct ExtensionItem {
    QList<std::shared_ptr<ItemProvider>> attachments;
};

// The error a request is cancelled with.
struct ExtensionError {
    QString domain;
    qint64 code = 0;

    bool operator==(const ExtensionError&) const = default;

    // The "user cancelled" error: domain NSCocoaErrorDomain, code 3072.
    static ExtensionError userCancelled() { return {QStringLiteral("NSCocoaErrorDomain"), 3072}; }
    // "Error Domain=<domain> Code=<code>", the form in which it is reported.
    QString description() const
    {
        return QStringLiteral("Error Domain=%1 Code=%2").arg(domain).arg(code);
    }
};

// The request that started an extension (QuorvelleShare, QuorvelleAction): its input items,
// and the way to end it, once, by completing or cancelling it. The real one comes from the
// command line (CommandLineExtensionContext); tests use FakeExtensionContext. Main thread.
class ExtensionContext {
public:
    virtual ~ExtensionContext() = default;

    // The input items; none when the request holds items of another kind than extension
    // items.
    virtual std::optional<QList<ExtensionItem>> inputItems() const = 0;
    // Ends the request successfully, returning no items.
    virtual void completeRequest() = 0;
    // Ends the request as cancelled with the error.
    virtual void cancelRequest(const ExtensionError& error) = 0;
};
