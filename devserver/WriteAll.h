#pragma once

#include <cerrno>
#include <cstddef>

#include <unistd.h>

// Writes every byte to fd, going on after interrupted or partial writes. False when the
// other end is gone or the write fails. Used for the PDF helper's input and output.
inline bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= std::size_t(written);
    }
    return true;
}
