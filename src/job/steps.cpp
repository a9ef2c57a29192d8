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
// without moving the machine. The fast move of the homing takes the axis's
// real travel: the step sum overstates it by the dropped fractions, and a
// fast move of that length could run past the switch.
void rehome_x(Pc& pc, StepState& s, const MotionSettings& ms, double x, bool skipped, int16_t& nom_step_pox) {
  if (!skipped) {
    nom_step_pox = homex(pc.motors(), ms, s.travel_x, nom_step_pox);
    s.travel_x = 0;
  }
  s.steps_x_sum = 0;
  s.smesh_x = x;
  s.nakop_pox = 0;
}

void rehome_y(Pc& pc, StepState& s, const MotionSettings& ms, double y, bool skipped, int16_t& nom_step_poy) {
  if (!skipped) {
    nom_step_poy = homey(pc.motors(), ms, s.travel_y, nom_step_poy);
    s.travel_y = 0;
  }
  s.steps_y_sum = 0;
  s.smesh_y = y;
  s.nakop_poy = 0;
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

// Writes a formatted text whose rows end in "\r\n" (the last one may not),
// blanking each row behind its text, so that a value shorter than the one
// before leaves none of its digits behind.
void put_rows(Screen& screen, const char* format, ...) __attribute__((format(printf, 2, 3)));
void put_rows(Screen& screen, const char* format, ...) {
  char text[2048];  // as cprintf's: two doubles of 300 digits fit
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  char* row = text;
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

// Rows 3 to 9 of the status window, from column 2 (row 6 from column 1).
void show_diagnostics(Screen& screen, const StepState& s) {
  const Texts& t = kTexts;
  screen.gotoxy(2, 3);
  put_rows(screen, t.offset_x.c_str(), s.smesh_x / 1000.0);
  screen.gotoxy(2, 4);
  put_rows(screen, t.offset_y.c_str(), s.smesh_y / 1000.0);
  screen.gotoxy(2, 5);
  put_rows(screen, t.offset_steps.c_str(), s.steps_x, s.steps_y, s.ostatok_x, s.ostatok_y);
  screen.gotoxy(2, 7);
  put_rows(screen, t.accumulated.c_str(), s.nakop_pox, s.nakop_poy);
  screen.gotoxy(2, 9);
  put_rows(screen, t.step_sums.c_str(), s.steps_x_sum, s.steps_y_sum);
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
void convert_hole(Pc& pc, Job& job, bool skipped) {
  StepState& s = job.steps;
  Coordinates& c = job.coords;
  const JobSettings& js = job.settings;
  const MotionSettings& ms = job.motion;
  s.smesh_x = c.x - c.xold;
  s.smesh_y = c.y - c.yold;
  if (s.nakop_pox > js.pogresh_x) rehome_x(pc, s, ms, c.x, skipped, job.nom_step_pox);
  if (s.nakop_poy > js.pogresh_y) rehome_y(pc, s, ms, c.y, skipped, job.nom_step_poy);
  s.steps_x = s.smesh_x / js.cof_pox * kStepsPerCycleX;
  s.steps_y = s.smesh_y / js.cof_poy * kStepsPerCycleY;
  s.steps_x_sum += s.steps_x;
  s.steps_y_sum += s.steps_y;
  c.xold = c.x;
  c.yold = c.y;
  if (s.smesh_x < 0) s.steps_x *= -1.0;
  if (s.smesh_y < 0) s.steps_y *= -1.0;
  s.ostatok_x = split(s.steps_x, js.cof_pox, kStepsPerCycleX);
  s.ostatok_y = split(s.steps_y, js.cof_poy, kStepsPerCycleY);
  if (!skipped) stop_at_the_switches(s);  // row 5 shows the steps the move makes
  s.nakop_pox += s.ostatok_x;
  s.nakop_poy += s.ostatok_y;
  show_diagnostics(pc.screen(), s);
}

}  // namespace vexul
