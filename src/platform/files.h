// The program's own files opened so that a FIFO or a device in their place
// can neither block the run nor be taken for a file.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace vexul {

// Opens path with flags (O_RDONLY, O_RDWR | O_CREAT, ...) without ever
// blocking, and keeps it only when it is a regular file; with pipe_ok an
// unnamed pipe (a process substitution such as /dev/fd/63) is kept too, and
// its descriptor stays non-blocking. Returns the descriptor, or -1: with
// errno set when the open failed, or with `refused` saying what stands at
// path ("a FIFO", "a directory", ...).
int open_regular(const std::string& path, int flags, std::string& refused, bool pipe_ok = false);

// "<path>: is a FIFO, not a regular file", with the path made visible.
std::string not_regular_message(const std::string& path, const std::string& refused);

// Reads what fd holds up to its end, at most limit + 1 bytes, into bytes;
// waits on a pipe in short polls and throws Stop when a signal arrives.
// Returns false, errno set, when a read fails.
bool read_all(int fd, size_t limit, std::string& bytes);

}  // namespace vexul
