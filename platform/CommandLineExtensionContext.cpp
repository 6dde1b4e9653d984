/*
 * Turns command-line arguments into one extension request. Each argument that resolves to a local
 * path becomes a FileItemProvider attachment of a single input item, typed from its file-name
 * extension. Completing and cancelling both go through end, which records the first exit status
 * and emits requestEnded once; any later ending does nothing. Files are delivered from the global
 * thread pool.
 */
#include "platform/CommandLineExtensionContext.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QThreadPool>

#include <cstdio>

namespace {

// A file named on the command line.
class FileItemProvider final : public ItemProvider {
public:
    explicit FileItemProvider(QString path)
        : m_path(std::move(path))
        , m_type(QMimeDatabase().mimeTypeForFile(m_path, QMimeDatabase::MatchExtension))
    {
    }

    bool hasItemConformingToTypeIdentifier(const QString& type) const override
    {
        // An unknown extension gives an invalid type, which conforms to nothing; inherits also
        // accepts the type itself.
        return m_type.isValid() && m_type.inherits(type);
    }

    std::optional<QString> suggestedName() const override { return QFileInfo(m_path).fileName(); }

    void loadFileRepresentation(const QString& type, FileCompletion completion) override
    {
        if (!hasItemConformingToTypeIdentifier(type)) {
            // The refusal still goes through the pool, so the completion always runs on a worker
            // thread and never inside this call.
            QThreadPool::globalInstance()->start([completion = std::move(completion)] {
                completion(std::nullopt, QStringLiteral("Ce fichier n'est pas du type demandé."));
            });
            return;
        }
        QThreadPool::globalInstance()->start([path = m_path, completion = std::move(completion)] {
            // Existence and readability are checked at load time, not when the provider was built,
            // so a file removed in between is reported here.
            const QFileInfo info(path);
            if (info.isFile() && info.isReadable())
                completion(QUrl::fromLocalFile(info.absoluteFilePath()), std::nullopt);
            else
                completion(std::nullopt, QStringLiteral("Impossible de lire ce fichier."));
        });
    }

private:
    QString m_path;
    QMimeType m_type;
};

// A local path, or the path of a file: URL; none for anything else.
std::optional<QString> localPath(const QString& argument)
{
    if (argument.startsWith(u"file:")) {
        const QUrl url(argument);
        if (url.isValid() && url.isLocalFile())
            return url.toLocalFile();
        return std::nullopt;
    }
    if (argument.isEmpty())
        return std::nullopt;
    // A relative argument resolves against the working directory, so "notes.pdf" run from /home/u
    // gives /home/u/notes.pdf; an absolute one comes back unchanged.
    return QDir::current().absoluteFilePath(argument);
}

} // namespace

CommandLineExtensionContext::CommandLineExtensionContext(const QStringList& arguments, QObject* parent)
    : QObject(parent)
{
    ExtensionItem item;
    for (const QString& argument : arguments) {
        if (const std::optional<QString> path = localPath(argument))
            item.attachments.append(std::make_shared<FileItemProvider>(*path));
    }
    // The item is appended even when no argument gave a path, so inputItems always holds exactly
    // one item, possibly with no attachments.
    m_items.append(item);
}

std::optional<QList<ExtensionItem>> CommandLineExtensionContext::inputItems() const
{
    return m_items;
}

void CommandLineExtensionContext::completeRequest()
{
    end(0);
}

void CommandLineExtensionContext::cancelRequest(const ExtensionError& error)
{
    // Checked before writing, so a request that has already ended prints nothing to standard
    // error.
    if (m_exitStatus)
        return;
    const QByteArray line = error.description().toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
    end(cancelledExitStatus);
}

void CommandLineExtensionContext::end(int status)
{
    if (m_exitStatus)
        return;
    m_exitStatus = status;
    Q_EMIT requestEnded(status);
}
