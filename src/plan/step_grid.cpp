// The step grid of the table, tried against the controller's own step
// conversion rather than worked out beside it.
#include "plan/step_grid.h"

#include <cmath>
#include <cstdio>

#include "job/steps.h"

namespace vexul::plan {
namespace {

constexpr int kMostCoordinate = 32767;  // a hole file's coordinates are 0 to this
constexpr double kGridSteps = 2;        // the coarsest exact grid taken, in steps

// Whether a move of d units along axis drops nothing in the step conversion.
bool whole_move(const JobSettings& js, int axis, double d) {
  Coordinates c;
  (axis == kMotorX ? c.x : c.y) = d;
  const PlannedMove m = plan_move(StepState{}, c, js, false);
  return m.after.axis[axis].remainder == 0;
}

// Every move between two places pitch apart, up to the largest coordinate,
// is whole: the division of the conversion is exact all the way, not only
// for the first place.
bool exact_pitch(const JobSettings& js, int axis, int pitch) {
  for (int d = pitch; d <= kMostCoordinate; d += pitch)
    if (!whole_move(js, axis, d)) return false;
  return true;
}

AxisGrid axis_grid(const JobSettings& js, int axis) {
  AxisGrid g;
  g.set = true;
  const double per_cycle = axis == kMotorX ? kStepsPerCycleX : kStepsPerCycleY;
  g.step_units = js.cycle_travel[axis] / per_cycle;
  const int coarsest = static_cast<int>(std::floor(std::max(kGridSteps * g.step_units, 1.0) + 1e-9));
  for (int pitch = 1; pitch <= coarsest; ++pitch) {
    const double steps = pitch / g.step_units;
    if (std::abs(steps - std::round(steps)) > 1e-9 || !exact_pitch(js, axis, pitch)) continue;
    g.pitch = pitch;
    return g;
  }
  g.pitch = g.step_units;
  g.exact = false;
  return g;
}

}  // namespace

StepGrid step_grid(const JobSettings& js) { return {axis_grid(js, kMotorX), axis_grid(js, kMotorY)}; }

StepGrid no_grid() { return {}; }

double dropped_remainders(const std::vector<std::vector<Hole>>& jobs, const JobSettings& js, int axis) {
  double dropped = 0;
  for (const std::vector<Hole>& holes : jobs) {
    StepState s;
    Coordinates c;
    const auto go_to = [&](double x, double y) {
      c.x = x;
      c.y = y;
      s = plan_move(s, c, js, false).after;
      dropped += s.axis[axis].remainder;
      c.xold = x;
      c.yold = y;
    };
    for (const Hole& h : holes) go_to(h.x, h.y);
    go_to(0, 0);
  }
  return dropped;
}

double most_moved_units(const AxisGrid& g) { return g.exact ? g.pitch / 2 : g.pitch / 2 + 0.5; }

std::string inexact_grid_text(const StepGrid& grid) {
  std::string text;
  for (int axis = 0; axis < kTableAxes; ++axis) {
    const AxisGrid& g = grid[axis];
    if (g.exact) continue;
    char line[200];
    std::snprintf(line, sizeof line,
                  "%s%s: %s is %g hole-file units, and no whole number of units within two of them is a whole "
                  "number of steps",
                  text.empty() ? "" : "; ", axis == kMotorX ? "X" : "Y",
                  axis == kMotorX ? "a full step" : "a half step", g.step_units);
    text += line;
  }
  return text;
}

}  // namespace vexul::plan
