// Turning a change of the table coordinates into whole X and Y steps, with
// the dropped fractions accounted and an axis re-homed when they add up.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "job/config.h"
#include "job/holes.h"
#include "motion/settings.h"
#include "pc/pc.h"

namespace vexul {

// X's full step is two of the motor's half steps.
constexpr double kHalfStepsPerStepX = 2.0;

// Where the table stands in hole-file units, from its position in half steps
// of each motor from the home switch (as the simulated machine counts them).
double x_units_of_half_steps(const JobSettings& js, double half_steps);
double y_units_of_half_steps(const JobSettings& js, double half_steps);

// One table axis's part of the move's bookkeeping (X in full steps, Y in
// half steps).
struct AxisSteps {
  double offset = 0;       // smesh: the move, hole-file units (signed)
  double steps = 0;        // the whole step count, not negative
  double remainder = 0;    // ostatok: the dropped fraction, thousands of hole-file units
  double accumulated = 0;  // nakop: the remainders since the last homing
  double steps_sum = 0;    // the signed step sum since the last homing, fractions in
  // Whole steps the table really moved since the axis was last homed,
  // signed, away from home positive: the axis's true distance from its
  // switch, which the sum overstates by the dropped fractions (and, while
  // holes are skipped, by every skipped move). The homings take it.
  double travel = 0;
};

struct StepState {
  std::array<AxisSteps, kTableAxes> axis;
};

// The reset at the first hole to bore of a resumed job: xold, yold, the
// accumulated errors and the step sums become 0.
void reset_steps(StepState& s, Coordinates& c);

// One text of the status window's rows 3 to 9, at window column col, row
// row; its rows end in "\r\n".
struct DiagnosticRow {
  int col, row;
  std::string text;
};

// A move computed apart from its stepping: the bookkeeping once the move is
// made (the whole steps of each axis, the dropped remainders, the sums), the
// axes to re-home first and the travel each of those homings drives back.
// Nothing of the port, the clock or the screen: vexul-plan's time model and
// tour cost take the machine's moves from it.
struct PlannedMove {
  StepState after;
  std::array<bool, kTableAxes> rehome{};
  std::array<double, kTableAxes> home_travel{};
};

// The move to the hole in c.x, c.y from c.xold, c.yold. An axis whose
// accumulated error is above its threshold re-homes: the move starts from
// its switch, its error and step sum start over, and (not for a skipped
// hole) its travel too. A move towards home is cut at the axis's travel (not
// for a skipped hole), and row 5 shows the count after the cut.
PlannedMove plan_move(const StepState& before, const Coordinates& c, const JobSettings& js, bool skipped);

// The texts of rows 3 to 9 that show a planned move's bookkeeping.
std::vector<DiagnosticRow> diagnostic_rows(const StepState& s, const Texts& texts);

// The whole steps the step loop still makes on an axis (none on an axis
// that does not move), and a planned move's travel once those are made.
double steps_to_make(const AxisSteps& a);
void count_made_steps(StepState& s);

// The move mode: true when the step loop makes the move in one pass, each
// axis in one ramped drive call (xy_steps 0, or 1 with one axis standing
// still); false when it makes one drive call per step, the axes in turn.
bool moves_in_one_call(uint16_t xy_steps, double offset_x, double offset_y);

struct JobState;

// The job's hole in coords.x, coords.y (from coords.xold, coords.yold,
// which become the hole) planned by plan_move, then made ready: the axes it
// re-homes homed (not for a skipped hole), with the ramp of the job's motion
// settings, the homing's phase index back into the job's index of its
// motor, and the diagnostic rows 3 to 9 written.
void convert_hole(Pc& pc, JobState& job, bool skipped);

}  // namespace vexul
