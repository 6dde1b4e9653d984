#pragma once

#include "protection/PageBuffer.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstring>
#include <memory>

// The sealed bytes of one document (tag, then ciphertext), read-only once built. Copies
// share the same memory, which lives as long as the last copy; bytes() hands it to Qt
// without copying 50 MiB. Any thread.
class SealedBlob {
public:
    SealedBlob() = default;
    explicit SealedBlob(PageBuffer buffer)
        : m_buffer(std::make_shared<const PageBuffer>(std::move(buffer)))
    {
    }

    const std::byte* data() const { return m_buffer ? m_buffer->data() : nullptr; }
    qsizetype size() const { return m_buffer ? qsizetype(m_buffer->size()) : 0; }
    QByteArrayView view() const { return {data(), size()}; }

    // A QByteArray over this blob's memory, not a copy: valid only while this blob (or a
    // copy of it) lives.
    QByteArray bytes() const
    {
        return QByteArray::fromRawData(reinterpret_cast<const char*>(data()), size());
    }

    bool operator==(const SealedBlob& other) const
    {
        return size() == other.size() && (size() == 0 || std::memcmp(data(), other.data(), size()) == 0);
    }

private:
    std::shared_ptr<const PageBuffer> m_buffer;
};
