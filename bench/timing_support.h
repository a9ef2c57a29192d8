// What the real-clock benchmarks share: the drive's former wait (a spin) for
// comparison, a terminal on a pipe read fast or slowly, the CPU a stretch of
// time used, and the timing of the steps a port sees.
#pragma once
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "motion/late_steps.h"
#include "platform/clock.h"
#include "platform/port.h"
#include "platform/stop.h"
#include "platform/tty_terminal.h"

namespace bench {

inline int64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Every wait a spin on CLOCK_MONOTONIC, as the drive waited before it slept.
class SpinClock : public vexul::Clock {
 public:
  int32_t seconds() override { return static_cast<int32_t>(std::time(nullptr)); }
  int64_t monotonic_ns() override { return now_ns(); }
  void wait_until_ns(int64_t deadline_ns) override {
    unsigned polls = 0;
    while (now_ns() < deadline_ns) {
      if ((++polls & 0x3FF) == 0) vexul::check_stop();
    }
  }
};

struct Figures {
  size_t n = 0;
  double median = 0, p99 = 0, p999 = 0, max = 0;  // us
};

inline Figures figures(std::vector<double> v) {
  Figures f;
  f.n = v.size();
  if (v.empty()) return f;
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<size_t>(q * v.size()))]; };
  f.median = at(0.5);
  f.p99 = at(0.99);
  f.p999 = at(0.999);
  f.max = v.back();
  return f;
}

inline void print_figures(const char* what, const Figures& f) {
  std::printf("  %-34s %7zu  median %8.2f us  p99 %8.2f us  p99.9 %8.2f us  max %9.2f us\n", what,
              f.n, f.median, f.p99, f.p999, f.max);
}

// How many of v stand past limit.
inline size_t count_past(const std::vector<double>& v, double limit) {
  return static_cast<size_t>(std::count_if(v.begin(), v.end(), [limit](double x) { return x > limit; }));
}

// CPU time of the process over a stretch of wall time.
class CpuMeter {
 public:
  void start() {
    cpu0_ = cpu_ns();
    wall0_ = now_ns();
  }
  // Share of one core since start, in per cent.
  double percent() const { return 100.0 * static_cast<double>(cpu_ns() - cpu0_) / static_cast<double>(now_ns() - wall0_); }
  double seconds() const { return static_cast<double>(now_ns() - wall0_) / 1e9; }

 private:
  static int64_t cpu_ns() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto ns = [](const timeval& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_usec * 1000; };
    return ns(u.ru_utime) + ns(u.ru_stime);
  }
  int64_t cpu0_ = 0, wall0_ = 0;
};

