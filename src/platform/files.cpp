// Opening files without blocking, and reading a whole file or pipe with the
// stop signal seen.
#include "platform/files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/report.h"
#include "platform/stop.h"

namespace vexul {
namespace {

constexpr int kPollMs = 100;  // a stop is seen within this while a pipe is silent
constexpr size_t kChunk = 65536;

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "an unknown kind of file";
}

// An unnamed pipe has no name in any file system: its descriptor's link in
// /proc reads "pipe:[inode]", where a named FIFO's reads its path.
bool is_unnamed_pipe(int fd) {
  char link[64], target[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n < 5) return false;
  return std::string(target, 5) == "pipe:";
}

}  // namespace

int open_regular(const std::string& path, int flags, std::string& refused, bool pipe_ok) {
  refused.clear();
  // A FIFO opened for writing with no reader fails (ENXIO) rather than
  // blocking; stat first, so that it is named for what it is.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !(pipe_ok && S_ISFIFO(st.st_mode))) {
    refused = kind_of(st.st_mode);
    return -1;
  }
  const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  // What was opened, which may not be what stat saw a moment before.
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  if (S_ISREG(st.st_mode)) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
  }
  if (pipe_ok && S_ISFIFO(st.st_mode) && is_unnamed_pipe(fd)) return fd;
  refused = kind_of(st.st_mode);
  ::close(fd);
  return -1;
}

std::string not_regular_message(const std::string& path, const std::string& refused) {
  return visible(path) + ": is " + refused + ", not a regular file";
}

bool read_all(int fd, size_t limit, std::string& bytes) {
  bytes.clear();
  char buf[kChunk];
  while (bytes.size() <= limit) {
    check_stop();
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      bytes.append(buf, std::min(static_cast<size_t>(n), limit + 1 - bytes.size()));
    } else if (n == 0) {
      return true;
    } else if (errno == EAGAIN) {
      struct pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, kPollMs);
    } else if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

}  // namespace vexul
