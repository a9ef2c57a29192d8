// What the PC is, as the PC check shows it before it measures: the kernel's
// preemption model, the help the system granted, the CPU frequency governor,
// isolated CPUs and the CPU latency request, each line with what to do when
// it is not in the PC's favour.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/realtime.h"

namespace vexul {

// The files the lines are read from; the tests give it a fake.
class SystemFiles {
 public:
  virtual ~SystemFiles() = default;
  // The whole text of the file at path; false when it cannot be read.
  virtual bool read(const std::string& path, std::string& text) = 0;
};

// The running system's own files under /proc, /sys and /boot.
std::unique_ptr<SystemFiles> make_system_files();

struct SystemLine {
  bool favourable;
  std::string text;  // "kernel: PREEMPT_RT"
};

// One line each: kernel, real-time, CPU governor, isolated CPUs, CPU latency.
std::vector<SystemLine> system_lines(SystemFiles& files, const RealtimeGrant& grant);

}  // namespace vexul
