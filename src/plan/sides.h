// A board bored from both sides: alignment pins on an axis through the
// middle of the board, and the back side mirrored about that axis, so that
// the board turned over about the pins brings every hole of the back plan
// onto the place of the same hole of the front plan.
#pragma once
#include <string>
#include <vector>

#include "plan/jobs.h"

namespace vexul::plan {

enum class Side { none, front, back };

struct PinOptions {
  double diameter_mm = 0;  // 0: no pins
  bool corners = false;    // four pins at the corners, not two on the axis
  double margin_mm = 5;    // from the outermost holes to a pin's centre, outside the board
};

struct TwoSided {
  Side side = Side::none;
  bool axis = false;      // an axis is set: a side was named or pins asked for
  double axis_x_mm = 0;   // the pin axis, a line of constant X in the drill file's mm
  std::vector<PlanHole> pins;
};

// The axis through the middle of the holes' X extent and the pins about it;
// the pins map onto themselves (or onto each other) when mirrored.
TwoSided plan_sides(const std::vector<Job>& jobs, Side side, const PinOptions& pins);

// The job of the pins, bored first on the front side: the operator sets a
// pin in each through the board into the bed and turns the board about them.
Job pin_job(const TwoSided& sides, double diameter_mm);

const char* side_name(Side side);

}  // namespace vexul::plan
