/*
 * Serves the request body straight from a byte array at a position that only a permitted reset
 * moves back to zero.
 */
#include "core/SingleUseBody.h"

#include <cstring>

SingleUseBody::SingleUseBody(QByteArray bytes, QObject* parent)
    : QIODevice(parent)
    , m_bytes(std::move(bytes)) {
    // Unbuffered: every byte comes from m_bytes at m_position, so a rewind is complete.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 SingleUseBody::bytesAvailable() const
{
    return m_bytes.size() - m_position + QIODevice::bytesAvailable();
}

bool SingleUseBody::atEnd() const
{
    return m_position >= m_bytes.size() && QIODevice::bytesAvailable() == 0;
}

bool SingleUseBody::reset()
{
    // The exchange clears the permission in the same step that tests it, so a second reset fails
    // until allowOneRewind is called again.
    if (!m_rewindAllowed.exchange(false))
        return false;
    m_position = 0;
    return true;
}

qint64 SingleUseBody::readData(char* data, qint64 maxSize)
{
    const qint64 count = std::min(maxSize, m_bytes.size() - m_position);
    if (count <= 0)
        return m_position >= m_bytes.size() ? -1 : 0;
    std::memcpy(data, m_bytes.constData() + m_position, size_t(count));
    m_position += count;
    return count;
}

qint64 SingleUseBody::writeData(const char*, qint64)
{
    return -1;
}
