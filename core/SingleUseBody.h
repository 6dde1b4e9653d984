#pragma once

#include <QByteArray>
#include <QIODevice>

// A request body that Qt's HTTP layer can read once and never rewind. Qt re-sends a request
// whose connection closes after the server read it but before any reply byte, as long as it
// can rewind the body; with this body it reports ContentReSendError instead, so a request
// reaches the server at most once per send. An empty body (a GET) works the same way.
// Owned by the reply that sends it; used on Qt's network thread.
class SingleUseBody : public QIODevice {
    Q_OBJECT
public:
    explicit SingleUseBody(QByteArray bytes, QObject* parent = nullptr);

    bool isSequential() const override { return true; }
    qint64 size() const override { return m_bytes.size(); }
    qint64 bytesAvailable() const override;
    bool atEnd() const override;
    bool reset() override { return false; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    const QByteArray m_bytes;
    qint64 m_position = 0;
};
