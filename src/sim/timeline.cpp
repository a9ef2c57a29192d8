// Buffered: a line per step at up to ten thousand steps a second.
#include "sim/timeline.h"

#include <fcntl.h>

#include <cerrno>
#include <cinttypes>

#include "platform/files.h"

namespace vexul::sim {

Outcome Timeline::open(Disk& disk, const std::string& path, std::unique_ptr<Timeline>& timeline) {
  Opened opened = open_regular(disk, path, O_WRONLY | O_CREAT | O_TRUNC, true);
  if (!opened.ok()) return Outcome::refusal("VEXUL_TIMELINE: " + opened.failure.report());
  std::FILE* file = ::fdopen(opened.fd, "w");
  if (file == nullptr) {
    const int err = errno;
    disk.close(opened.fd);
    return Outcome::system_error("VEXUL_TIMELINE: " + path, err);
  }
  timeline.reset(new Timeline(file));
  return Outcome();
}

Timeline::~Timeline() { std::fclose(file_); }

void Timeline::taken(int64_t t_ns, int motor, unsigned pattern) {
  std::fprintf(file_, "%" PRId64 ".%03" PRId64 " %d %u\n", t_ns / 1000, t_ns % 1000, motor, pattern);
}

}  // namespace vexul::sim
