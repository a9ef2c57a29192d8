// The machine time of a table move: the whole steps of the step conversion,
// the drive's ramp, and the move modes of the execution loop.
#include "plan/cost.h"

#include <array>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "job/steps.h"
#include "motion/homing.h"
#include "motion/settings.h"

namespace vexul::plan {
namespace {

// The largest distance between two holes of signed 16-bit coordinates (a
// hole file's are 0 to 32767).
constexpr int32_t kMaxUnits = 65535;

// A move of d units away from home on each axis, d = 0 to kMaxUnits, as the
// controller's step conversion makes it: its whole steps and the dropped
// fraction's share of the re-homing threshold (all of a re-homing where the
// threshold is 0 or below and anything is dropped).
struct AxisMoves {
  std::vector<int64_t> steps;
  std::vector<double> share;
};

std::array<AxisMoves, kTableAxes> moves_by_units(const JobSettings& js) {
  std::array<AxisMoves, kTableAxes> moves;
  for (int32_t d = 0; d <= kMaxUnits; ++d) {
    const PlannedMove m = plan_move(StepState{}, Coordinates{double(d), double(d), 0, 0}, js, false);
    for (int i = 0; i < kTableAxes; ++i) {
      const double threshold = js.rehome_threshold[i], dropped = m.after.axis[i].remainder;
      moves[i].steps.push_back(static_cast<int64_t>(steps_to_make(m.after.axis[i])));
      moves[i].share.push_back(threshold > 0 ? dropped / threshold : dropped > 0 ? 1.0 : 0.0);
    }
  }
  return moves;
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

double homing_ms(const CallTimes& call, double margin, double left) {
  const double fast = left - margin > 0 ? std::ceil(left - margin) : 0;
  return call.ms(static_cast<int64_t>(fast)) + std::max(left - fast, 0.0) * call.ms(1);
}

MoveCost::MoveCost(const JobSettings& js, double A, double AD1, double AD2) : timed_(true), xy_steps_(js.xy_steps) {
  const std::array<AxisMoves, kTableAxes> moves = moves_by_units(js);
  const CallTimes x(speedx, A, AD1), y(speedy, A, AD2);
  tables_ = std::make_shared<const Tables>(Tables{{AxisTiming(moves[kMotorX].steps, x), AxisTiming(moves[kMotorY].steps, y)},
                                                  {moves[kMotorX].share, moves[kMotorY].share},
                                                  {x, y}});
}

MoveCost MoveCost::for_holes(const std::vector<Hole>& holes) const {
  MoveCost c = *this;
  if (!timed_ || holes.empty()) return c;
  const double margins[kTableAxes] = {kMarginX, kMarginY};
  for (int i = 0; i < kTableAxes; ++i) {
    double sum = 0;
    for (const Hole& h : holes) sum += i == kMotorX ? h.x : h.y;
    const int32_t mean = static_cast<int32_t>(std::lround(sum / static_cast<double>(holes.size())));
    const AxisTiming& t = tables_->timing[i];
    const double step_ms = tables_->calls[i].ms(1);
    const double steps = step_ms > 0 ? t.stepwise_ms(mean) / step_ms : 0;  // whole steps out to the mean
    c.rehome_s_[i] = (homing_ms(tables_->calls[i], margins[i], steps) + t.ramped_ms(mean)) / 1000.0;
  }
  return c;
}

// The move mode's drive calls are the only waits of a table move; the
// re-homings its dropped fractions come to, where for_holes set them.
double MoveCost::seconds(int32_t dx, int32_t dy) const {
  const Tables& t = *tables_;
  double ms;
  if (moves_in_one_call(xy_steps_, dx, dy))
    ms = t.timing[kMotorX].ramped_ms(dx) + t.timing[kMotorY].ramped_ms(dy);
  else
    ms = t.timing[kMotorX].stepwise_ms(dx) + t.timing[kMotorY].stepwise_ms(dy);
  return ms / 1000.0 + t.share[kMotorX][dx] * rehome_s_[kMotorX] + t.share[kMotorY][dy] * rehome_s_[kMotorY];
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
