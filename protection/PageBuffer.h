#pragma once

#include <cstddef>

// A writable block of fresh memory taken straight from the kernel (an anonymous mapping)
// rather than from malloc. Large blocks are aligned to, and advised for, transparent huge
// pages: filling 50 MiB of 4 KiB pages one fault at a time costs far more than encrypting
// them. Move-only; owned by one thread at a time.
class PageBuffer {
public:
    PageBuffer() = default;
    // Throws std::bad_alloc when the system refuses the memory.
    explicit PageBuffer(std::size_t size);
    ~PageBuffer();

    PageBuffer(PageBuffer&& other) noexcept;
    PageBuffer& operator=(PageBuffer&& other) noexcept;
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;

    std::byte* data() { return m_data; }
    const std::byte* data() const { return m_data; }
    std::size_t size() const { return m_size; }

private:
    void release();

    std::byte* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_mappedSize = 0;
};
