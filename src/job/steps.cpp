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
void plan_rehome(double& offset, double& steps_sum, double& accumulated, double& travel, double to,
                 bool skipped) {
  if (!skipped) travel = 0;
  steps_sum = 0;
  offset = to;
  accumulated = 0;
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
void stop_at_the_switches(StepState& s) {
  if (s.smesh_x < 0 && s.steps_x > s.travel_x) s.steps_x = std::max(s.travel_x, 0.0);
  if (s.smesh_y < 0 && s.steps_y > s.travel_y) s.steps_y = std::max(s.travel_y, 0.0);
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

// The texts of rows 3 to 9 of the status window, each with the place it
// starts at, from the move's bookkeeping.
std::vector<DiagnosticRow> diagnostics(const StepState& s) {
  const Texts& t = kTexts;
  return {
      {2, 3, formatted(t.offset_x.c_str(), s.smesh_x / 1000.0)},
      {2, 4, formatted(t.offset_y.c_str(), s.smesh_y / 1000.0)},
      {2, 5, formatted(t.offset_steps.c_str(), s.steps_x, s.steps_y, s.ostatok_x, s.ostatok_y)},
      {2, 7, formatted(t.accumulated.c_str(), s.nakop_pox, s.nakop_poy)},
      {2, 9, formatted(t.step_sums.c_str(), s.steps_x_sum, s.steps_y_sum)},
  };
}

}  // namespace

double x_units_of_half_steps(const JobSettings& js, double half_steps) {
  return half_steps / kHalfStepsPerStepX / kStepsPerCycleX * js.cof_pox;
}

double y_units_of_half_steps(const JobSettings& js, double half_steps) {
  return half_steps / kStepsPerCycleY * js.cof_poy;
}

void reset_steps(StepState& s, Coordinates& c) {
  c.xold = 0;
  c.yold = 0;
  s.nakop_pox = s.nakop_poy = 0;
  s.steps_x_sum = s.steps_y_sum = 0;
}

// X full steps: 4 per phase cycle of cof_pox units; Y half steps: 8 per
// cycle of cof_poy. The step sums take the signed counts with their
// fractions, so they stay the true distance from the switch.
PlannedMove plan_move(const StepState& before, const Coordinates& c, const JobSettings& js, bool skipped) {
  PlannedMove m;
  StepState& s = m.after;
  s = before;
  s.smesh_x = c.x - c.xold;
  s.smesh_y = c.y - c.yold;
  m.rehome_x = s.nakop_pox > js.pogresh_x;
  m.rehome_y = s.nakop_poy > js.pogresh_y;
  m.home_travel_x = s.travel_x;
  m.home_travel_y = s.travel_y;
  if (m.rehome_x) plan_rehome(s.smesh_x, s.steps_x_sum, s.nakop_pox, s.travel_x, c.x, skipped);
  if (m.rehome_y) plan_rehome(s.smesh_y, s.steps_y_sum, s.nakop_poy, s.travel_y, c.y, skipped);
  s.steps_x = s.smesh_x / js.cof_pox * kStepsPerCycleX;
  s.steps_y = s.smesh_y / js.cof_poy * kStepsPerCycleY;
  s.steps_x_sum += s.steps_x;
  s.steps_y_sum += s.steps_y;
  if (s.smesh_x < 0) s.steps_x *= -1.0;
  if (s.smesh_y < 0) s.steps_y *= -1.0;
  s.ostatok_x = split(s.steps_x, js.cof_pox, kStepsPerCycleX);
  s.ostatok_y = split(s.steps_y, js.cof_poy, kStepsPerCycleY);
  if (!skipped) stop_at_the_switches(s);  // row 5 shows the steps the move makes
  s.nakop_pox += s.ostatok_x;
  s.nakop_poy += s.ostatok_y;
  m.rows = diagnostics(s);
  return m;
}

void convert_hole(Pc& pc, JobState& job, bool skipped) {
  const PlannedMove m = plan_move(job.steps, job.coords, job.settings, skipped);
  if (m.rehome_x && !skipped) job.nom_step_pox = homex(pc.motors(), job.motion, m.home_travel_x, job.nom_step_pox);
  if (m.rehome_y && !skipped) job.nom_step_poy = homey(pc.motors(), job.motion, m.home_travel_y, job.nom_step_poy);
  job.steps = m.after;
  job.coords.xold = job.coords.x;
  job.coords.yold = job.coords.y;
  for (const DiagnosticRow& row : m.rows) {
    pc.screen().gotoxy(row.col, row.row);
    put_rows(pc.screen(), row.text);
  }
}

}  // namespace vexul
