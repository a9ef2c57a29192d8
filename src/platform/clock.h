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
  // Waits until the monotonic clock reads deadline_ns; returns at once when
  // it has passed. The real clock sleeps most of the wait, the virtual one
  // advances. Checks for a stop request (Ctrl-C) while it waits.
  virtual void wait_until_ns(int64_t deadline_ns) = 0;
  // Waits until deadline_ns for a step that may come a little late (the
  // motor follows it late as well): the real clock sleeps all of it and
  // spins none, so the wait costs no CPU; the others wait as above.
  virtual void sleep_until_ns(int64_t deadline_ns) { wait_until_ns(deadline_ns); }
  // Measures again how late a sleep wakes, after the scheduling of the
  // waiting thread changed. Nothing to measure on the virtual clock.
  virtual void measure_wakeups() {}
  // Calendar time in milliseconds for records such as the run log. It
  // costs no virtual time: a record must not change the run's timing. A
  // stand-in clock of no calendar of its own gives its monotonic time.
  virtual int64_t calendar_ms() { return monotonic_ns() / 1000000; }
  // Waits ns nanoseconds from now.
  void wait_ns(int64_t ns) { wait_until_ns(monotonic_ns() + ns); }
};

// CLOCK_MONOTONIC in nanoseconds, for what waits on the system itself (a
// serial line's poll) rather than on a Clock.
int64_t system_monotonic_ns();

// The system clocks. A wait sleeps on CLOCK_MONOTONIC to an absolute time
// shortly before its deadline and spins the rest (platform/wait.h): the
// median step stays within a microsecond of its deadline, and the CPU is
// free for most of the wait.
std::unique_ptr<Clock> make_real_clock();

// Nothing waits in real time. The calendar starts at the real time of day and
// runs on with virtual time; every read of the seconds clock costs
// kVirtualReadNs of virtual time, so a loop that polls it ends as it would
// for real. Reading the monotonic clock costs nothing.
constexpr int64_t kVirtualReadNs = 10000;
std::unique_ptr<Clock> make_virtual_clock();
std::unique_ptr<Clock> make_virtual_clock(int32_t start_seconds);

// The clock of steps that a backend queues ahead and its machine replays
// later: the drive's deadlines become the steps' times and nothing waits in
// real time (the backend holds the drive back while its queue is full). The
// seconds and the calendar are those of calendar, the screen's clock.
std::unique_ptr<Clock> make_planning_clock(Clock& calendar);

}  // namespace vexul
