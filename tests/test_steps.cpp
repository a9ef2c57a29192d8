// The coordinate-to-step conversion against a recording port and the screen
// model: whole steps and remainders, the re-homing, and the diagnostic rows.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "console/layout.h"
#include "fakes.h"
#include "job/holes.h"
#include "job/state.h"
#include "job/steps.h"
#include "motion/homing.h"
#include "motion/wiring.h"
#include "motion/settings.h"
#include "platform/cp866.h"

namespace vexul::test {
namespace {

constexpr double kTol = 1e-9;
constexpr uint8_t kBothHome = 0x30;  // X and Y on their switches, tool below its top
constexpr uint8_t kSelectMask = 0x70, kSelectX = 0x20, kSelectY = 0x10;

class StepsTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    ms.A = 10;
    ms.AD1 = ms.AD2 = 4;
    js.cycle_travel[kMotorX] = js.cycle_travel[kMotorY] = 20;  // one X step 5 units, one Y half step 2.5 units
    js.rehome_threshold[kMotorX] = js.rehome_threshold[kMotorY] = 0.004;
    status_window(screen());
  }
  // The conversion of the job these fields stand for.
  void convert(bool skipped) {
    JobState& job = *job_;
    job.steps = s;
    job.coords = xy;
    job.settings = js;
    job.motion = ms;
    job.index[kMotorX] = nom_step_pox;
    job.index[kMotorY] = nom_step_poy;
    convert_hole(pc(), job, skipped);
    s = job.steps;
    xy = job.coords;
    nom_step_pox = job.index[kMotorX];
    nom_step_poy = job.index[kMotorY];
  }
  void hole(double hx, double hy, bool skipped = false) {
    xy.x = hx;
    xy.y = hy;
    convert(skipped);
  }
  // Steps the port saw per motor: each step selects its motor once.
  int steps_of(uint8_t select) const {
    int n = 0;
    for (uint8_t v : port->data()) n += (v & kSelectMask) == select;
    return n;
  }
  // The status window's row, from window column col, as code page 866.
  std::string status_row(int row, int col, size_t length) {
    std::string out;
    const Cell* cells = screen().image().cells[row - 1];
    for (size_t i = 0; i < length; ++i) out += static_cast<char>(cells[19 + col - 1 + i].ch);
    return out;
  }
  void expect_row(int row, int col, const std::string& utf8) {
    const std::string want = to_cp866(utf8);
    EXPECT_EQ(status_row(row, col, want.size()), want) << "row " << row;
  }

  std::unique_ptr<JobState> job_ = std::make_unique<JobState>();
  JobSettings js;
  Coordinates xy;
  StepState s;
  int16_t nom_step_pox = 0, nom_step_poy = 0;
};

struct AxisRow {
  double smesh, steps, ostatok, nakop, sum;
};

void expect_x(const StepState& s, const AxisRow& w) {
  EXPECT_NEAR(s.axis[kMotorX].offset, w.smesh, kTol);
  EXPECT_EQ(s.axis[kMotorX].steps, w.steps);
  EXPECT_NEAR(s.axis[kMotorX].remainder, w.ostatok, kTol);
  EXPECT_NEAR(s.axis[kMotorX].accumulated, w.nakop, kTol);
  EXPECT_NEAR(s.axis[kMotorX].steps_sum, w.sum, kTol);
}

void expect_y(const StepState& s, const AxisRow& w) {
  EXPECT_NEAR(s.axis[kMotorY].offset, w.smesh, kTol);
  EXPECT_EQ(s.axis[kMotorY].steps, w.steps);
  EXPECT_NEAR(s.axis[kMotorY].remainder, w.ostatok, kTol);
  EXPECT_NEAR(s.axis[kMotorY].accumulated, w.nakop, kTol);
  EXPECT_NEAR(s.axis[kMotorY].steps_sum, w.sum, kTol);
}

