// Motion sequences of a job on the simulated machine: the start-up, table
// moves, re-homings and plunge cycles keep every phase index naming the
// pattern its motor holds, so no motor slips, and homed axes end at 0.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fakes.h"
#include "job/sequence.h"
#include "job/state.h"
#include "motion/drive.h"
#include "motion/homing.h"
#include "motion/wiring.h"
#include "motion/settings.h"
#include "sim/machine.h"
#include "sim_job.h"

namespace vexul::test {
namespace {

// The whole travel of the simulated tool axis, in full steps: a bound no
// plunge here goes past.
constexpr double kToolReach = 200;
// What the start-up gives with cof_pox and cof_poy 20: 32767 units in steps
// and the start-up move of 2000, by motor (X, Y, the tool).
constexpr HomeReach kStartUpReach = {6554 + 2000, 13107 + 2000, kToolReach};

constexpr uint8_t kFull[4] = {10, 6, 5, 9};
constexpr uint8_t kHalf[8] = {10, 2, 6, 4, 5, 1, 9, 8};
constexpr int kNone = sim::kNoPattern;

std::string describe(const std::vector<sim::Fault>& faults) {
  std::string out;
  for (size_t k = 0; k < faults.size() && k < 5; ++k) {
    const sim::Fault& f = faults[k];
    out += f.kind + " of motor " + std::to_string(f.motor) + " (detail " + std::to_string(f.detail) + ") at x " +
           std::to_string(f.x) + " y " + std::to_string(f.y) + " tool " + std::to_string(f.tool) + "; ";
  }
  return out;
}

// The motor indices as the job holds them, the tool's with its step mode.
struct Indices {
  int16_t x = 0, y = 0, tool = 0;
  char tool_mode = kFullStep;
};

class NoSlipTest : public SimJobTest {
 protected:
  void SetUp() override {
    SimJobTest::SetUp();
    ms.cycle3 = 1.0;
    ms.A = 10;
    ms.AD1 = 4;
    ms.AD2 = 4;
    ms.speedd = 3;
    ms.speedd2 = 4;
    ms.speedd3 = 6;
  }
  // A new PC on the machine of p, as a new run of the program finds it.
  sim::Machine& start(const sim::Params& p) {
    fresh_platform();
    machine = &install_machine<sim::Machine>(p);
    return *machine;
  }

  // The tool axis changes mode only through the conversion, and only for a
  // call that steps: a one-coil half-step pattern has no full-step name, and
  // its converted index holds only for a first step in the direction given.
  int16_t tool(int16_t direction, double count, int16_t speed, char mode) {
    if (!(count > 0)) return ix.tool;
    ix.tool = convert_index(ix.tool, ix.tool_mode, mode, direction);
    ix.tool_mode = mode;
    ix.tool = rotate(motors(), ms, {kMotorTool, direction, static_cast<double>(count), speed, mode, ms.AD1}, ix.tool);
    return ix.tool;
  }

  // The homing steps only while the top switch reads 1; a retract that
  // already reached it leaves the index in its half-step mode.
  void home_tool() {
    if (!(read_status(pc().port()) & kStatusToolTop)) return;
    ix.tool = creep_tool_home(motors(), ms, convert_index(ix.tool, ix.tool_mode, kFullStep, kTowardsHome), kToolReach);
    ix.tool_mode = kFullStep;
  }

  // The start-up of a run: two 2000-step moves out and four full steps of the
  // tool down, so that every homing steps onto its switch, then home,
  // indices kept.
  void start_up() {
    ix.x = rotate(motors(), ms, {kMotorX, kAway, 2000, speedx, kFullStep, ms.AD1}, ix.x);
    ix.y = rotate(motors(), ms, {kMotorY, kAway, 2000, speedy, kHalfStep, ms.AD2}, ix.y);
    tool(kAway, 4, ms.speedd, kFullStep);
    std::array<int16_t, kMotorCount> index = {ix.x, ix.y, ix.tool};
    ix.tool_mode = kFullStep;
    home_axes(motors(), ms, HomingOrder::tool_last, HomeFrom{false, {}, kStartUpReach}, index, ix.tool_mode);
    ix.x = index[kMotorX], ix.y = index[kMotorY], ix.tool = index[kMotorTool];
  }

