// How far the strobe-to-strobe periods of a 1 ms move stand from 1 ms, on the
// real clock and the simulated machine: the monotonic spin of the drive's
// wait, and a pass-counting delay calibrated against time() for comparison.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "console/delay.h"
#include "motion/drive.h"
#include "motion/settings.h"
#include "platform/platform.h"
#include "sim/machine.h"

namespace {

constexpr int kSteps = 5000;
constexpr int64_t kPeriodNs = 1000000;  // speed 1: one millisecond per step
constexpr uint8_t kSelectBits = 0x70;   // data bits 4-6: a motor takes the pattern

int64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The simulated machine, with a time stamp at every write that selects a
// motor: the moment the machine takes the step.
class StampingPort : public vexul::PortBackend {
 public:
  StampingPort() { stamps.reserve(kSteps + 16); }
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

// One move of kSteps full steps of X at speed 1 with no ramp; prints the
// deviations of the periods from 1 ms in microseconds.
void run_move(const char* name) {
  auto port = std::make_unique<StampingPort>();
  StampingPort& p = *port;
  vexul::install_port(std::move(port));
  vexul::rotate(vexul::kAway, vexul::kMotorX, kSteps, 1, vexul::kFullStep, 0, 1);
  std::vector<double> dev;
  double signed_sum = 0;
  for (size_t k = 1; k < p.stamps.size(); ++k) {
    const double d = static_cast<double>(p.stamps[k] - p.stamps[k - 1] - kPeriodNs) / 1000.0;
    signed_sum += d;
    dev.push_back(std::abs(d));
  }
  std::sort(dev.begin(), dev.end());
  const double median = dev[dev.size() / 2];
  const double p99 = dev[static_cast<size_t>(dev.size() * 0.99)];
  std::printf("%-20s periods %zu  |period - 1 ms|: median %8.3f us  p99 %8.3f us  max %8.3f us;"
              "  mean period - 1 ms %+8.3f us  faults %zu\n",
              name, dev.size(), median, p99, dev.back(), signed_sum / dev.size(), p.machine.faults().size());
}

}  // namespace

int main() {
  vexul::A = 1;
  vexul::AD1 = 1;  // AD of 1: the period never shortens

  vexul::install_clock(vexul::make_real_clock());
  vexul::cycle3 = 1;  // the spin waits t / cycle3 ms whatever cycle3 is
  run_move("monotonic spin");

  const double cycle3 = calibrate_passes(2);
  std::printf("pass-counting calibration: cycle3 = %.3f (%.0f passes per ms)\n", cycle3, cycle3 * 100);
  vexul::install_clock(std::make_unique<PassCountingClock>(cycle3));
  vexul::cycle3 = cycle3;
  run_move("pass-counting loop");

  vexul::uninstall_platform();
  return 0;
}
