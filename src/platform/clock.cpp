// The real clocks of the system and the virtual clock of the tests.
#include "platform/clock.h"

#include <ctime>

#include "platform/stop.h"

namespace vexul {
namespace {

int64_t monotonic_now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

class RealClock : public Clock {
 public:
  int32_t seconds() override { return static_cast<int32_t>(std::time(nullptr)); }
  int64_t monotonic_ns() override { return monotonic_now_ns(); }
  void wait_ns(int64_t ns) override {
    // A spin, not a sleep: a sleep wakes tens of microseconds late.
    const int64_t until = monotonic_now_ns() + ns;
    unsigned polls = 0;
    while (monotonic_now_ns() < until) {
      if ((++polls & 0x3FF) == 0) check_stop();
    }
  }
};

class VirtualClock : public Clock {
 public:
  explicit VirtualClock(int32_t start_seconds) : start_seconds_(start_seconds) {}
  int32_t seconds() override {
    now_ns_ += kVirtualReadNs;
    return start_seconds_ + static_cast<int32_t>(now_ns_ / 1000000000);
  }
  int64_t monotonic_ns() override { return now_ns_; }
  void wait_ns(int64_t ns) override {
    check_stop();
    if (ns > 0) now_ns_ += ns;
  }

 private:
  int32_t start_seconds_;
  int64_t now_ns_ = 0;
};

}  // namespace

std::unique_ptr<Clock> make_real_clock() { return std::make_unique<RealClock>(); }

std::unique_ptr<Clock> make_virtual_clock() {
  return std::make_unique<VirtualClock>(static_cast<int32_t>(std::time(nullptr)));
}

std::unique_ptr<Clock> make_virtual_clock(int32_t start_seconds) {
  return std::make_unique<VirtualClock>(start_seconds);
}

}  // namespace vexul