  // The job of a run as the program's start-up finds it: these motion
  // settings, cof 20, descents of 80 full steps and 40 half steps.
  std::unique_ptr<JobState> start_up_job() const {
    auto job = std::make_unique<JobState>();
    job->motion = ms;
    job->settings.cycle_travel[kMotorX] = job->settings.cycle_travel[kMotorY] = 20;
    job->settings.h_hod = 80;
    job->settings.h_hodlow = 40;
    return job;
  }

  // The plunge cycle: full-step descent, half-step descent, single half steps
  // until the sensor, retract of 30 half steps, full-step homing.
  void plunge(double h_hod, double h_hodlow) {
    tool(kAway, h_hod, ms.speedd, kFullStep);
    tool(kAway, h_hodlow, ms.speedd2, kHalfStep);
    while (!(read_status(pc().port()) & kStatusPlungeEnd)) tool(kAway, 1, ms.speedd3, kHalfStep);
    tool(kTowardsHome, 30, static_cast<int16_t>(ms.speedd3 / 2), kHalfStep);
    home_tool();
  }

  // Every index names the pattern its motor holds (motors never stepped hold
  // none and are not checked).
  void expect_indices_true() const {
    if (machine->pattern(kMotorX) != kNone) {
      EXPECT_EQ(machine->pattern(kMotorX), kFull[ix.x]);
    }
    if (machine->pattern(kMotorY) != kNone) {
      EXPECT_EQ(machine->pattern(kMotorY), kHalf[ix.y]);
    }
    if (machine->pattern(kMotorTool) != kNone) {
      const int held = machine->pattern(kMotorTool);
      EXPECT_EQ(held, ix.tool_mode == kHalfStep ? kHalf[ix.tool] : kFull[ix.tool]);
    }
  }

  // The index that names the pattern of motor's rotor where it stands now
  // (on its switch, in these tests), in the mode given; X and the tool stand
  // on two-coil patterns there.
  int16_t at_switch(Motor motor, char mode) const {
    const int phase = machine->phase(motor);
    return static_cast<int16_t>(mode == kHalfStep ? phase : phase / 2);
  }
  Indices switch_indices() const {
    return {at_switch(kMotorX, kFullStep), at_switch(kMotorY, kHalfStep), at_switch(kMotorTool, kFullStep), kFullStep};
  }

  void expect_clean() const {
    EXPECT_TRUE(machine->faults().empty()) << describe(machine->faults());
    EXPECT_EQ(machine->faults_dropped(), 0u);
  }

