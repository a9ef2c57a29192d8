// The run log read as it grows.
#include "view/log_follow.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files.h"

namespace vexul::view {

namespace {

// At most this much is read at one look, so that a log of a thousand runs
// is taken in over a few looks and the page is answered in between.
constexpr size_t kMostBytesALook = size_t{4} << 20;

}  // namespace

LogNews LogFollower::look() {
  LogNews news;
  const Opened opened = open_regular(disk_, path_, O_RDONLY | O_CLOEXEC);
  if (!opened.ok()) {
    news.missing = !opened.kind.empty() ? "is " + opened.kind + ", not a regular file"
                                        : std::strerror(opened.failure.errnum());
    news.restarted = known_;
    known_ = false;
    offset_ = 0;
    line_ = 0;
    return news;
  }
  struct stat st {};
  if (disk_.fstat(opened.fd, st) != 0) {
    news.missing = std::strerror(errno);
    disk_.close(opened.fd);
    return news;
  }
  if (known_ && (st.st_dev != dev_ || st.st_ino != ino_ || st.st_size < offset_)) {
    news.restarted = true;
    offset_ = 0;
    line_ = 0;
  }
  known_ = true;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  read_lines(opened.fd, st.st_size, news);
  disk_.close(opened.fd);
  return news;
}

void LogFollower::read_lines(int fd, off_t size, LogNews& news) {
  if (size <= offset_) return;
  std::string bytes(std::min(static_cast<size_t>(size - offset_), kMostBytesALook), '\0');
  const ssize_t got = disk_.pread(fd, bytes.data(), bytes.size(), offset_);
  if (got <= 0) return;
  bytes.resize(static_cast<size_t>(got));
  size_t whole = bytes.rfind('\n');
  if (whole == std::string::npos) {
    // A line longer than a look can take is no line any run writes.
    if (bytes.size() < kMostBytesALook) return;
    ++news.cut_lines;
    offset_ += static_cast<off_t>(bytes.size());
    return;
  }
  RunLogRead read;
  for (size_t at = 0; at <= whole;) {
    const size_t end = bytes.find('\n', at);
    if (!parse_run_log_line(std::string_view(bytes).substr(at, end - at), ++line_, read)) {
      news.refused.push_back(read.error);
      read.error.clear();
    }
    at = end + 1;
  }
  offset_ += static_cast<off_t>(whole + 1);
  for (RunLogLine& l : read.events) {
    if (Outcome marked = plunge_marks(l); !marked.ok()) news.refused.push_back(marked.report());
    news.lines.push_back(std::move(l));
  }
  news.cut_lines += read.cut_lines;
}

}  // namespace vexul::view
