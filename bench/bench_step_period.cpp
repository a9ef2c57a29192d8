// How far the strobe-to-strobe periods of a 1 ms move stand from 1 ms, and
// the gap at a change of motor in the interleaved step loop with the screen
// drawn, on the real clock and the simulated machine: the drive's wait (sleep
// to a margin, then spin; with and without a real-time priority, and under
// it with the CPU latency request held at 0), the spin it replaced, and a
// pass-counting delay calibrated against time(); each with the CPU it used.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "console/clock_display.h"
#include "console/delay.h"
#include "console/layout.h"
#include "console/screen.h"
#include "motion/drive.h"
#include "motion/settings.h"
#include "pc/pc.h"
#include "platform/realtime.h"
#include "sim/machine.h"
#include "timing_support.h"

namespace {

constexpr int kSteps = 5000;
constexpr int64_t kPeriodNs = 1000000;  // speed 1: one millisecond per step
constexpr uint8_t kSelectBits = bench::StepTiming::kSelectBits;  // a motor takes the pattern

using bench::now_ns;

// The simulated machine, with a time stamp at every write that selects a
// motor: the moment the machine takes the step.
class StampingPort : public vexul::PortBackend {
 public:
  explicit StampingPort(vexul::Clock& clock) : machine(clock) { stamps.reserve(kSteps + 16); }
  void write_data(uint8_t v) override {
    if (v & kSelectBits) stamps.push_back(now_ns());
    machine.write_data(v);
  }
  uint8_t read_status() override { return machine.read_status(); }
  uint8_t read_control() override { return machine.read_control(); }
  void write_control(uint8_t v) override { machine.write_control(v); }

  vexul::sim::Machine machine;
  std::vector<int64_t> stamps;
};

// The wait of the calibration's kind: one addition of 0.01 and one read of
// time() per pass, 100 * cycle3 passes to the millisecond.
class PassCountingClock : public vexul::Clock {
 public:
  explicit PassCountingClock(double cycle3) : cycle3_(cycle3) {}
  int32_t seconds() override { return static_cast<int32_t>(std::time(nullptr)); }
  int64_t monotonic_ns() override { return now_ns(); }
  void wait_until_ns(int64_t deadline_ns) override {
    const int64_t ns = deadline_ns - now_ns();
    const double t = ns / 1e6 * cycle3_;
    double vrem = 0;
    while (t > vrem) {
      vrem = vrem + 0.01;
      (void)std::time(nullptr);
    }
  }

 private:
  double cycle3_;
};

// The calibration loop over `seconds` whole seconds of time(), after waiting
// for the next tick; returns passes per second / 100000.
double calibrate_passes(int seconds) {
  std::time_t tm = std::time(nullptr);
  const std::time_t start = tm + 1;
  while (tm < start) tm = std::time(nullptr);
  double cycle = 0;
  const std::time_t end = tm + seconds;
  while (tm < end) {
    cycle = cycle + 0.01;
    tm = std::time(nullptr);
  }
  return cycle / (1000.0 * seconds);
}

// One move of kSteps full steps of X at speed 1 with no ramp; prints how far
// the periods stand from 1 ms, and the CPU the move used.
void run_move(const char* name, vexul::Clock& clock, const vexul::MotionSettings& ms) {
  StampingPort p(clock);
  vexul::LateSteps late;
  bench::CpuMeter cpu;
  cpu.start();
  vexul::rotate({p, clock, late}, ms, {vexul::kMotorX, vexul::kAway, kSteps, 1, vexul::kFullStep, 1}, 0);
  const double percent = cpu.percent();
  std::vector<double> dev;
  double signed_sum = 0;
  for (size_t k = 1; k < p.stamps.size(); ++k) {
    const double d = static_cast<double>(p.stamps[k] - p.stamps[k - 1] - kPeriodNs) / 1000.0;
    signed_sum += d;
    dev.push_back(std::abs(d));
  }
  std::printf("%s: CPU %.1f %% of one core, mean period - 1 ms %+.3f us, faults %zu\n", name, percent,
              signed_sum / static_cast<double>(dev.size()), p.machine.faults().size());
  bench::print_figures("|period - 1 ms|, one motor", bench::figures(dev));
}

// The table's step loop in interleaved mode: the clock shown before every
// pass, one step of X, one of Y, kSteps passes, the screen of a job standing
// on a terminal pipe read at once or slowly. Prints the gap at each change
// of motor past the deadline of the step before, and the CPU used.
void run_interleaved(const char* name, vexul::Clock& clock, const vexul::MotionSettings& ms, bool slow_terminal) {
  bench::StepTiming timing;
  bench::PipeTerminal term(slow_terminal, "");
  vexul::PcParts parts;
  parts.clock = std::make_unique<bench::BorrowedClock>(clock);
  parts.port = std::make_unique<bench::TimedPort<vexul::sim::Machine>>(timing, nullptr, clock);
  parts.terminal = term.make();
  vexul::Pc pc(std::move(parts));
  pc.late_steps().observer = timing.observer();
  vexul::Screen& screen = pc.screen();
  vexul::screen_setup(screen);
  bench::CpuMeter cpu;
  cpu.start();
  int16_t x = 0, y = 0;
  for (int k = 0; k < kSteps; ++k) {
    vexul::timer(screen, clock, 53, 1);
    screen.gotoxy(2, 9);
    screen.cprintf("steps X=%f Y=%f\r\n", static_cast<double>(k), static_cast<double>(k));
    x = vexul::rotate(pc.motors(), ms, {vexul::kMotorX, vexul::kAway, 1, 1, vexul::kFullStep, 1}, x);
    y = vexul::rotate(pc.motors(), ms, {vexul::kMotorY, vexul::kAway, 1, 1, vexul::kHalfStep, 1}, y);
  }
  const double percent = cpu.percent();
  pc.terminal().restore();
  std::printf("%s: CPU %.1f %% of one core, %zu bytes drawn so far\n", name, percent, term.bytes.load());
  bench::print_figures("gap at a change X <-> Y", bench::figures(timing.motor_change_us));
}

}  // namespace