// The operator's terminal on a pipe, read by a thread: at once in big reads,
// or slowly, a few bytes at a time with a pause between (a serial line of
// some 40 kB/s). Keys come from a second pipe that holds `keys` and then ends.
class PipeTerminal {
 public:
  PipeTerminal(bool slow, const std::string& keys) {
    if (pipe(out_) != 0 || pipe(in_) != 0) std::exit(2);
    if (slow) fcntl(out_[1], F_SETPIPE_SZ, 4096);
    if (write(in_[1], keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) std::exit(2);
    close(in_[1]);
    reader_ = std::thread([this, slow] {
      char buf[65536];
      const size_t chunk = slow ? 4 : sizeof buf;
      for (ssize_t n; (n = read(out_[0], buf, chunk)) > 0;) {
        bytes += static_cast<size_t>(n);
        if (slow) std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    });
  }
  ~PipeTerminal() {
    close(out_[1]);  // the terminal has been destroyed by then: the reader sees the end
    reader_.join();
    close(out_[0]);
    close(in_[0]);
  }
  std::unique_ptr<vexul::TtyTerminal> make() { return std::make_unique<vexul::TtyTerminal>(in_[0], out_[1], true, false); }

  std::atomic<size_t> bytes{0};

 private:
  int out_[2], in_[2];
  std::thread reader_;
};

// The steps a port sees: each step's lateness against its deadline, as the
// drive measures it; each strobe against the deadline of the wait before it,
// as the clock was asked for it (a WatchedClock), apart for the wait after a
// move's first step; and the gap at a change between the table's motors:
// from the deadline of one motor's last wait to the next motor's first strobe.
class StepTiming {
 public:
  static constexpr uint8_t kSelectBits = 0x70;
  static constexpr uint8_t kSelectY = 0x10, kSelectX = 0x20;

  // To hear of every step a drive measures (a LateSteps' observer).
  vexul::StepObserver observer() {
    return [this](int64_t lateness_ns, int64_t) { heard(lateness_ns); };
  }
  // From the clock, at every wait.
  void wait_for(int64_t deadline_ns) {
    deadline_ns_ = deadline_ns;
    wait_is_first_ = first_of_move_;
    first_of_move_ = false;
  }
  // From the port, at the end of every move.
  void move_ended() { first_of_move_ = true; }
  // From the port, at every data write.
  void data_written(uint8_t v) {
    const uint8_t select = v & kSelectBits;
    if (select == 0) return;
    const double late_us = static_cast<double>(now_ns() - deadline_ns_) / 1000.0;
    if (deadline_ns_ > 0) (wait_is_first_ ? after_first_wait_us : after_later_wait_us).push_back(late_us);
    const bool table = select == kSelectX || select == kSelectY;
    if (table && last_select_ != select && (last_select_ == kSelectX || last_select_ == kSelectY) && deadline_ns_ > 0)
      motor_change_us.push_back(late_us);
    last_select_ = select;
    deadline_ns_ = 0;
  }

  std::vector<double> step_late_us;         // every step the drive measured, against its deadline
  std::vector<double> after_first_wait_us;  // strobes after the wait behind a move's first step
  std::vector<double> after_later_wait_us;  // strobes after any other wait
  std::vector<double> motor_change_us;      // X to Y and Y to X

 private:
  void heard(int64_t lateness_ns) { step_late_us.push_back(static_cast<double>(lateness_ns) / 1000.0); }
  uint8_t last_select_ = 0;
  int64_t deadline_ns_ = 0;
  bool first_of_move_ = true, wait_is_first_ = false;
};

// A clock that tells a StepTiming of every deadline it is asked to wait for.
class WatchedClock : public vexul::Clock {
 public:
  WatchedClock(std::unique_ptr<vexul::Clock> inner, StepTiming& timing) : inner_(std::move(inner)), timing_(timing) {}
  int32_t seconds() override { return inner_->seconds(); }
  int64_t monotonic_ns() override { return inner_->monotonic_ns(); }
  int64_t calendar_ms() override { return inner_->calendar_ms(); }
  void wait_until_ns(int64_t deadline_ns) override {
    timing_.wait_for(deadline_ns);
    inner_->wait_until_ns(deadline_ns);
  }
  void sleep_until_ns(int64_t deadline_ns) override {
    timing_.wait_for(deadline_ns);
    inner_->sleep_until_ns(deadline_ns);
  }
  void measure_wakeups() override { inner_->measure_wakeups(); }

 private:
  std::unique_ptr<vexul::Clock> inner_;
  StepTiming& timing_;
};

// A clock that stands for another owned elsewhere: a PC of a run takes it,
// and the clock lives on for the next run.
class BorrowedClock : public vexul::Clock {
 public:
  explicit BorrowedClock(vexul::Clock& clock) : clock_(clock) {}
  int32_t seconds() override { return clock_.seconds(); }
  int64_t monotonic_ns() override { return clock_.monotonic_ns(); }
  void wait_until_ns(int64_t deadline_ns) override { clock_.wait_until_ns(deadline_ns); }
  void sleep_until_ns(int64_t deadline_ns) override { clock_.sleep_until_ns(deadline_ns); }
  void measure_wakeups() override { clock_.measure_wakeups(); }

 private:
  vexul::Clock& clock_;
};

// A port over another (made from args) that tells a StepTiming of every
// data write and runs `at_first_write` once, before the first.
template <typename Inner>
class TimedPort : public vexul::PortBackend {
 public:
  template <typename... Args>
  TimedPort(StepTiming& timing, std::function<void()> at_first_write, Args&&... args)
      : inner(std::forward<Args>(args)...), timing_(timing), first_(std::move(at_first_write)) {}
  void write_data(uint8_t v) override {
    if (first_) {
      first_();
      first_ = nullptr;
    }
    timing_.data_written(v);
    inner.write_data(v);
  }
  void move_ends() override {
    timing_.move_ended();
    inner.move_ends();
  }
  uint8_t read_status() override { return inner.read_status(); }
  uint8_t read_control() override { return inner.read_control(); }
  void write_control(uint8_t v) override { inner.write_control(v); }
  Inner inner;

 private:
  StepTiming& timing_;
  std::function<void()> first_;
};

}  // namespace bench