// A move from the state before it: the bookkeeping of both axes as the step
// loop left it (the travel is the whole steps the table moved since the
// axis was homed).
struct Before {
  double nakop_pox, nakop_poy, sum_x, sum_y, travel_x, travel_y;
  StepState state() const {
    StepState st;
    st.axis[kMotorX].accumulated = nakop_pox;
    st.axis[kMotorY].accumulated = nakop_poy;
    st.axis[kMotorX].steps_sum = sum_x;
    st.axis[kMotorY].steps_sum = sum_y;
    st.axis[kMotorX].travel = travel_x;
    st.axis[kMotorY].travel = travel_y;
    return st;
  }
};

// One move of the pure table: the settings, the state before, the hole and
// what plan_move makes of them. home_travel is the travel a homing of the
// axis drives back; after_travel what the move leaves of it before the step
// loop adds the move's steps.
struct MoveCase {
  std::string name;
  double cof_pox, pogresh_x, pogresh_y;
  Before before;
  Coordinates c;  // x, y, xold, yold
  bool skipped;
  AxisRow want_x, want_y;
  bool rehome_x, rehome_y;
  double home_travel_x, home_travel_y, after_travel_x, after_travel_y;
};

// cof 20 (an X step 5 units, a Y half step 2.5) and thresholds 0.004 unless
// a case says otherwise.
const std::vector<MoveCase>& move_cases() {
  static const std::vector<MoveCase> cases = {
      // Three holes from (0, 0): X's error reaches 0.005 at hole 2, so X is
      // homed before hole 3 and moves from the switch.
      {"worked example, hole 1: out from 0 with fractions", 20, 0.004, 0.004, {0, 0, 0, 0, 0, 0},
       {1012, 507, 0, 0}, false, {1012, 202, 0.002, 0.002, 202.4}, {507, 202, 0.002, 0.002, 202.8}, false, false,
       0, 0, 0, 0},
      {"worked example, hole 2: no re-homing yet", 20, 0.004, 0.004, {0.002, 0.002, 202.4, 202.8, 202, 202},
       {1030, 520, 1012, 507}, false, {18, 3, 0.003, 0.005, 206.0}, {13, 5, 0.0005, 0.0025, 208.0}, false, false,
       202, 202, 202, 202},
      {"worked example, hole 3: X re-homes and moves from its switch", 20, 0.004, 0.004,
       {0.005, 0.0025, 206.0, 208.0, 205, 207}, {1041, 497, 1030, 520}, false, {1041, 208, 0.001, 0.001, 208.2},
       {-23, 9, 0.0005, 0.003, 198.8}, true, false, 205, 207, 0, 207},
      {"no offset: no move, error unchanged", 20, 0.004, 0.004, {0.001, 0.002, 20, 16, 20, 16}, {100, 40, 100, 40},
       false, {0, 0, 0, 0.001, 20}, {0, 0, 0, 0.002, 16}, false, false, 20, 16, 20, 16},
      {"whole number of steps: no remainder", 20, 0.004, 0.004, {0, 0, 0, 0, 0, 0}, {100, 50, 0, 0}, false,
       {100, 20, 0, 0, 20}, {50, 20, 0, 0, 20}, false, false, 0, 0, 0, 0},
      // 33 / 1.1 * 4 is 119.99999999999999: nearly a whole step is dropped.
      {"count just below a whole number loses nearly one step", 1.1, 0.004, 0.004, {0, 0, 0, 0, 0, 0},
       {33, 0, 0, 0}, false, {33, 119, 0.000275, 0.000275, 120}, {0, 0, 0, 0, 0}, false, false, 0, 0, 0, 0},
      {"offset below one step: all of it is remainder", 20, 0.004, 0.004, {0, 0, 2, 8, 2, 8}, {13, 12, 10, 10},
       false, {3, 0, 0.003, 0.003, 2.6}, {2, 0, 0.002, 0.002, 8.8}, false, false, 2, 8, 2, 8},
      {"negative offset: absolute count, positive remainder, sum down", 20, 0.004, 0.004,
       {0, 0.001, 30, 50, 30, 50}, {48, 77, 100, 100}, false, {-52, 10, 0.002, 0.002, 19.6},
       {-23, 9, 0.0005, 0.0015, 40.8}, false, false, 30, 50, 30, 50},
      {"error equal to the threshold: no re-homing", 20, 0.004, 0.003, {0.004, 0.003, 503, 1002, 503, 1002},
       {110, 105, 100, 100}, false, {10, 2, 0, 0.004, 505}, {5, 2, 0, 0.003, 1004}, false, false, 503, 1002, 503,
       1002},
      {"re-homing due at coordinate 0: homed, no move", 20, 0.004, 0.004, {0.005, 0.001, 503, 24, 503, 24},
       {0, 0, 100, 60}, false, {0, 0, 0, 0, 0}, {-60, 24, 0, 0.001, 0}, true, false, 503, 24, 0, 24},
      {"Y alone over: only Y homed, X goes on", 20, 0.004, 0.004, {0.001, 0.0041, 20, 1002, 20, 1002},
       {112, 61, 100, 60}, false, {12, 2, 0.002, 0.003, 22.4}, {61, 24, 0.001, 0.001, 24.4}, false, true, 20, 1002,
       20, 0},
      {"threshold below 0: homed even with no error", 20, -1, 0.004, {0, 0, 503, 24, 503, 24}, {100, 60, 100, 60},
       false, {100, 20, 0, 0, 20}, {0, 0, 0, 0, 24}, true, false, 503, 24, 0, 24},
      {"re-homing due at a skipped hole: state cleared, travel kept", 20, 0.004, 0.004,
       {0.005, 0.006, 503, 1002, 503, 1002}, {13, 61, 100, 60}, true, {13, 2, 0.003, 0.003, 2.6},
       {61, 24, 0.001, 0.001, 24.4}, true, true, 503, 1002, 503, 1002},
      {"X re-homes from afar: the move starts from its switch", 20, 0.004, 0.004, {0.005, 0, 301.2, 0, 300, 0},
       {1000, 0, 1500, 0}, false, {1000, 200, 0, 0, 200}, {0, 0, 0, 0, 0}, true, false, 300, 0, 0, 0},
      {"a skipped hole re-homes the bookkeeping and keeps the travel", 20, 0.004, 0.004,
       {0.005, 0, 301.2, 0, 300, 0}, {1000, 0, 1500, 0}, true, {1000, 200, 0, 0, 200}, {0, 0, 0, 0, 0}, true,
       false, 300, 0, 300, 0},
      // The table stands 3 steps from the switch, not the 20 the count says.
      {"a move home is cut at the travel", 20, 0.004, 0.004, {0, 0, 0, 0, 3, 0}, {0, 0, 100, 0}, false,
       {-100, 3, 0, 0, -20}, {0, 0, 0, 0, 0}, false, false, 3, 0, 3, 0},
      {"a skipped move home keeps its count", 20, 0.004, 0.004, {0, 0, 0, 0, 3, 0}, {0, 0, 100, 0}, true,
       {-100, 20, 0, 0, -20}, {0, 0, 0, 0, 0}, false, false, 3, 0, 3, 0},
  };
  return cases;
}

