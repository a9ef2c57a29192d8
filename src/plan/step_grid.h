// Where the table's whole steps fall in hole-file units: the places vexul-plan
// puts the holes on, so that the step conversion drops no fraction of a step
// and the table never re-homes in the middle of a job.
#pragma once
#include <array>
#include <string>
#include <vector>

#include "job/config.h"
#include "job/holes.h"

namespace vexul::plan {

// The places of one table axis: every `pitch` hole-file units from home.
struct AxisGrid {
  double pitch = 1;  // hole-file units; 1: every whole unit, as the holes were placed
  // Every move between two places is a whole number of steps, as the
  // controller's step conversion computes it: nothing dropped, ever.
  bool exact = true;
  double step_units = 1;  // one step of the axis (X full, Y half), hole-file units
  bool set = false;       // from the machine's settings; unset, the holes go where they always went
};

using StepGrid = std::array<AxisGrid, kTableAxes>;

// Of each axis, the fewest whole hole-file units that make a whole number
// of steps, where that is at most two steps (or one unit): a hole then
// moves at most half of it from its CAD place. Where the settings leave no
// such grid, the pitch is one step of the axis (places at the unit nearest
// a whole step, exact false): the caller chooses between those and the
// CAD places by what each drops.
StepGrid step_grid(const JobSettings& js);

// What the step conversion drops along axis over every job, each bored in
// the given order from home and back: thousands of hole-file units.
double dropped_remainders(const std::vector<std::vector<Hole>>& jobs, const JobSettings& js, int axis);

// The grid that keeps every hole where it was placed.
StepGrid no_grid();

// The furthest a hole moves along an axis to the grid, in hole-file units:
// half the pitch, or half a unit where the places are the CAD places.
double most_moved_units(const AxisGrid& g);

// "X: a full step is 5.075 hole-file units ..." where an axis has no exact
// grid, for standard error; "" where both have one.
std::string inexact_grid_text(const StepGrid& grid);

}  // namespace vexul::plan
