// The real clocks of the system and the virtual clock of the tests.
#include "platform/clock.h"

#include <sys/prctl.h>

#include <ctime>

#include "platform/stop.h"
#include "platform/wait.h"

namespace vexul {

int64_t system_monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The cast comes before the multiplication, so the product is 64 bits wide even where time_t is
  // 32.
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

namespace {

class MonotonicTimer : public WaitTimer {
 public:
  int64_t now_ns() override { return system_monotonic_ns(); }
  void sleep_until_ns(int64_t t_ns) override {
    timespec ts;
    ts.tv_sec = static_cast<time_t>(t_ns / 1000000000);
    ts.tv_nsec = static_cast<long>(t_ns % 1000000000);
    // The time is absolute, so a sleep cut short by a signal can be asked for again with the same
    // t_ns without drifting, and a time already past returns at once.
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);  // EINTR: the caller looks
  }
};

class RealClock : public Clock {
 public:
  // About 20 ms at start-up, for a first margin measured on this PC.
  static constexpr int kProbes = 128;

  // The slack belongs to the calling thread, so the clock has to be made on the thread that will
  // wait on it; threads already running keep theirs.
  RealClock() {
    // The kernel may otherwise add up to 50 us to every wake-up of this
    // thread (the default timer slack), which the spin would have to cover.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    wait_.learn(kProbes);
  }
  int32_t seconds() override { return static_cast<int32_t>(std::time(nullptr)); }
  int64_t monotonic_ns() override { return system_monotonic_ns(); }
  int64_t calendar_ms() override {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  }
  void wait_until_ns(int64_t deadline_ns) override { wait_.wait_until(deadline_ns); }
  void sleep_until_ns(int64_t deadline_ns) override { wait_.sleep_until(deadline_ns); }
  void measure_wakeups() override { wait_.learn(kProbes); }

 private:
  MonotonicTimer timer_;
  // Built from timer_, which therefore has to stay declared above it: members are constructed in
  // the order of their declaration.
  DeadlineWait wait_{timer_};
};

class VirtualClock : public Clock {
 public:
  explicit VirtualClock(int32_t start_seconds) : start_seconds_(start_seconds) {}
  int32_t seconds() override {
    // At 10000 ns a read, 100000 reads move the calendar on by one second, so a polling loop ends
    // without any wait.
    now_ns_ += kVirtualReadNs;
    return start_seconds_ + static_cast<int32_t>(now_ns_ / 1000000000);
  }
  int64_t monotonic_ns() override { return now_ns_; }
  int64_t calendar_ms() override { return int64_t{start_seconds_} * 1000 + now_ns_ / 1000000; }
  void wait_until_ns(int64_t deadline_ns) override {
    check_stop();
    if (deadline_ns > now_ns_) now_ns_ = deadline_ns;
  }

 private:
  int32_t start_seconds_;
  int64_t now_ns_ = 0;
};

// Its time starts at 0 and moves only by waits, so deadlines have to be reckoned from its own
// readings, not from the system's. BridgePort::queue_event reads it to give each event its due
// time.
class PlanningClock : public Clock {
 public:
  explicit PlanningClock(Clock& calendar) : calendar_(calendar) {}
  int32_t seconds() override { return calendar_.seconds(); }
  int64_t monotonic_ns() override { return planned_ns_; }
  int64_t calendar_ms() override { return calendar_.calendar_ms(); }
  void wait_until_ns(int64_t deadline_ns) override {
    check_stop();
    // Time never runs back: after a wait until 5000 ns, one until 3000 ns leaves it at 5000.
    if (deadline_ns > planned_ns_) planned_ns_ = deadline_ns;
  }

 private:
  // Held by reference: the calendar clock has to outlive this one.
  Clock& calendar_;
  int64_t planned_ns_ = 0;
};

}  // namespace

std::unique_ptr<Clock> make_planning_clock(Clock& calendar) { return std::make_unique<PlanningClock>(calendar); }

std::unique_ptr<Clock> make_real_clock() { return std::make_unique<RealClock>(); }

std::unique_ptr<Clock> make_virtual_clock() {
  return std::make_unique<VirtualClock>(static_cast<int32_t>(std::time(nullptr)));
}

std::unique_ptr<Clock> make_virtual_clock(int32_t start_seconds) {
  return std::make_unique<VirtualClock>(start_seconds);
}

}  // namespace vexul
