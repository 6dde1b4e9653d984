#include "core/SingleUseBody.h"

#include <cstring>

SingleUseBody::SingleUseBody(QByteArray bytes, QObject* parent)
    : QIODevice(parent)
    , m_bytes(std::move(bytes)) {
    open(QIODevice::ReadOnly);
}

qint64 SingleUseBody::bytesAvailable() const
{
    return m_bytes.size() - m_position + QIODevice::bytesAvailable();
}

bool SingleUseBody::atEnd() const
{
    return m_position >= m_bytes.size() && QIODevice::bytesAvailable() == 0;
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