void expect_axis(const AxisSteps& a, const AxisRow& w) {
  EXPECT_NEAR(a.offset, w.smesh, kTol);
  EXPECT_EQ(a.steps, w.steps);
  EXPECT_NEAR(a.remainder, w.ostatok, kTol);
  EXPECT_NEAR(a.accumulated, w.nakop, kTol);
  EXPECT_NEAR(a.steps_sum, w.sum, kTol);
}

// The move alone, computed with no port, clock or screen: from the state
// before it and the hole, the whole steps, the remainders, the re-homings
// and the bookkeeping after it.
TEST(PlanMove, EachMoveAsATable) {
  for (const MoveCase& k : move_cases()) {
    SCOPED_TRACE(k.name);
    JobSettings js;
    js.cycle_travel = {k.cof_pox, 20};
    js.rehome_threshold = {k.pogresh_x, k.pogresh_y};
    const PlannedMove m = plan_move(k.before.state(), k.c, js, k.skipped);
    expect_axis(m.after.axis[kMotorX], k.want_x);
    expect_axis(m.after.axis[kMotorY], k.want_y);
    EXPECT_EQ(m.rehome[kMotorX], k.rehome_x);
    EXPECT_EQ(m.rehome[kMotorY], k.rehome_y);
    EXPECT_EQ(m.home_travel[kMotorX], k.home_travel_x);
    EXPECT_EQ(m.home_travel[kMotorY], k.home_travel_y);
    EXPECT_EQ(m.after.axis[kMotorX].travel, k.after_travel_x) << "the step loop adds the move's steps to it";
    EXPECT_EQ(m.after.axis[kMotorY].travel, k.after_travel_y) << "the step loop adds the move's steps to it";
    const std::vector<DiagnosticRow> shown = diagnostic_rows(m.after, kRussianTexts);
    ASSERT_EQ(shown.size(), 5u);
    const int rows[] = {3, 4, 5, 7, 9};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(shown[i].row, rows[i]);
  }
}

