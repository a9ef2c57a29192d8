// The machine time of a board, worked out from the settings the way the
// controller spends it: the step conversion's bookkeeping hole by hole (so
// the re-homings fall where the machine makes them), the drive's ramps, the
// creeps of the homings at one step a call.
#include "plan/run_time.h"

#include <algorithm>
#include <cmath>

#include "job/alarm.h"
#include "motion/drive.h"
#include "motion/homing.h"
#include "job/steps.h"

namespace vexul::plan {
namespace {

constexpr double kToolCreepMs = 2;  // the tool's homing, one full step a call

double whole(double steps) { return steps > 0 ? std::ceil(steps) : 0; }

}  // namespace

double default_probe_steps(const JobSettings& js) {
  const double descents = 2 * steps_made(js.h_hod) + steps_made(js.h_hodlow);
  return std::max(0.0, kDefaultSensorDepth - descents);
}

double BoardTime::total_s() const {
  double s = start_up_s + tool_changes_s + end_s;
  for (const JobTime& j : jobs) s += j.total_s();
  return s;
}

RunTime::RunTime(const JobSettings& js, const MotionSettings& ms, double probe_steps)
    : js_(js), x_(speedx, ms.A, ms.AD1), y_(speedy, ms.A, ms.AD2) {
  const double probe = whole(probe_steps);
  const double depth = 2 * whole(js.h_hod) + whole(js.h_hodlow) + probe - kRetract;
  plunge_ms_ = CallTimes(ms.speedd, ms.A, ms.AD1).ms(static_cast<int64_t>(whole(js.h_hod))) +
               CallTimes(ms.speedd2, ms.A, ms.AD1).ms(static_cast<int64_t>(whole(js.h_hodlow))) +
               probe * CallTimes(ms.speedd3, ms.A, ms.AD1).ms(1) +
               CallTimes(ms.speedd3 / 2u, ms.A, ms.AD1).ms(static_cast<int64_t>(kRetract)) +
               whole(depth / 2) * kToolCreepMs;
  const double tool_down = whole(std::min(kStartUpToolMove, js.h_hod));
  start_up_tool_ms_ = CallTimes(ms.speedd, ms.A, ms.AD1).ms(static_cast<int64_t>(tool_down)) +
                      tool_down * kToolCreepMs;
}

// X then Y, each in one ramped call; or one call per step, at the start
// period, in turn.
double RunTime::move_ms(double steps_x, double steps_y, bool one_call) const {
  if (one_call) return x_.ms(static_cast<int64_t>(steps_x)) + y_.ms(static_cast<int64_t>(steps_y));
  return steps_x * x_.ms(1) + steps_y * y_.ms(1);
}

double RunTime::homing_s(double left_x, double left_y) const {
  return (homing_ms(x_, kMarginX, left_x) + homing_ms(y_, kMarginY, left_y)) / 1000.0;
}

// At start-up the table stands at home: the tool's few steps down and its
// creep back, the move out, and each axis creeps the whole way back.
double RunTime::start_up_s() const {
  return (start_up_tool_ms_ + x_.ms(static_cast<int64_t>(kStartUpMove)) + y_.ms(static_cast<int64_t>(kStartUpMove)) +
          kStartUpMove * x_.ms(1) + kStartUpMove * y_.ms(1)) /
         1000.0;
}

// Each move as the controller's step conversion plans it: the homings of
// the axes it re-homes first, then its steps in the move mode's calls.
JobTime RunTime::job(const std::vector<Hole>& holes) const {
  StepState book;
  Coordinates c;
  double moves_ms = 0, plunges_ms = 0;
  const auto go_to = [&](double hx, double hy) {
    c.x = hx;
    c.y = hy;
    const PlannedMove m = plan_move(book, c, js_, false);
    if (m.rehome[kMotorX]) moves_ms += homing_ms(x_, kMarginX, m.home_travel[kMotorX]);
    if (m.rehome[kMotorY]) moves_ms += homing_ms(y_, kMarginY, m.home_travel[kMotorY]);
    book = m.after;
    const AxisSteps& x = book.axis[kMotorX];
    const AxisSteps& y = book.axis[kMotorY];
    moves_ms += move_ms(steps_to_make(x), steps_to_make(y), moves_in_one_call(js_.xy_steps, x.offset, y.offset));
    count_made_steps(book);
    c.xold = hx;
    c.yold = hy;
  };
  for (const Hole& h : holes) {
    go_to(h.x, h.y);
    plunges_ms += plunge_ms_;
  }
  // The job file ends in a line feed: the read after the last hole is a line
  // of no coordinates, converted at the last hole's place, which moves only
  // an axis whose re-homing is due (back out to that hole). Then the end pass.
  if (!holes.empty()) go_to(c.xold, c.yold);
  go_to(0, 0);
  JobTime t;
  t.moves_s = moves_ms / 1000.0;
  t.plunges_s = plunges_ms / 1000.0;
  t.left_x = std::max(book.axis[kMotorX].travel, 0.0);
  t.left_y = std::max(book.axis[kMotorY].travel, 0.0);
  return t;
}

BoardTime RunTime::board(const std::vector<std::vector<Hole>>& jobs) const {
  BoardTime b;
  b.start_up_s = start_up_s();
  double left_x = 0, left_y = 0;  // the start-up leaves the table on its switches
  for (const std::vector<Hole>& holes : jobs) {
    b.tool_changes_s += homing_s(left_x, left_y);
    ++b.tool_changes;
    b.jobs.push_back(job(holes));
    left_x = b.jobs.back().left_x;
    left_y = b.jobs.back().left_y;
  }
  b.end_s = homing_s(left_x, left_y);
  return b;
}

}  // namespace vexul::plan
