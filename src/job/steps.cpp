// Coordinate-to-step conversion of one hole: offsets, the re-homing on
// accumulated error, whole steps and dropped remainders, and their display.
#include "job/steps.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "console/screen.h"
#include "job/holes.h"
#include "job/texts.h"
#include "job/state.h"
#include "motion/homing.h"

namespace vexul {
namespace {

// The axis is put back on its switch, so the move starts from coordinate 0
// and its error and step sum start over. A skipped hole clears the same state
// without moving the machine: its travel stays. The fast move of the homing
// takes the axis's real travel: the step sum overstates it by the dropped
// fractions, and a fast move of that length could run past the switch.
void plan_rehome(AxisSteps& a, double to, bool skipped) {
  if (!skipped) a.travel = 0;
  a.steps_sum = 0;
  a.offset = to;
  a.accumulated = 0;
}

// steps holds a count not below 0 on entry (for positive coefficients) and
// its whole part on return. The fraction goes back into hole-file units per
// step, then to thousands of them; it is never carried into a later move.
double split(double& steps, double cof, double steps_per_cycle) {
  double whole;
  const double fraction = std::modf(steps, &whole);
  steps = whole;
  return fraction * cof / steps_per_cycle / 1000.0;
}

// A move towards home is never longer than the axis's travel: the hole
// coordinates are not below 0, but the table falls short of its nominal
// place by the dropped fractions, so the whole count back to a place near 0
// (the end pass above all) can be more than the table has to go.
void stop_at_the_switch(AxisSteps& a) {
  if (a.offset < 0 && a.steps > a.travel) a.steps = std::max(a.travel, 0.0);
}

// What plan_move reads of each table axis: the hole's coordinate and the one
// before, the travel of a cycle, its steps and the re-homing threshold.
struct TableAxisSettings {
  double to, from;
  double cof, steps_per_cycle, threshold;
};

std::array<TableAxisSettings, kTableAxes> table_axes(const Coordinates& c, const JobSettings& js) {
  return {{{c.x, c.xold, js.cycle_travel[kMotorX], kStepsPerCycleX, js.rehome_threshold[kMotorX]},
           {c.y, c.yold, js.cycle_travel[kMotorY], kStepsPerCycleY, js.rehome_threshold[kMotorY]}}};
}

// The text of a format and its values, as cprintf would write it.
std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char* format, ...) {
  char text[2048];  // as cprintf's: two doubles of 300 digits fit
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// Writes a text whose rows end in "\r\n" (the last one may not), blanking
// each row behind its text, so that a value shorter than the one before
// leaves none of its digits behind.
void put_rows(Screen& screen, std::string text) {
  char* row = text.data();
  for (bool first = true; first || *row != '\0'; first = false) {
    char* end = std::strstr(row, "\r\n");
    if (end != nullptr) *end = '\0';
    screen.cputs(row);
    screen.clreol();
    if (end == nullptr) return;
    screen.cputs("\r\n");
    row = end + 2;
  }
}

}  // namespace

// Each row with the place it starts at in the status window.
std::vector<DiagnosticRow> diagnostic_rows(const StepState& s, const Texts& t) {
  const AxisSteps& x = s.axis[kMotorX];
  const AxisSteps& y = s.axis[kMotorY];
  return {
      {2, 3, formatted(t.offset_x.c_str(), x.offset / 1000.0)},
      {2, 4, formatted(t.offset_y.c_str(), y.offset / 1000.0)},
      {2, 5, formatted(t.offset_steps.c_str(), x.steps, y.steps, x.remainder, y.remainder)},
      {2, 7, formatted(t.accumulated.c_str(), x.accumulated, y.accumulated)},
      {2, 9, formatted(t.step_sums.c_str(), x.steps_sum, y.steps_sum)},
  };
}

double steps_to_make(const AxisSteps& a) { return a.offset != 0 && a.steps > 0 ? a.steps : 0; }

void count_made_steps(StepState& s) {
  for (AxisSteps& a : s.axis) a.travel += a.offset > 0 ? steps_to_make(a) : -steps_to_make(a);
}

bool moves_in_one_call(uint16_t xy_steps, double offset_x, double offset_y) {
  return xy_steps == 0 || (xy_steps == 1 && (offset_x == 0 || offset_y == 0));
}

double x_units_of_half_steps(const JobSettings& js, double half_steps) {
  return half_steps / kHalfStepsPerStepX / kStepsPerCycleX * js.cycle_travel[kMotorX];
}

double y_units_of_half_steps(const JobSettings& js, double half_steps) {
  return half_steps / kStepsPerCycleY * js.cycle_travel[kMotorY];
}

void reset_steps(StepState& s, Coordinates& c) {
  c.xold = 0;
  c.yold = 0;
  for (AxisSteps& a : s.axis) {
    a.accumulated = 0;
    a.steps_sum = 0;
  }
}

// X full steps: 4 per phase cycle of cof_pox units; Y half steps: 8 per
// cycle of cof_poy. The step sums take the signed counts with their
// fractions, so they stay the true distance from the switch.
PlannedMove plan_move(const StepState& before, const Coordinates& c, const JobSettings& js, bool skipped) {
  PlannedMove m;
  m.after = before;
  const std::array<TableAxisSettings, kTableAxes> settings = table_axes(c, js);
  for (int i = 0; i < kTableAxes; ++i) {
    AxisSteps& a = m.after.axis[i];
    const TableAxisSettings& t = settings[i];
    a.offset = t.to - t.from;
    m.rehome[i] = a.accumulated > t.threshold;
    m.home_travel[i] = a.travel;
    if (m.rehome[i]) plan_rehome(a, t.to, skipped);
    a.steps = a.offset / t.cof * t.steps_per_cycle;
    a.steps_sum += a.steps;
    if (a.offset < 0) a.steps *= -1.0;
    a.remainder = split(a.steps, t.cof, t.steps_per_cycle);
    if (!skipped) stop_at_the_switch(a);  // row 5 shows the steps the move makes
    a.accumulated += a.remainder;
  }
  return m;
}

void convert_hole(Pc& pc, JobState& job, bool skipped) {
  const PlannedMove m = plan_move(job.steps, job.coords, job.settings, skipped);
  if (m.rehome[kMotorX] && !skipped)
    job.index[kMotorX] = homex(pc.motors(), job.motion, m.home_travel[kMotorX], job.index[kMotorX]);
  if (m.rehome[kMotorY] && !skipped)
    job.index[kMotorY] = homey(pc.motors(), job.motion, m.home_travel[kMotorY], job.index[kMotorY]);
  job.steps = m.after;
  job.coords.xold = job.coords.x;
  job.coords.yold = job.coords.y;
  for (const DiagnosticRow& row : diagnostic_rows(m.after, pc.texts())) {
    pc.screen().gotoxy(row.col, row.row);
    put_rows(pc.screen(), row.text);
  }
}

}  // namespace vexul