// The same moves made ready on the machine: an axis the plan re-homes is
// homed with the fast move of its travel less its margin (travels of 503 and
// 1002 give fast moves of 3 and 2 steps, both switches read home),
// nothing moves for a skipped hole, and the hole becomes where the table
// stands.
TEST_F(StepsTest, EachPlannedReHomingIsDrivenAndNothingElse) {
  for (const MoveCase& k : move_cases()) {
    SCOPED_TRACE(k.name);
    port->ops.clear();
    port->status = kBothHome;
    js.cycle_travel[kMotorX] = k.cof_pox;
    js.rehome_threshold = {k.pogresh_x, k.pogresh_y};
    s = k.before.state();
    xy = k.c;
    convert(k.skipped);
    expect_x(s, k.want_x);
    expect_y(s, k.want_y);
    EXPECT_EQ(xy.xold, k.c.x);
    EXPECT_EQ(xy.yold, k.c.y);
    const auto fast = [&](bool rehome, double travel, double margin) {
      return rehome && !k.skipped ? std::max(0.0, travel - margin) : 0.0;
    };
    EXPECT_EQ(steps_of(kSelectX), fast(k.rehome_x, k.home_travel_x, kMarginX));
    EXPECT_EQ(steps_of(kSelectY), fast(k.rehome_y, k.home_travel_y, kMarginY));
    if (k.skipped || !(k.rehome_x || k.rehome_y)) {
      EXPECT_TRUE(port->ops.empty());
    }
  }
}

// Hole 3 of the worked example on the machine: 205 steps are below the
// margin of 500, so there is no fast move, one look at the switch, and the
// motor keeps its phase; the rows show the move.
TEST_F(StepsTest, WorkedExampleHole3OnTheMachine) {
  port->status_fn = [](size_t) { return static_cast<uint8_t>(0xB0); };  // the X switch answers
  const MoveCase& k = move_cases()[2];
  ASSERT_TRUE(k.rehome_x);
  s = k.before.state();
  xy = k.c;
  nom_step_pox = 3;
  nom_step_poy = 5;
  convert(false);
  ASSERT_EQ(port->ops.size(), 1u);
  EXPECT_EQ(port->ops[0].kind, 'S');
  EXPECT_EQ(nom_step_pox, 3);
  EXPECT_EQ(nom_step_poy, 5);
  EXPECT_EQ(xy.xold, 1041);
  EXPECT_EQ(xy.yold, 497);
  expect_row(3, 2, "Смещение по X=1.041000");
  expect_row(4, 2, "Смещение по Y=-0.023000");
  expect_row(5, 2, "Смещение в шагах X=208.000000 Y=9.000000");
  expect_row(6, 1, " Остаток XO=0.001000 YO=0.000500");
  expect_row(7, 2, "Накопление ошибки X=0.001000 Y=0.003000");
  expect_row(9, 2, "Кол-во шагов X=208.200000 Y=198.800000");
  EXPECT_EQ(screen().cursor_col(), 1);
  EXPECT_EQ(screen().cursor_row(), 10);
}

