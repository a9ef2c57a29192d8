// Placing the board in the machine's coordinates: hole-file units counted
// from the home corner, magnitudes 0 to 32767.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "plan/jobs.h"
#include "plan/step_grid.h"
#include "platform/outcome.h"

namespace vexul::plan {

constexpr int kMaxCoordinate = 32767;  // the hole table holds signed 16-bit values

struct PlacementOptions {
  double unit_mm = 0.01;   // one hole-file unit
  double margin_mm = 1.0;  // from 0 to the smallest X and Y of the board
  bool keep_origin = false;  // --origin file: the file's own coordinates
  bool mirror_x = false, mirror_y = false;
  // A board bored from both sides: the pin axis, a line of constant X in the
  // drill file's mm, stands a whole number of units from X 0, and the back
  // side is the front mirrored about it.
  std::optional<double> axis_x_mm;
  bool back = false;
  // Of several drill files, their names, so a message names the file of a line.
  std::vector<std::string> sources;
  // The places of the table's whole steps, which every hole goes to the
  // nearest of; the pin axis stands on one.
  StepGrid grid = no_grid();
};

// A hole written as (hx, hy) stands at (x0 + x_mm_per_unit * hx,
// y0 + y_mm_per_unit * hy) in the drill file's coordinates; the factors are
// negative on a mirrored axis.
// Each coordinate then goes to the nearest place of the grid; on a board
// bored from both sides, X is taken from the pin axis (at axis_mm, X
// axis_units) so that both sides go the same way, one halfway between two
// places away from the axis.
struct Placement {
  double x0 = 0, x_mm_per_unit = 0.01;
  double y0 = 0, y_mm_per_unit = 0.01;
  StepGrid grid = no_grid();
  std::optional<double> axis_mm;
  double axis_units = 0;
};

struct MachinePoint {
  int x = 0, y = 0;  // hole-file units
};

// The one placement of every job of a drill file, and of `also` (pins that
// one side bores and the other does not, so both sides place alike). A
// refusal with the reason when a hole would fall outside 0 to 32767 units.
Outcome place(const std::vector<Job>& jobs, const PlacementOptions& options, Placement& placement,
              const std::vector<PlanHole>& also = {});

MachinePoint to_machine(const Placement& placement, const PlanHole& hole);

// Of an axis whose grid is not exact, the places nearest a whole step or the
// CAD places, whichever the step conversion drops less of over the jobs,
// each in row order. Returns the axes whose CAD places were kept.
std::vector<int> keep_least_dropping(const std::vector<Job>& jobs, const JobSettings& js, Placement& placement);

// The furthest any hole of the jobs and of `also` stands from its CAD place
// along X and along Y once placed, in mm.
struct Moved {
  double x_mm = 0, y_mm = 0;
};
Moved most_moved(const std::vector<Job>& jobs, const Placement& placement, const std::vector<PlanHole>& also = {});

}  // namespace vexul::plan
