// Reading a run log as it grows, for the live page: each look reads only
// what was appended since the last, whole lines only, with no lock and
// nothing written, so the run that appends is never held up.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/files.h"
#include "job/run_log.h"

namespace vexul::view {

// What one look found.
struct LogNews {
  bool restarted = false;  // the log was replaced or cut shorter: read again from its start
  std::vector<RunLogLine> lines;
  std::vector<std::string> refused;  // "line N: ..." of lines that are no event, or a plunge without its marks
  size_t cut_lines = 0;
  std::string missing;  // why there is no log to read, without its name ("" when there is one)
};

class LogFollower {
 public:
  // Reads through disk, which outlives the follower.
  LogFollower(Disk& disk, std::string path) : disk_(disk), path_(std::move(path)) {}
  // The lines appended since the last look. A last line without its line
  // feed is left for a later look: it is being written, or a cut run left it
  // and the next run's first line closes it.
  LogNews look();

 private:
  void read_lines(int fd, off_t size, LogNews& news);

  Disk& disk_;
  std::string path_;
  bool known_ = false;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  off_t offset_ = 0;  // the first byte not yet read as a line
  size_t line_ = 0;   // the lines read so far
};

}  // namespace vexul::view