int main() {
  vexul::MotionSettings ms;
  ms.A = 1;
  ms.AD1 = ms.AD2 = 1;  // AD of 1: the period never shortens
  ms.cycle3 = 1;        // the clock's waits last t / cycle3 ms whatever cycle3 is

  bench::SpinClock spin;
  run_move("monotonic spin", spin, ms);
  run_interleaved("monotonic spin, interleaved, terminal read at once", spin, ms, false);

  const std::unique_ptr<vexul::Clock> real = vexul::make_real_clock();
  run_move("sleep then spin", *real, ms);
  run_interleaved("sleep then spin, interleaved, terminal read at once", *real, ms, false);
  run_interleaved("sleep then spin, interleaved, terminal read slowly", *real, ms, true);

  const double cycle3 = calibrate_passes(2);
  std::printf("pass-counting calibration: cycle3 = %.3f (%.0f passes per ms)\n", cycle3, cycle3 * 100);
  PassCountingClock passes(cycle3);
  ms.cycle3 = cycle3;
  run_move("pass-counting loop", passes, ms);
  ms.cycle3 = 1;

  // The real-time runs last: the thread keeps its priority once taken, and
  // the spin and the pass-counting loop must not run under it. First without
  // the CPU latency request, then with it held at 0.
  const std::unique_ptr<vexul::RealtimeKernel> kernel = vexul::make_system_realtime_kernel();
  const bool locked = kernel->lock_memory();
  const int priority = kernel->take_priority(vexul::Realtime::kMotionPriority);
  real->measure_wakeups();
  std::printf("real-time priority %d, memory %s\n", priority, locked ? "locked" : "not locked");
  run_move("sleep then spin, real-time", *real, ms);
  run_interleaved("sleep then spin, real-time, interleaved, terminal read at once", *real, ms, false);
  run_interleaved("sleep then spin, real-time, interleaved, terminal read slowly", *real, ms, true);

  const std::string refused = kernel->hold_cpu_latency(vexul::Realtime::kCpuLatencyUs);
  if (refused.empty()) {
    real->measure_wakeups();
    std::printf("CPU latency held at %d us\n", vexul::Realtime::kCpuLatencyUs);
    run_move("sleep then spin, real-time, CPU latency 0", *real, ms);
    run_interleaved("sleep then spin, real-time, CPU latency 0, interleaved, terminal read at once", *real, ms, false);
    run_interleaved("sleep then spin, real-time, CPU latency 0, interleaved, terminal read slowly", *real, ms, true);
    kernel->release_cpu_latency();
  } else {
    std::printf("CPU latency not held (%s): no runs with it\n", refused.c_str());
  }

  return 0;
}