// Given both axes over their thresholds, X is homed to the end, then Y, both
// before either moves; each motor's index comes back from its homing.
TEST_F(StepsTest, BothAxesOverHomeXThenYAndKeepTheirPhases) {
  port->status = kBothHome;
  s.axis[kMotorX].accumulated = s.axis[kMotorY].accumulated = 0.005;
  s.axis[kMotorX].steps_sum = s.axis[kMotorX].travel = 502;   // 2 full steps of fast move
  s.axis[kMotorY].steps_sum = s.axis[kMotorY].travel = 1003;  // 3 half steps
  xy.xold = 200;
  xy.yold = 300;
  nom_step_pox = 1;
  nom_step_poy = 1;
  hole(40, 25);

  std::string trace;
  for (const auto& op : port->ops) {
    if (op.kind == 'S') trace += 'S';
    if (op.kind == 'D' && (op.value & kSelectMask) == kSelectX) trace += 'x';
    if (op.kind == 'D' && (op.value & kSelectMask) == kSelectY) trace += 'y';
  }
  EXPECT_EQ(trace, "xxSyyyS");
  EXPECT_EQ(nom_step_pox, 3);  // full steps back from 1: 0, 3
  EXPECT_EQ(nom_step_poy, 6);  // half steps back from 1: 0, 7, 6
  expect_x(s, {40, 8, 0, 0, 8});
  expect_y(s, {25, 10, 0, 0, 10});
}

// Given step sums that overstate the travel by the dropped fractions, the
// re-homing should drive back only what the table really travelled: a fast
// move of the sum less the margin would run past the switch.
TEST_F(StepsTest, ReHomingDrivesBackTheRealTravelNotTheStepSum) {
  port->status = kBothHome;
  s.axis[kMotorX].accumulated = s.axis[kMotorY].accumulated = 0.005;
  s.axis[kMotorX].steps_sum = 541.6;  // 40 steps of fractions above the travel
  s.axis[kMotorY].steps_sum = 1042.4;
  s.axis[kMotorX].travel = 502;
  s.axis[kMotorY].travel = 1003;
  xy.xold = 200;
  xy.yold = 300;
  xy.x = 40;
  xy.y = 25;
  convert(false);  // the homings, before any move
  EXPECT_EQ(steps_of(kSelectX), 2);
  EXPECT_EQ(steps_of(kSelectY), 3);
  EXPECT_EQ(s.axis[kMotorX].travel, 0);
  EXPECT_EQ(s.axis[kMotorY].travel, 0);
}

// Given a move towards home longer than the axis's travel (dropped fractions
// left the table short), the count is cut at the switch before row 5 shows
// it, so the row shows the steps the move makes; a skipped hole moves
// nothing and keeps its count.
TEST_F(StepsTest, MoveCutAtTheSwitchShowsTheCutCount) {
  for (const bool skipped : {false, true}) {
    SCOPED_TRACE(skipped ? "skipped" : "bored");
    s = StepState{};
    s.axis[kMotorX].travel = 3;
    s.axis[kMotorY].travel = 0;
    xy.xold = 100;  // 20 X steps back to 0 by the count, 3 by the travel
    xy.yold = 50;   // 20 Y half steps back, none left
    xy.x = 0;
    xy.y = 0;
    convert(skipped);
    EXPECT_EQ(s.axis[kMotorX].steps, skipped ? 20 : 3);
    EXPECT_EQ(s.axis[kMotorY].steps, skipped ? 20 : 0);
    expect_row(5, 2, skipped ? "Смещение в шагах X=20.000000 Y=20.000000" : "Смещение в шагах X=3.000000 Y=0.000000");
  }
}

