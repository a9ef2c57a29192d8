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
  // A spin is never longer than this, so that under a real-time priority the
  // rest of the system keeps running.
  static constexpr int64_t kMaxMarginNs = kStartMarginNs;

  explicit DeadlineWait(WaitTimer& timer);

  // Measures the wake-up lateness of `probes` short sleeps and takes the
  // margin from them, in place of the start value.
  void learn(int probes);

  // Returns once the clock reads deadline_ns, and how late it returned (0 or
  // more). A deadline already passed returns at once, sleeping not at all.
  // Throws Stop when a signal has asked the program to stop.
  int64_t wait_until(int64_t deadline_ns);

  // As wait_until, but sleeps to the deadline itself and spins not at all:
  // returns as late as the system wakes the thread. The wake-up counts
  // towards the margin like any other.
  int64_t sleep_until(int64_t deadline_ns);

  int64_t margin_ns() const { return margin_ns_; }

 private:
  // Wake-ups are judged in blocks of kBlockWaits waits by their second
  // latest, so that one wake-up held up by the host (which a spin would not
  // have escaped either) does not set the margin. The margin covers the worst
  // block of the last kBlocks: it grows as soon as a block shows a later
  // wake-up, and shrinks only after kBlocks calm blocks. A block of waits too
  // short to sleep counts as calm, so a margin that has grown past the
  // period comes down again to be measured anew.
  static constexpr int kBlocks = 8;
  static constexpr int kBlockWaits = 128;

  struct Latest {
    int64_t first = 0, second = 0;
    void add(int64_t v);
  };
  void note_wait(bool slept, int64_t lateness_ns);
  void set_margin();

  WaitTimer& timer_;
  int64_t margin_ns_;
  int64_t block_mark_[kBlocks];  // the second latest wake-up of each recent block
  Latest block_;                 // the block being filled
  int block_index_ = 0;
  int waits_in_block_ = 0;
};

}  // namespace vexul
