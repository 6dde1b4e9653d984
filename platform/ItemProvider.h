#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// One attachment of an extension request: something the host offers in one or more types
// (MIME type names, "application/pdf"), with the name it suggests for it, and a file of it
// on request. Asked on the main thread; the file comes back on a worker thread.
class ItemProvider {
public:
    // The file, or none and an error text. The file is only guaranteed to exist while the
    // completion runs: copy it before returning.
    using FileCompletion = std::function<void(std::optional<QUrl> file, std::optional<QString> error)>;

    virtual ~ItemProvider() = default;

    // Whether the attachment has an item of the type or of a type that inherits from it
    // (a subtype of PDF counts as PDF).
    virtual bool hasItemConformingToTypeIdentifier(const QString& type) const = 0;
    // The name the host suggests for the attachment, or none.
    virtual std::optional<QString> suggestedName() const = 0;
    // Asks for a file of the type; completion runs once, on a worker thread.
    virtual void loadFileRepresentation(const QString& type, FileCompletion completion) = 0;
};
