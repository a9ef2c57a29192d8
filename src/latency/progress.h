// The PC check's progress line, written by a thread of its own at the normal
// priority, so that a slow terminal never holds up the step loop it shows.
#pragma once
#include <semaphore.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "latency/latency.h"

namespace vexul {

class ProgressPrinter {
 public:
  // On a terminal the line is rewritten in place every second of steps;
  // elsewhere (a log, a pipe) a whole line stands every tenth second.
  ProgressPrinter(std::FILE* out, bool terminal);
  ~ProgressPrinter();  // stops the thread

  // A run of `seconds` at period_ms begins: progress shows it from here on.
  void begin(double period_ms, double seconds);
  // The run has ended; the line is cleared before `line` is written.
  void end(const std::string& line);
  Progress& progress() { return progress_; }

 private:
  static void tick(void* self);
  void loop();
  void catch_up();  // the caller holds out_lock_
  void show(uint64_t second);

  std::FILE* out_;
  bool terminal_;
  Progress progress_;
  double period_ms_ = 1, seconds_ = 0;
  std::atomic<uint64_t> ticks_posted_{0};  // seconds of steps of this run
  uint64_t ticks_shown_ = 0;
  bool shown_ = false;   // a line stands that the next must overwrite
  bool done_ = false;
  std::mutex out_lock_;  // the thread and the caller write in turn
  sem_t wake_;
  std::thread thread_;
};

}  // namespace vexul
