// The PC check's measurement: the drive's step loop and the figures of its
// lateness.
#include "latency/latency.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "console/delay.h"
#include "motion/drive.h"
#include "motion/late_steps.h"
#include "motion/settings.h"
#include "platform/platform.h"
#include "platform/stop.h"

namespace vexul {
namespace {

// Where the ramp of a move of start period speed ms settles, as the drive
// runs it (the step with the period above the limit still shortens).
double ramp_floor_ms(double speed, double ad, double A) {
  double period = speed;
  const double dec = speed / A;
  for (int k = 0; k < 1000000 && speed / ad < period; ++k) period -= dec;
  return period;
}

class NowherePort : public PortBackend {
 public:
  void write_data(uint8_t) override {}
  uint8_t read_status() override { return 0; }
  uint8_t read_control() override { return 0; }
  void write_control(uint8_t) override {}
};

std::vector<int64_t>* g_measured = nullptr;
void keep(int64_t lateness_ns, int64_t) { g_measured->push_back(lateness_ns); }

int64_t at(const std::vector<int64_t>& sorted, double q) {
  return sorted[std::min(sorted.size() - 1, static_cast<size_t>(q * static_cast<double>(sorted.size())))];
}

}  // namespace

double fastest_period_ms(const MotionSettings& ms) {
  // Table moves start at 1 ms and ramp by AD1 (X) and AD2 (Y); the tool's
  // descents and retract ramp by AD1; the probe steps at speedd3 unramped,
  // the tool's homing at 2 ms.
  const double periods[] = {
      ramp_floor_ms(speedx, ms.AD1, ms.A),      ramp_floor_ms(speedy, ms.AD2, ms.A),
      ramp_floor_ms(ms.speedd, ms.AD1, ms.A),   ramp_floor_ms(ms.speedd2, ms.AD1, ms.A),
      ramp_floor_ms(ms.speedd3 / 2, ms.AD1, ms.A), static_cast<double>(ms.speedd3),
      2.0,
  };
  double fastest = periods[0];
  for (double p : periods)
    if (p < fastest) fastest = p;
  return fastest;
}

std::vector<int64_t> run_steps(double period_ms, uint64_t steps) {
  // One call of the drive at speed 1: a first period of 1 ms that shortens
  // to period_ms in one step and stays.
  MotionSettings ms;
  ms.cycle3 = 1;  // delay units of one millisecond
  ms.A = period_ms < 1 ? 1 / (1 - period_ms) : 1;
  // The limit stands a hair above period_ms, so that the rounding of
  // 1 - (1 - period_ms) never lets a second shortening through.
  const double ad = period_ms < 1 ? 1 / (period_ms * (1 + 1e-9)) : 1;
  install_port(std::make_unique<NowherePort>());
  std::vector<int64_t> measured;
  measured.reserve(steps);
  g_measured = &measured;
  observe_steps(keep);
  try {
    rotate(ms, kAway, kMotorX, static_cast<double>(steps), 1, kFullStep, 0, ad);
  } catch (const Stop&) {
    // what was measured until the operator stopped
  }
  observe_steps(nullptr);
  g_measured = nullptr;
  if (!measured.empty()) measured.erase(measured.begin());  // the 1 ms step before the period
  return measured;
}

Lateness summarise(std::vector<int64_t> lateness_ns, double period_ms) {
  Lateness l;
  l.period_ms = period_ms;
  l.steps = lateness_ns.size();
  l.threshold_ns = late_threshold_ns(static_cast<int64_t>(period_ms * 1e6));
  if (lateness_ns.empty()) return l;
  std::sort(lateness_ns.begin(), lateness_ns.end());
  l.median_ns = at(lateness_ns, 0.5);
  l.p99_ns = at(lateness_ns, 0.99);
  l.p999_ns = at(lateness_ns, 0.999);
  l.max_ns = lateness_ns.back();
  l.late = static_cast<size_t>(lateness_ns.end() -
                               std::upper_bound(lateness_ns.begin(), lateness_ns.end(), l.threshold_ns));
  return l;
}

Verdict judge(const Lateness& l) {
  if (l.steps == 0) return Verdict::not_fit;  // nothing measured, nothing shown
  if (l.late == 0) return Verdict::fit;
  return l.p999_ns <= l.threshold_ns ? Verdict::marginal : Verdict::not_fit;
}

const char* verdict_name(Verdict v) {
  switch (v) {
    case Verdict::fit: return "fit";
    case Verdict::marginal: return "marginal";
    case Verdict::not_fit: return "not fit";
  }
  return "";
}

std::string lateness_line(const Lateness& l) {
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "period %.3f ms: %zu steps; lateness median %.1f us, p99 %.1f us, p99.9 %.1f us, "
                "max %.1f us; late (past %.0f us): %zu: %s",
                l.period_ms, l.steps, l.median_ns / 1e3, l.p99_ns / 1e3, l.p999_ns / 1e3,
                l.max_ns / 1e3, l.threshold_ns / 1e3, l.late, verdict_name(judge(l)));
  return buf;
}

}  // namespace vexul
