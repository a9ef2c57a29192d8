// The machine time of a table move: the whole steps of the step conversion,
// the drive's ramp, and the move modes of the execution loop.
#include "plan/cost.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "job/steps.h"
#include "motion/settings.h"

namespace vexul::plan {
namespace {

// The largest distance between two holes of signed 16-bit coordinates (a
// hole file's are 0 to 32767).
constexpr int32_t kMaxUnits = 65535;

// The whole steps of a move of d units away from home on each axis, d = 0
// to kMaxUnits, as the controller's step conversion makes them: the
// fraction dropped, never carried.
std::array<std::vector<int64_t>, kTableAxes> whole_steps_by_units(const JobSettings& js) {
  std::array<std::vector<int64_t>, kTableAxes> steps;
  for (int32_t d = 0; d <= kMaxUnits; ++d) {
    const PlannedMove m = plan_move(StepState{}, Coordinates{double(d), double(d), 0, 0}, js, false);
    for (int i = 0; i < kTableAxes; ++i) steps[i].push_back(static_cast<int64_t>(steps_to_make(m.after.axis[i])));
  }
  return steps;
}

}  // namespace

CallTimes::CallTimes(double speed_ms, double A, double AD) {
  double cycle2 = speed_ms;
  const double dec = cycle2 / A;
  total_.push_back(0.0);
  for (;;) {
    const double wait = cycle2 > 0 ? cycle2 : 0.0;
    total_.push_back(total_.back() + wait);
    last_ = wait;
    if (!(speed_ms / AD < cycle2) || total_.size() > kMostRamp) break;
    cycle2 = cycle2 - dec;
  }
}

double CallTimes::ms(int64_t steps) const {
  const int64_t known = static_cast<int64_t>(total_.size()) - 1;
  if (steps <= known) return total_[static_cast<size_t>(steps)];
  return total_.back() + static_cast<double>(steps - known) * last_;
}

AxisTiming::AxisTiming(const std::vector<int64_t>& whole_steps, const CallTimes& call) {
  for (const int64_t n : whole_steps) {
    ramped_.push_back(call.ms(n));
    stepwise_.push_back(static_cast<double>(n) * call.ms(1));
  }
}

MoveCost::MoveCost(const JobSettings& js, double A, double AD1, double AD2) : timed_(true), xy_steps_(js.xy_steps) {
  const std::array<std::vector<int64_t>, kTableAxes> steps = whole_steps_by_units(js);
  x_ = AxisTiming(steps[kMotorX], CallTimes(speedx, A, AD1));
  y_ = AxisTiming(steps[kMotorY], CallTimes(speedy, A, AD2));
}

// The move mode's drive calls are the only waits of a table move.
double MoveCost::seconds(int32_t dx, int32_t dy) const {
  double ms;
  if (moves_in_one_call(xy_steps_, dx, dy))
    ms = x_.ramped_ms(dx) + y_.ramped_ms(dy);
  else
    ms = x_.stepwise_ms(dx) + y_.stepwise_ms(dy);
  return ms / 1000.0;
}

Outcome read_machine_settings(Disk& disk, const std::string& path, JobSettings& js, MotionSettings& ms) {
  const Outcome read = read_config(disk, path.c_str(), js, ms);
  if (!read.ok()) return Outcome::refusal("cannot be read: " + config_read_reason(read));
  const std::string refused = check_config(js, ms).report();
  if (refused.empty()) return Outcome();
  // The check names the file by its usual name; the caller names this one.
  const std::string usual = "vexul.cfg: ";
  return Outcome::refusal(refused.compare(0, usual.size(), usual) == 0 ? refused.substr(usual.size()) : refused);
}

Outcome MoveCost::from_config_file(Disk& disk, const std::string& path, MoveCost& cost) {
  JobSettings js;
  MotionSettings ms;
  if (Outcome read = read_machine_settings(disk, path, js, ms); !read.ok()) return read;
  cost = MoveCost(js, ms.A, ms.AD1, ms.AD2);
  return Outcome();
}

double order_cost(const std::vector<Hole>& holes, const std::vector<uint32_t>& order, const MoveCost& cost) {
  Hole at{0, 0};
  double total = 0;
  for (uint32_t i : order) {
    total += cost(at, holes[i]);
    at = holes[i];
  }
  return total + cost(at, Hole{0, 0});
}

}  // namespace vexul::plan
