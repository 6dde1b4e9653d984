#pragma once

#include "platform/ExtensionContext.h"

#include <QObject>
#include <QStringList>

#include <optional>

// The extension request of an executable started by a file manager with files as
// arguments (local paths or file: URLs): one input item whose attachments are the files in
// order, each typed by its file-name extension through QMimeDatabase, suggesting its file
// name, and delivering the file itself on a worker thread. Completing ends the request
// with exit status 0; cancelling writes the error ("Error Domain=NSCocoaErrorDomain
// Code=3072") to standard error and ends it with exit status 1. Only the first ending
// counts. Main thread.
class CommandLineExtensionContext : public QObject, public ExtensionContext {
    Q_OBJECT

public:
    static constexpr int cancelledExitStatus = 1;

    // arguments: the command line without the program name.
    explicit CommandLineExtensionContext(const QStringList& arguments, QObject* parent = nullptr);

    std::optional<QList<ExtensionItem>> inputItems() const override;
    void completeRequest() override;
    void cancelRequest(const ExtensionError& error) override;

    // The exit status once the request has ended.
    std::optional<int> exitStatus() const { return m_exitStatus; }

Q_SIGNALS:
    // Emitted once, when the request ends.
    void requestEnded(int exitStatus);

private:
    void end(int status);

    QList<ExtensionItem> m_items;
    std::optional<int> m_exitStatus;
};
