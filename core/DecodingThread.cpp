#include "core/DecodingThread.h"

#include <QThreadPool>

namespace DecodingThread {

QThreadPool& pool()
{
    static QThreadPool* const instance = [] {
        auto* pool = new QThreadPool;
        pool->setMaxThreadCount(1);
        // The thread never expires: a new one would start a new arena.
        pool->setExpiryTimeout(-1);
        return pool;
    }();
    return *instance;
}

} // namespace DecodingThread