  sim::Machine* machine = nullptr;
  Indices ix;
  MotionSettings ms;
};

struct RateCase {
  std::string name;
  int16_t motor;
  char mode;
  // The step periods, ms: from `start`, shorter by `dec` after every step
  // while above `limit`, as a ramped drive makes them.
  double start, dec, limit;
  bool stalls;
};

// Steps driven through the port on a rotor of the default machine, 400 steps
// out at the periods of each case: the example settings' ramps are followed;
// the same motors at the example's top speed from the first step, or with no
// wait, stall.
TEST_F(NoSlipTest, TheExampleRampsAreFollowedAndNoRampOrNoWaitStalls) {
  const std::vector<RateCase> cases = {
      {"X: 1 ms down to 0.2 ms by 0.1", kMotorX, kFullStep, 1, 0.1, 0.25, false},
      {"Y: 1 ms down to 0.2 ms by 0.1", kMotorY, kHalfStep, 1, 0.1, 0.25, false},
      {"tool, first descent: 4 ms down to 0.8 ms by 0.4", kMotorTool, kFullStep, 4, 0.4, 1, false},
      {"tool, retract: 3 ms down to 0.6 ms by 0.3", kMotorTool, kHalfStep, 3, 0.3, 0.75, false},
      {"the worked ramp: 4 ms down to 1 ms by 0.5", kMotorTool, kFullStep, 4, 0.5, 4.0 / 3, false},
      {"X with no ramp at its top speed, 0.2 ms", kMotorX, kFullStep, 0.2, 0, 0, true},
      {"X ramped too steeply: 0.25 ms shorter a step, down to 0.25 ms", kMotorX, kFullStep, 1, 0.25, 0.25, true},
      {"Y with no ramp at its top speed, 0.2 ms", kMotorY, kHalfStep, 0.2, 0, 0, true},
      {"the tool with no ramp at 0.2 ms", kMotorTool, kHalfStep, 0.2, 0, 0, true},
      {"X with no wait", kMotorX, kFullStep, 0, 0, 0, true},
      {"Y with no wait", kMotorY, kHalfStep, 0, 0, 0, true},
  };
  constexpr uint8_t kSelect[kMotorCount] = {32, 16, 48};  // X, Y, the tool
  for (const RateCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Params p;
    p.tool_travel = 1000;
    p.surface = p.sensor = 1000;  // the tool stays out of the board
    start(p);
    // Counted from where the rotor stands: the pattern of its switch's phase.
    const int phase = machine->phase(c.motor);
    double period = c.start;
    for (int k = 1; k <= 400; ++k) {
      const uint8_t pattern = kHalf[(phase + (c.mode == kFullStep ? 2 * k : k)) % 8];
      write_data(pc().port(), pattern);
      write_data(pc().port(), pattern | kSelect[c.motor]);
      write_data(pc().port(), pattern);
      clock().wait_ns(static_cast<int64_t>(period * 1e6));
      if (c.limit < period) period -= c.dec;
    }
    const int32_t want = c.mode == kFullStep ? 800 : 400;
    const int32_t got = c.motor == kMotorX ? machine->x() : c.motor == kMotorY ? machine->y() : machine->tool();
    if (!c.stalls) {
      expect_clean();
      EXPECT_EQ(got, want);
      continue;
    }
    ASSERT_FALSE(machine->faults().empty());
    EXPECT_EQ(machine->faults()[0].kind, "stall");
    EXPECT_EQ(machine->faults()[0].motor, c.motor);
    EXPECT_LT(got, want / 2) << "a stalled rotor falls behind";
  }
}

struct StartCase {
  std::string name;
  int32_t x, y, tool;  // half steps from the switches
  int px, py, pt;      // patterns held at switch-on
  int32_t tool_end;    // where the start-up leaves the tool
};

// The default machine's switches trip at these phases of their rotors; the
// places below are written as at phase 0, less the phase, so that each rotor
// stands on the electrical position its case was made for.
const sim::Params kDefault;
const int32_t kPx = kDefault.x_switch_phase, kPy = kDefault.y_switch_phase, kPt = kDefault.tool_switch_phase;

// Start-up from wherever the machine was left: the start-up moves and home
// bring every axis onto its switch (the tool, when already beyond it, stays
// above it after its four steps down), and the indices come out true.
TEST_F(NoSlipTest, StartUpFromAnyPosition) {
  const std::vector<StartCase> cases = {
      {"at home, nothing held", 0, 0, 0, kNone, kNone, kNone, 0},
      {"as a clean run leaves it", 0, 0, 0, kHalf[kPx], kHalf[kPy], kHalf[kPt], 0},
      {"out on every axis, nothing held", 1234, 777, 57, kNone, kNone, kNone, 0},
      {"odd positions, nothing held", 3001, 12345, 131, kNone, kNone, kNone, 0},
      // The first step down pulls the free rotor three half steps up, to -8;
      // the other three take it to -2.
      {"beyond the switches, nothing held", -7, -13, -5, kNone, kNone, kNone, -2},
      {"out, holding patterns the first steps reach", 1236 - kPx, 779 - kPy, 60 - kPt, 5, 4, 9, 0},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Params p;
    p.start_x = c.x, p.start_y = c.y, p.start_tool = c.tool;
    p.start_pattern_x = c.px, p.start_pattern_y = c.py, p.start_pattern_tool = c.pt;
    start(p);
    ix = Indices{};
    start_up();
    expect_clean();
    EXPECT_EQ(machine->x(), 0);
    EXPECT_EQ(machine->y(), 0);
    EXPECT_EQ(machine->tool(), c.tool_end);
    expect_indices_true();
  }
}

// Where a homing in full step ends on a switch at this phase: on it, or half
// a step beyond it on an odd phase.
int32_t full_step_home(int32_t phase) { return phase % 2 ? -1 : 0; }

// Given switches at every phase of their rotors, and the machine as a clean
// run leaves it (each axis where its homing ends, held by the pattern
// there), or switched on with nothing held at home or out on every axis, the
// program's own start-up leaves each axis where its homing ends and every
// index the job holds, in its step mode, naming where the rotor stands.
TEST_F(NoSlipTest, TheProgramsStartUpLeavesEveryIndexNamingItsRotorsPhase) {
  enum class Left { clean_run, nothing_held, out };
  for (int32_t k = 0; k < 8; ++k) {
    const int32_t px = k, py = (k + 3) % 8, pt = (k + 5) % 8;
    for (Left left : {Left::clean_run, Left::nothing_held, Left::out}) {
      SCOPED_TRACE(testing::Message() << "switch phases X " << px << ", Y " << py << ", tool " << pt
                                      << ", machine left " << static_cast<int>(left));
      sim::Params p;
      p.x_switch_phase = px, p.y_switch_phase = py, p.tool_switch_phase = pt;
      if (left == Left::clean_run) {
        p.start_x = full_step_home(px), p.start_tool = full_step_home(pt);
        p.start_pattern_x = kHalf[(px + p.start_x + 8) % 8];
        p.start_pattern_y = kHalf[py];
        p.start_pattern_tool = kHalf[(pt + p.start_tool + 8) % 8];
      }
      if (left == Left::out) p.start_x = 1234, p.start_y = 777, p.start_tool = 57;
      start(p);
      auto job = start_up_job();
      testing::internal::CaptureStdout();
      vexul::start_up(pc(), *job);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "Wait...");
      EXPECT_EQ(machine->x(), full_step_home(px));
      EXPECT_EQ(machine->y(), 0);
      EXPECT_EQ(machine->tool(), full_step_home(pt));
      EXPECT_EQ(machine->phase(kMotorX), 2 * job->index[kMotorX]);
      EXPECT_EQ(machine->phase(kMotorY), job->index[kMotorY]);
      EXPECT_EQ(machine->phase(kMotorTool), job->tool_mode == kHalfStep ? job->index[kMotorTool] : 2 * job->index[kMotorTool]);
    }
  }
}

// The simulated machine, watched: each step of the table, and each one taken
// with the tool below its top switch.
class ToolWatch : public sim::Machine {
 public:
  using sim::Machine::Machine;
  void write_data(uint8_t value) override {
    const int32_t x = this->x(), y = this->y();
    sim::Machine::write_data(value);
    if (this->x() == x && this->y() == y) return;
    ++table_steps;
    if (read_status() & kStatusToolTop) ++table_steps_tool_down;
  }
  int table_steps = 0, table_steps_tool_down = 0;
};

// Given a machine with the table out and the tool at its top or in the
// board, the start-up should move the table only with the tool at its top
// switch: the tool is lowered and homed again before the table's first creep.
TEST_F(NoSlipTest, TheStartUpMovesTheTableOnlyWithTheToolAtItsTop) {
  for (int32_t start_tool : {0, 57}) {
    SCOPED_TRACE(testing::Message() << "tool " << start_tool << " half steps down");
    sim::Params p;
    p.start_x = 1234, p.start_y = 777, p.start_tool = start_tool;
    fresh_platform();
    ToolWatch& watched = install_machine<ToolWatch>(p);
    machine = &watched;
    auto job = start_up_job();
    testing::internal::CaptureStdout();
    vexul::start_up(pc(), *job);
    testing::internal::GetCapturedStdout();
    EXPECT_GT(watched.table_steps, 4000) << "out and home twice";
    EXPECT_EQ(watched.table_steps_tool_down, 0);
    EXPECT_EQ(machine->y(), 0);
    expect_clean();
  }
}

// Given a machine switched on holding a pattern three or four positions from
// the one its first start-up step writes (a run killed mid-move), that first
// step slips, as nothing can know the held pattern; homing follows it, so the
// axes still end on their switches with true indices, and later moves are clean.
TEST_F(NoSlipTest, ForeignPatternAtSwitchOnSlipsOnlyBeforeHoming) {
  sim::Params p;
  p.start_x = 1237 - kPx, p.start_y = 782 - kPy, p.start_tool = 58 - kPt;
  p.start_pattern_x = 1, p.start_pattern_y = 9, p.start_pattern_tool = 6;
  start(p);
  start_up();
  EXPECT_EQ(machine->x(), 0);
  EXPECT_EQ(machine->y(), 0);
  EXPECT_EQ(machine->tool(), 0);
  expect_indices_true();
  // A tie of four holds the rotor and the next step slips by three: at most
  // two slips per motor.
  int per_motor[kMotorCount] = {0, 0, 0};
  for (const sim::Fault& f : machine->faults()) {
    EXPECT_EQ(f.kind, "slip");
    ++per_motor[f.motor];
  }
  for (int m = 0; m < kMotorCount; ++m) EXPECT_LE(per_motor[m], 2) << "motor " << m;
  const size_t at_start = machine->faults().size();
  EXPECT_GE(at_start, 1u);
  ix.x = rotate(motors(), ms, {kMotorX, kAway, 40, speedx, kFullStep, ms.AD1}, ix.x);
  plunge(80, 25);
  ix.x = homex(motors(), ms, 40, ix.x);
  EXPECT_EQ(machine->faults().size(), at_start) << describe(machine->faults());
  EXPECT_EQ(machine->x(), 0);
}

// A run's end leaves the machine as the next run's start-up expects it.
TEST_F(NoSlipTest, SecondRunStartsWhereTheFirstLeftOff) {
  sim::Params p;
  p.start_x = 901, p.start_y = 4321, p.start_tool = 33;
  start(p);
  start_up();
  ix.x = rotate(motors(), ms, {kMotorX, kAway, 333, speedx, kFullStep, ms.AD1}, ix.x);
  ix.y = rotate(motors(), ms, {kMotorY, kAway, 555, speedy, kHalfStep, ms.AD2}, ix.y);
  plunge(40, 21);
  ix.x = homex(motors(), ms, 333, ix.x);
  ix.y = homey(motors(), ms, 555, ix.y);
  home_tool();
  expect_clean();

  start(machine->now());
  ix = Indices{};
  start_up();
  expect_clean();
  EXPECT_EQ(machine->x(), 0);
  EXPECT_EQ(machine->y(), 0);
  expect_indices_true();
}

// Table moves out and back in one call and in single steps, in both modes,
// each landing where its count says, then homed with the step sums.
TEST_F(NoSlipTest, TableMovesBothWaysThenRehome) {
  start(sim::Params{});
  start_up();
  struct Move {
    int16_t motor, direction;
    int count;
  };
  const std::vector<Move> moves = {
      {kMotorX, kAway, 37},        {kMotorY, kAway, 101},       {kMotorX, kTowardsHome, 20},
      {kMotorY, kTowardsHome, 50}, {kMotorX, kAway, 3},         {kMotorY, kAway, 7},
      {kMotorX, kAway, 1},         {kMotorY, kTowardsHome, 1},  {kMotorX, kTowardsHome, 2},
  };
  int32_t want_x = 0, want_y = 0;  // half steps
  double steps_x_sum = 0, steps_y_sum = 0;
  for (const Move& mv : moves) {
    const int sign = mv.direction == kAway ? 1 : -1;
    if (mv.motor == kMotorX) {
      ix.x = rotate(motors(), ms, {kMotorX, mv.direction, static_cast<double>(mv.count), speedx, kFullStep, ms.AD1}, ix.x);
      want_x += 2 * sign * mv.count;
      steps_x_sum += sign * mv.count;
    } else {
      ix.y = rotate(motors(), ms, {kMotorY, mv.direction, static_cast<double>(mv.count), speedy, kHalfStep, ms.AD2}, ix.y);
      want_y += sign * mv.count;
      steps_y_sum += sign * mv.count;
    }
    EXPECT_EQ(machine->x(), want_x);
    EXPECT_EQ(machine->y(), want_y);
  }
  // Interleaved: one X step and one Y step in turn, each a call of its own.
  for (int k = 0; k < 11; ++k) {
    ix.x = rotate(motors(), ms, {kMotorX, kAway, 1, speedx, kFullStep, ms.AD1}, ix.x);
    if (k < 9) ix.y = rotate(motors(), ms, {kMotorY, kAway, 1, speedy, kHalfStep, ms.AD2}, ix.y);
  }
  steps_x_sum += 11;
  steps_y_sum += 9;
  EXPECT_EQ(machine->x(), want_x + 22);
  EXPECT_EQ(machine->y(), want_y + 9);
  expect_indices_true();

  ix.x = homex(motors(), ms, steps_x_sum, ix.x);
  ix.y = homey(motors(), ms, steps_y_sum, ix.y);
  expect_clean();
  EXPECT_EQ(machine->x(), 0);
  EXPECT_EQ(machine->y(), 0);
  expect_indices_true();
}

// Re-homings with step sums above the margins (a fast move first) and with
// fractional sums, each followed by a move from the index homing handed back.
TEST_F(NoSlipTest, RepeatedRehomingsKeepTheIndex) {
  start(sim::Params{});
  start_up();
  const std::vector<int> x_moves = {601, 7, 1203, 2, 513};
  const std::vector<int> y_moves = {1501, 3, 2407, 1005, 999};
  for (size_t k = 0; k < x_moves.size(); ++k) {
    SCOPED_TRACE("round " + std::to_string(k));
    ix.x = rotate(motors(), ms, {kMotorX, kAway, static_cast<double>(x_moves[k]), speedx, kFullStep, ms.AD1}, ix.x);
    ix.y = rotate(motors(), ms, {kMotorY, kAway, static_cast<double>(y_moves[k]), speedy, kHalfStep, ms.AD2}, ix.y);
    EXPECT_EQ(machine->x(), 2 * x_moves[k]);
    EXPECT_EQ(machine->y(), y_moves[k]);
    // The job's sums carry the dropped fractions: a little above the steps made.
    ix.x = homex(motors(), ms, x_moves[k] + 0.4, ix.x);
    ix.y = homey(motors(), ms, y_moves[k] + 0.7, ix.y);
    EXPECT_EQ(machine->x(), 0);
    EXPECT_EQ(machine->y(), 0);
    expect_indices_true();
  }
  expect_clean();
}

struct PlungeCase {
  std::string name;
  int32_t sensor;  // depth of the plunge-end sensor, half steps
  double h_hod, h_hodlow;
};

// Plunge cycles with every change of step mode converted. Odd sensor depths
// leave the retract on a one-coil pattern; a shallow sensor lets the retract
// pass the top switch so that the homing makes no step.
TEST_F(NoSlipTest, PlungeCyclesAcrossModeChanges) {
  const std::vector<PlungeCase> cases = {
      {"even depths", 260, 80, 24},
      {"odd sensor depth", 261, 80, 24},
      {"odd second descent", 261, 79, 25},
      {"no descents, probe only", 203, 0, 0},
      {"fractional counts", 263, 70.5, 30.5},
      {"retract passes the top switch", 17, 0, 0},
  };
  for (const PlungeCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Params p;
    p.sensor = c.sensor;
    p.surface = c.sensor < 200 ? c.sensor : 200;
    start(p);
    ix = Indices{};
    start_up();
    for (int hole = 0; hole < 3; ++hole) {
      ix.x = rotate(motors(), ms, {kMotorX, kAway, static_cast<double>(5 + hole), speedx, kFullStep, ms.AD1}, ix.x);
      plunge(c.h_hod, c.h_hodlow);
      EXPECT_LE(machine->tool(), 0);
      EXPECT_GE(machine->tool(), std::min(0, c.sensor - 30));
      expect_indices_true();
    }
    EXPECT_EQ(machine->plunges().size(), 3u);
    ix.x = homex(motors(), ms, 5 + 6 + 7, ix.x);
    expect_clean();
    EXPECT_EQ(machine->x(), 0);
    if (c.sensor >= 30) {
      EXPECT_EQ(machine->tool(), 0);
    }
  }
}

// The mend matters: the same sequences with the index left unconverted or
// stale make the simulated machine slip or lose steps; mended, they do not.
TEST_F(NoSlipTest, StaleIndexSlipsOrLosesSteps) {
  // A half-step index read as a full-step one: the tool 5 half steps down
  // from a switch at phase 2 holds half index 7 (pattern 8) and homes from
  // full index 7, taken as 3; the first step writes 5, three half steps away.
  start(sim::Params{});
  ix.tool = rotate(motors(), ms, {kMotorTool, kAway, 5, static_cast<int16_t>(ms.speedd2), kHalfStep, ms.AD1}, at_switch(kMotorTool, kHalfStep));
  ASSERT_EQ(machine->tool(), 5);
  creep_tool_home(motors(), ms, ix.tool, kToolReach);
  ASSERT_FALSE(machine->faults().empty());
  EXPECT_EQ(machine->faults()[0].kind, "slip");
  EXPECT_EQ(std::abs(machine->faults()[0].detail), 3);

  start(sim::Params{});
  ix = switch_indices();
  tool(kAway, 5, ms.speedd2, kHalfStep);
  home_tool();
  expect_clean();
  EXPECT_EQ(machine->tool(), 0);

  // A full-step index read as a half-step one at the second descent: after
  // ten full steps (half position 20) the five half steps end short.
  start(sim::Params{});
  const int16_t full =
      rotate(motors(), ms, {kMotorTool, kAway, 10, static_cast<int16_t>(ms.speedd), kFullStep, ms.AD1}, at_switch(kMotorTool, kFullStep));
  rotate(motors(), ms, {kMotorTool, kAway, 5, static_cast<int16_t>(ms.speedd2), kHalfStep, ms.AD1}, full);
  EXPECT_NE(machine->tool(), 25);

  start(sim::Params{});
  ix = switch_indices();
  tool(kAway, 10, ms.speedd, kFullStep);
  tool(kAway, 5, ms.speedd2, kHalfStep);
  expect_clean();
  EXPECT_EQ(machine->tool(), 25);

  // The index held before a re-homing kept over it: X is back on its switch
  // (phase 4) holding index 2 while the caller still holds 3, so the next
  // move's first pattern is four half steps from the held one.
  start(sim::Params{});
  const int16_t before = rotate(motors(), ms, {kMotorX, kAway, 9, speedx, kFullStep, ms.AD1}, at_switch(kMotorX, kFullStep));
  homex(motors(), ms, 9, before);
  ASSERT_EQ(machine->x(), 0);
  rotate(motors(), ms, {kMotorX, kAway, 5, speedx, kFullStep, ms.AD1}, before);
  ASSERT_FALSE(machine->faults().empty());
  EXPECT_EQ(machine->faults()[0].kind, "slip");
  EXPECT_NE(machine->x(), 10);

  start(sim::Params{});
  ix = switch_indices();
  ix.x = rotate(motors(), ms, {kMotorX, kAway, 9, speedx, kFullStep, ms.AD1}, ix.x);
  ix.x = homex(motors(), ms, 9, ix.x);
  ix.x = rotate(motors(), ms, {kMotorX, kAway, 5, speedx, kFullStep, ms.AD1}, ix.x);
  expect_clean();
  EXPECT_EQ(machine->x(), 10);
}

// Given a retract that already reached the top switch on a one-coil pattern,
// a conversion made for the homing is never stepped on: the full-step index
// it gives names no held pattern, and the next descent from it slips. Hence
// the caller converts only for a call that steps.
TEST_F(NoSlipTest, ConversionForAHomingThatMakesNoStepWouldSlip) {
  sim::Params p;
  p.sensor = p.surface = 17;
  start(p);
  int16_t i1 = rotate(motors(), ms, {kMotorTool, kAway, 17, static_cast<int16_t>(ms.speedd3), kHalfStep, ms.AD1}, at_switch(kMotorTool, kHalfStep));
  i1 = rotate(motors(), ms, {kMotorTool, kTowardsHome, 30, static_cast<int16_t>(ms.speedd3 / 2), kHalfStep, ms.AD1}, i1);
  ASSERT_EQ(machine->tool(), -13);
  i1 = creep_tool_home(motors(), ms, convert_index(i1, kHalfStep, kFullStep, kTowardsHome), kToolReach);
  ASSERT_EQ(machine->tool(), -13);
  ASSERT_TRUE(machine->faults().empty());
  rotate(motors(), ms, {kMotorTool, kAway, 10, static_cast<int16_t>(ms.speedd), kFullStep, ms.AD1}, i1);
  ASSERT_FALSE(machine->faults().empty());
  EXPECT_EQ(machine->faults()[0].kind, "slip");
}

}  // namespace
}  // namespace vexul::test
