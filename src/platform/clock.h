// The clocks of the PC: calendar seconds for the operator's clock and the
// calibration, a monotonic clock for waits. Real or virtual, chosen once.
#pragma once
#include <cstdint>
#include <memory>

namespace vexul {

class Clock {
 public:
  virtual ~Clock() = default;
  // Calendar time in whole seconds, as time() gives it.
  virtual int32_t seconds() = 0;
  // Monotonic time in nanoseconds.
  virtual int64_t monotonic_ns() = 0;
  // Waits ns nanoseconds: a spin on the real clock, an advance of the
  // virtual one. Checks for a stop request (Ctrl-C) while it waits.
  virtual void wait_ns(int64_t ns) = 0;
};

// The system clocks. The wait spins on CLOCK_MONOTONIC: a 1 ms spin lands
// well under a microsecond from its target at the median.
std::unique_ptr<Clock> make_real_clock();

// Nothing waits in real time. The calendar starts at the real time of day and
// runs on with virtual time; every read of the seconds clock costs
// kVirtualReadNs of virtual time, so a loop that polls it ends as it would
// for real. Reading the monotonic clock costs nothing.
constexpr int64_t kVirtualReadNs = 10000;
std::unique_ptr<Clock> make_virtual_clock();
std::unique_ptr<Clock> make_virtual_clock(int32_t start_seconds);

}  // namespace vexul
