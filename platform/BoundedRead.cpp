/*
 * Reads a descriptor to its end in 4096-byte chunks, retrying reads that a signal interrupted and
 * failing on any other read error.
 */
#include "platform/BoundedRead.h"

#include <cerrno>

#include <unistd.h>

std::optional<QByteArray> readToEnd(int fd, qsizetype limit) {
    QByteArray bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count == 0)
            return bytes;
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        bytes.append(buffer, count);
        // The size is checked after each append, so up to one chunk past limit is held before the
        // refusal.
        if (bytes.size() > limit)
            return std::nullopt;
    }
}
