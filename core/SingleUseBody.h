#pragma once

#include <QByteArray>
#include <QIODevice>

#include <atomic>

// A request body that Qt's HTTP layer can read once and rewind only when its owner allows
// it. Qt re-sends a request whose connection closes after the server read it but before any
// reply byte, as long as it can rewind the body; with this body it reports
// ContentReSendError instead, so a request reaches the server at most once per send. An
// empty body (a GET) works the same way. Qt also rewinds the body to follow a 307 or 308
// redirect: the owner allows one rewind for that hop when the request may go again.
// Owned by the reply that sends it; made and rewound on the reply's thread.
class SingleUseBody : public QIODevice {
    Q_OBJECT
public:
    explicit SingleUseBody(QByteArray bytes, QObject* parent = nullptr);

    bool isSequential() const override { return true; }
    qint64 size() const override { return m_bytes.size(); }
    qint64 bytesAvailable() const override;
    bool atEnd() const override;
    // Succeeds once after allowOneRewind(), and never otherwise.
    bool reset() override;

    // Lets the next rewind succeed; a later one is refused again.
    void allowOneRewind() { m_rewindAllowed = true; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    const QByteArray m_bytes;
    qint64 m_position = 0;
    std::atomic_bool m_rewindAllowed = false;
};
