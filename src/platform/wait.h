// Waiting for a deadline on the monotonic clock without holding the CPU: sleep
// until shortly before the deadline, spin the rest. The margin left for the
// spin follows the wake-up lateness measured on this PC.
#pragma once
#include <cstdint>

namespace vexul {

// What the wait needs of the system; the tests give it a fake.
class WaitTimer {
 public:
  virtual ~WaitTimer() = default;
  virtual int64_t now_ns() = 0;
  // Sleeps until the monotonic clock reads t_ns. May wake early (a signal)
  // or late (the scheduler).
  virtual void sleep_until_ns(int64_t t_ns) = 0;
};

class DeadlineWait {
 public:
  // Before anything is measured: wide enough for a loaded desktop.
  static constexpr int64_t kStartMarginNs = 500000;
  static constexpr int64_t kMinMarginNs = 20000;
  // A spin is never longer than this, under a real-time priority above all.
  static constexpr int64_t kMaxMarginNs = 2000000;

  explicit DeadlineWait(WaitTimer& timer);

  // Returns once the clock reads deadline_ns, and how late it returned (0 or
  // more). A deadline already passed returns at once, sleeping not at all.
  // Throws Stop when a signal has asked the program to stop.
  int64_t wait_until(int64_t deadline_ns);

  int64_t margin_ns() const { return margin_ns_; }

 private:
  // Wake-ups are judged in blocks: the margin covers the latest wake-up of
  // the last kBlocks blocks, so it shrinks only after kBlocks * kBlockWakes
  // calm wake-ups, and grows at once.
  static constexpr int kBlocks = 8;
  static constexpr int kBlockWakes = 128;

  void note_wake(int64_t lateness_ns);
  void set_margin();

  WaitTimer& timer_;
  int64_t margin_ns_;
  int64_t block_worst_[kBlocks];  // the latest wake-up of each recent block
  int block_ = 0;
  int wakes_in_block_ = 0;
};

}  // namespace vexul