// A resumed job: the skipped holes change the state without moving anything,
// then the reset makes the first hole to bore an absolute move from 0.
TEST_F(StepsTest, ResetBeforeTheFirstHoleToBore) {
  hole(1012, 507, true);
  hole(1030, 520, true);
  s.axis[kMotorX].remainder = 0.25;
  reset_steps(s, xy);
  EXPECT_EQ(xy.xold, 0);
  EXPECT_EQ(xy.yold, 0);
  EXPECT_EQ(xy.x, 1030);
  EXPECT_EQ(xy.y, 520);
  EXPECT_EQ(s.axis[kMotorX].accumulated, 0);
  EXPECT_EQ(s.axis[kMotorY].accumulated, 0);
  EXPECT_EQ(s.axis[kMotorX].steps_sum, 0);
  EXPECT_EQ(s.axis[kMotorY].steps_sum, 0);
  EXPECT_EQ(s.axis[kMotorX].remainder, 0.25);

  hole(1041, 497);
  expect_x(s, {1041, 208, 0.001, 0.001, 208.2});
  expect_y(s, {497, 198, 0.002, 0.002, 198.8});
  EXPECT_TRUE(port->ops.empty());
}

// Each row is blanked behind its text: a shorter value leaves nothing of the
// longer one before it.
TEST_F(StepsTest, AShorterValueLeavesNothingOfTheOldOne) {
  hole(-12345, 0);
  expect_row(3, 2, "Смещение по X=-12.345000");
  hole(-12344, 0);
  expect_row(3, 2, "Смещение по X=0.001000  ");
}

// Given every diagnostic row full of an older, longer text, each row is
// blank behind its new text; row 8 (the hole number) and row 10 keep theirs.
TEST_F(StepsTest, EveryDiagnosticRowIsBlankedBehindItsText) {
  for (int row = 3; row <= 10; ++row) {
    screen().gotoxy(1, row);
    screen().cputs(std::string(row == 10 ? 60 : 61, '#').c_str());
  }
  hole(100, 50);
  const struct {
    int row, col;
    std::string text;
  } rows[] = {
      {3, 2, "Смещение по X=0.100000"},
      {4, 2, "Смещение по Y=0.050000"},
      {5, 2, "Смещение в шагах X=20.000000 Y=20.000000"},
      {6, 1, " Остаток XO=0.000000 YO=0.000000"},
      {7, 2, "Накопление ошибки X=0.000000 Y=0.000000"},
      {9, 2, "Кол-во шагов X=20.000000 Y=20.000000"},
  };
  for (const auto& r : rows) {
    const std::string text = to_cp866(r.text);
    const size_t blanks = 61 - (r.col - 1) - text.size();
    expect_row(r.row, r.col, r.text + std::string(blanks, ' '));
  }
  EXPECT_EQ(status_row(8, 1, 61), std::string(61, '#'));
  EXPECT_EQ(status_row(10, 1, 60), std::string(60, '#'));
  EXPECT_EQ(screen().cursor_row(), 10);
  EXPECT_EQ(screen().cursor_col(), 1);
}

// The texts of rows 3 to 9 as the plan gives them, rows 5 and 6 in one and
// each ending in its line end.
TEST(PlanMove, TheRowsTexts) {
  JobSettings js;
  js.cycle_travel = {20, 20};
  js.rehome_threshold = {0.004, 0.004};
  const std::vector<DiagnosticRow> first = diagnostic_rows(plan_move({}, {1012, 507, 0, 0}, js, false).after, kRussianTexts);
  EXPECT_EQ(first[0].text, to_cp866("Смещение по X=1.012000"));
  EXPECT_EQ(first[2].text,
            to_cp866("Смещение в шагах X=202.000000 Y=202.000000\r\n Остаток XO=0.002000 YO=0.002000"));
  EXPECT_EQ(first[4].text, to_cp866("Кол-во шагов X=202.400000 Y=202.800000\r\n"));
}

}  // namespace
}  // namespace vexul::test
