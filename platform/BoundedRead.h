#pragma once

#include <QByteArray>

#include <optional>

// Reads a file descriptor to its end, refusing more than limit bytes: a file that grows
// while it is read, or a pipe that never ends, cannot take the program's memory. Blocking;
// any thread.
std::optional<QByteArray> readToEnd(int fd, qsizetype limit);
