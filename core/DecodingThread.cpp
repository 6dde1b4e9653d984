#include "core/DecodingThread.h"

#include <QThreadPool>

#include <cstdlib>
#include <vector>

namespace DecodingThread {

namespace {

// Opens the address space of the thread's malloc arena up to the size of a long list's
// records, once, while the thread has nothing else to do. glibc opens a thread arena's
// heap in steps of about 128 KiB, one system call each, as it grows: a list of ten
// thousand documents would otherwise make a few hundred of them while its reply is decoded.
// The blocks are given back at once (the pages are released, the heap's span stays open),
// so nothing stays resident.
void openArena()
{
#ifdef __GLIBC__
    // Under the mmap threshold, so that the blocks come from the arena's heap.
    constexpr std::size_t block = 64 * 1024;
    constexpr std::size_t span = 32 * 1024 * 1024;
    std::vector<void*> blocks;
    blocks.reserve(span / block);
    for (std::size_t taken = 0; taken < span; taken += block)
        blocks.push_back(std::malloc(block));
    for (void* taken : blocks)
        std::free(taken);
#endif
}

} // namespace

QThreadPool& pool()
{
    static QThreadPool* const instance = [] {
        auto* pool = new QThreadPool;
        pool->setMaxThreadCount(1);
        // The thread never expires: a new one would start a new arena.
        pool->setExpiryTimeout(-1);
        pool->start(openArena);
        // The helpers start with it, each opening its arena, so that the first long list
        // waits for neither.
        for (int helper = 0; helper < helperCount; ++helper)
            helpers().start(openArena);
        return pool;
    }();
    return *instance;
}

void start()
{
    pool();
}

QThreadPool& helpers()
{
    static QThreadPool* const instance = [] {
        auto* pool = new QThreadPool;
        pool->setMaxThreadCount(helperCount);
        pool->setExpiryTimeout(-1);
        return pool;
    }();
    return *instance;
}

} // namespace DecodingThread
