// The simulated machine's timeline: one line for every pattern a motor
// takes, "T_US MOTOR PATTERN", the time in microseconds from the machine's
// first data write of the run on the clock it runs on. Two runs of one job
// compare step by step through it (VEXUL_TIMELINE).
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/files.h"
#include "platform/outcome.h"

namespace vexul::sim {

class Timeline {
 public:
  // Creates or empties the file; the outcome names it when it cannot.
  // Opened through disk; written by the C library's stream.
  static Outcome open(Disk& disk, const std::string& path, std::unique_ptr<Timeline>& timeline);
  ~Timeline();  // writes out what is buffered
  Timeline(const Timeline&) = delete;
  Timeline& operator=(const Timeline&) = delete;

  // The motor of select code motor + 1 (0 Y, 1 X, 2 tool) took pattern
  // t_ns after the first write.
  void taken(int64_t t_ns, int motor, unsigned pattern);

 private:
  explicit Timeline(std::FILE* file) : file_(file) {}
  std::FILE* file_;
};

}  // namespace vexul::sim
