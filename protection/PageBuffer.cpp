#include "protection/PageBuffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>
#include <utility>

namespace {

constexpr std::size_t hugePage = std::size_t(2) << 20;

} // namespace

PageBuffer::PageBuffer(std::size_t size)
    : m_size(size)
{
    if (size == 0)
        return;
    // Above one huge page, map one huge page more than needed so that the block can start
    // on a huge-page boundary, and give the slack back. The tail past the last whole huge
    // page stays in small pages, so the block costs no more than its size.
    const bool huge = size >= hugePage;
    const std::size_t rounded = (size + 4095) / 4096 * 4096;
    const std::size_t mapped = huge ? rounded + hugePage : rounded;
    void* start = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (start == MAP_FAILED)
        throw std::bad_alloc();
    auto* bytes = static_cast<std::byte*>(start);
    if (!huge) {
        m_data = bytes;
        m_mappedSize = mapped;
        return;
    }
    const auto address = reinterpret_cast<std::uintptr_t>(bytes);
    const std::size_t lead = (hugePage - address % hugePage) % hugePage;
    if (lead > 0)
        munmap(bytes, lead);
    const std::size_t trail = mapped - lead - rounded;
    if (trail > 0)
        munmap(bytes + lead + rounded, trail);
    m_data = bytes + lead;
    m_mappedSize = rounded;
    // Only advice: without huge pages the block still works, with 4 KiB pages.
    madvise(m_data, m_mappedSize, MADV_HUGEPAGE);
}

PageBuffer::~PageBuffer()
{
    release();
}

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr))
    , m_size(std::exchange(other.m_size, 0))
    , m_mappedSize(std::exchange(other.m_mappedSize, 0))
{
}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept
{
    if (this != &other) {
        release();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_mappedSize = std::exchange(other.m_mappedSize, 0);
    }
    return *this;
}

void PageBuffer::release()
{
    if (m_data)
        munmap(m_data, m_mappedSize);
    m_data = nullptr;
    m_size = 0;
    m_mappedSize = 0;
}
