#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// Base of every error that Quorvelle throws. Its description is the text that a screen
// shows for the caught error, unchanged. Plain values, copied freely across threads.
class Error : public std::exception {
public:
    explicit Error(QString description)
        : m_description(std::move(description))
        , m_utf8(m_description.toUtf8())
    {
    }

    const QString& description() const { return m_description; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_description;
    QByteArray m_utf8;
};

// Thrown by an operation whose caller cancelled it (the transfer, if any, is aborted).
class CancellationError : public Error {
public:
    CancellationError()
        : Error(QStringLiteral("Opération annulée."))
    {
    }
};

// A reply or stored text that does not read as the expected record. The description is
// one French text for the user; detail says what did not read, for tests and debugging,
// and is never shown.
class DecodingError : public Error {
public:
    explicit DecodingError(QString detail)
        : DecodingError(QStringLiteral("La réponse du serveur est illisible."), std::move(detail))
    {
    }

    DecodingError(QString description, QString detail)
        : Error(std::move(description))
        , m_detail(std::move(detail))
    {
    }

    const QString& detail() const { return m_detail; }

private:
    QString m_detail;
};

// A request body that cannot be written as JSON; the description is the JSON library's own.
class EncodingError : public Error {
public:
    using Error::Error;
};

// A transfer that failed without an HTTP reply, with the HTTP client's own description.
class NetworkError : public Error {
public:
    NetworkError(int code, QString description)
        : Error(std::move(description))
        , code(code)
    {
    }

    // QNetworkReply::NetworkError of the failed transfer.
    const int code;
};

// A file operation that failed, with the system's description.
class FileSystemError : public Error {
public:
    using Error::Error;
};

// The description of any caught exception: ours as they describe themselves, others by
// their what() text.
inline QString describeError(const std::exception& error)
{
    if (const auto* ours = dynamic_cast<const Error*>(&error))
        return ours->description();
    return QString::fromUtf8(error.what());
}
