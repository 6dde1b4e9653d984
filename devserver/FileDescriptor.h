#pragma once

#include "WriteAll.h"

#include <sys/mman.h>
#include <unistd.h>

#include <string_view>
#include <utility>

namespace devserver {

// Owns one open file descriptor and closes it on every road out; movable, not copyable.
// An invalid one holds -1.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1)
        : m_fd(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    // An anonymous in-memory file holding a copy of the bytes, open for reading from its
    // start; invalid when none can be made. A child process reads it as it would a file,
    // without a writer thread as a pipe would need, and nothing of it goes to disk.
    static FileDescriptor inMemoryCopy(std::string_view bytes) {
        FileDescriptor file(::memfd_create("quorvelle-blob", MFD_CLOEXEC));
        if (!file.isValid() || !::writeAll(file.get(), bytes.data(), bytes.size()) ||
            ::lseek(file.get(), 0, SEEK_SET) != 0)
            return FileDescriptor();
        return file;
    }

    int get() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }
    void reset() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

} // namespace devserver
