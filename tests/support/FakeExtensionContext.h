#pragma once

#include "platform/ExtensionContext.h"

#include <QList>
#include <QMimeDatabase>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <memory>

// An attachment for tests: one MIME type, an optional suggested name, and the file (or
// none) that it delivers on a pool thread. deliveredOnMainThread tells the test where the
// completion ran.
class FakeItemProvider : public ItemProvider {
public:
    FakeItemProvider(QString type, std::optional<QString> suggested, std::optional<QUrl> file)
        : m_type(std::move(type))
        , m_suggested(std::move(suggested))
        , m_file(std::move(file))
    {
    }

    std::atomic_int loadCalls{0};
    std::atomic_bool deliveredOnMainThread{false};

    bool hasItemConformingToTypeIdentifier(const QString& type) const override
    {
        return QMimeDatabase().mimeTypeForName(m_type).inherits(type);
    }

    std::optional<QString> suggestedName() const override { return m_suggested; }

    void loadFileRepresentation(const QString&, FileCompletion completion) override
    {
        ++loadCalls;
        QThread* mainThread = QThread::currentThread();
        QThreadPool::globalInstance()->start([this, mainThread, file = m_file, completion = std::move(completion)] {
            deliveredOnMainThread = QThread::currentThread() == mainThread;
            if (file)
                completion(file, std::nullopt);
            else
                completion(std::nullopt, QStringLiteral("no file"));
        });
    }

private:
    QString m_type;
    std::optional<QString> m_suggested;
    std::optional<QUrl> m_file;
};

// A scripted extension request that records how it ended.
class FakeExtensionContext : public ExtensionContext {
public:
    std::optional<QList<ExtensionItem>> items = QList<ExtensionItem>();
    int completions = 0;
    QList<ExtensionError> cancellations;

    int endings() const { return completions + int(cancellations.size()); }

    std::optional<QList<ExtensionItem>> inputItems() const override { return items; }
    void completeRequest() override { ++completions; }
    void cancelRequest(const ExtensionError& error) override { cancellations.append(error); }
};
