// Homing against a recording port whose switch answers after a set number of
// steps: the fast move, the creep, the status polls and the index handed back.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fakes.h"
#include "sim_job.h"
#include "motion/drive.h"
#include "motion/homing.h"
#include "motion/wiring.h"
#include "motion/settings.h"
#include "sim/machine.h"

namespace vexul::test {
namespace {

constexpr uint8_t kFull[4] = {10, 6, 5, 9};
constexpr uint8_t kHalf[8] = {10, 2, 6, 4, 5, 1, 9, 8};

int floor_mod(int v, int n) { return ((v % n) + n) % n; }

enum class Routine { x, y, tool };

// What each routine drives, written out from the machine's wiring.
struct Axis {
  uint8_t switch_bit;
  uint8_t select;  // select code on the data lines
  bool half;       // steps in half steps
  double creep_ms;
};

Axis axis_of(Routine r) {
  if (r == Routine::x) return {kStatusXHome, 32, false, 1};
  if (r == Routine::y) return {kStatusYHome, 16, true, 1};
  return {kStatusToolTop, 48, false, 2};
}

int16_t run_homing(const Motors& motors, const MotionSettings& ms, Routine r, double cur_step, int16_t index) {
  if (r == Routine::x) return homex(motors, ms, cur_step, index);
  if (r == Routine::y) return homey(motors, ms, cur_step, index);
  return creep_tool_home(motors, ms, index, 100);
}

struct HomingCase {
  std::string name;
  Routine routine;
  double cur_step;
  int16_t index;
  int switch_at;  // steps from the start position to the first one where the switch reports
  int fast;       // steps the fast move must make
};

class HomingTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    ms.A = 10;
    ms.AD1 = ms.AD2 = 4;
  }
  void TearDown() override {
    request_stop(0);
    PlatformTest::TearDown();
  }

  // Data writes before the first status read: the steps of the fast move.
  size_t writes_before_first_poll() const {
    size_t n = 0;
    for (const auto& op : port->ops) {
      if (op.kind == 'S') return n;
      if (op.kind == 'D') ++n;
    }
    return n;
  }
  size_t polls() const {
    size_t n = 0;
    for (const auto& op : port->ops) n += op.kind == 'S';
    return n;
  }
  // Virtual time from the first write of strobe k to that of strobe k + 1.
  double wait_after_ms(size_t k) const {
    std::vector<int64_t> at;
    for (const auto& op : port->ops) {
      if (op.kind == 'D') at.push_back(op.at_ns);
    }
    return (at[3 * (k + 1)] - at[3 * k]) / 1e6;
  }

  void expect_steps(const HomingCase& c, const Axis& a, int16_t result) const {
    const int n = a.half ? 8 : 4;
    const std::vector<uint8_t> data = port->data();
    ASSERT_EQ(data.size(), 3 * static_cast<size_t>(c.switch_at));
    EXPECT_EQ(writes_before_first_poll(), 3 * static_cast<size_t>(c.fast));
    EXPECT_EQ(polls(), static_cast<size_t>(c.switch_at - c.fast + 1));
    for (int k = 0; k < c.switch_at; ++k) {
      const int at = floor_mod(c.index - k - 1, n);
      const uint8_t p = a.half ? kHalf[at] : kFull[at];
      ASSERT_EQ(data[3 * k], p) << "step " << k + 1;
      ASSERT_EQ(data[3 * k + 1], p | a.select) << "step " << k + 1;
    }
    EXPECT_EQ(result, floor_mod(c.index - c.switch_at, n));
    for (int k = c.fast; k + 1 < c.switch_at; ++k) {
      EXPECT_NEAR(wait_after_ms(k), a.creep_ms, 1e-6) << "creep step " << k + 1;
    }
    if (c.fast >= 2) {
      EXPECT_NEAR(wait_after_ms(0), 1.0, 1e-6);
      EXPECT_NEAR(wait_after_ms(1), 0.9, 1e-6) << "the fast move ramps";
    }
  }
};

// Given a switch that reports once the axis has made switch_at steps, the
// routine makes `fast` steps without a poll, then polls before every creep
// step and once after the last, stepping its own motor backwards in its mode
// at the creep period, and hands back the index of the pattern it ends on.
// The other status bits, all 0 or all 1, change nothing.
TEST_F(HomingTest, FastMoveThenCreepToTheSwitch) {
  const std::vector<HomingCase> cases = {
      {"X switch at 0 at the first read: no step", Routine::x, 500, 3, 0, 0},
      {"X count below the margin, negative: creep only", Routine::x, -20, 1, 4, 0},
      {"X 2.5 above the margin: fast move of 3, then creep", Routine::x, 502.5, 0, 5, 3},
      {"X fast move lands on the switch: no creep step", Routine::x, 510, 2, 10, 10},
      {"Y switch at 0 at the first read: no step", Routine::y, 1000, 6, 0, 0},
      {"Y 400 above the margin: 400 half steps, then creep", Routine::y, 1400, 2, 403, 400},
      {"Y count at the margin: creep only", Routine::y, 1000, 5, 9, 0},
      {"tool switch at 0 at the first read: index unchanged", Routine::tool, 0, 3, 0, 0},
      {"tool creeps in full steps", Routine::tool, 0, 1, 6, 0},
  };
  for (const HomingCase& c : cases) {
    const Axis a = axis_of(c.routine);
    for (uint8_t others : {uint8_t{0}, static_cast<uint8_t>(~a.switch_bit)}) {
      SCOPED_TRACE(c.name + ", other status bits " + std::to_string(others));
      port->ops.clear();
      const size_t switch_writes = 3 * static_cast<size_t>(c.switch_at);
      // A creep that runs far past the switch is stopped: a fault fails the case instead of hanging it.
      port->status_fn = [=](size_t writes) {
        if (writes > switch_writes + 3000) request_stop(SIGINT);
        return static_cast<uint8_t>(others | (writes < switch_writes ? a.switch_bit : 0));
      };
      const int16_t result = run_homing(motors(), ms, c.routine, c.cur_step, c.index);
      expect_steps(c, a, result);
    }
  }
}

// Given X 3 full steps, Y 5 half steps and the tool 2 full steps from their
// switches (each travel below its margin: no fast move), home_axes creeps
// each axis in the order asked, the tool first or last, and the three
// indices come back to the caller.
TEST_F(HomingTest, HomeAxesCreepsEachAxisInTheOrderAskedAndStoresTheIndices) {
  struct Case {
    const char* what;
    HomingOrder order;
    bool known;
    std::vector<int> selects;  // by step: 32 X, 16 Y, 48 the tool
  };
  const Case cases[] = {
      {"tool last, nothing known", HomingOrder::tool_last, false, {32, 32, 32, 16, 16, 16, 16, 16, 48, 48}},
      {"tool last", HomingOrder::tool_last, true, {32, 32, 32, 16, 16, 16, 16, 16, 48, 48}},
      {"tool first", HomingOrder::tool_first, true, {48, 48, 32, 32, 32, 16, 16, 16, 16, 16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    port->ops.clear();
    // Each switch answers once its axis has made its steps, in the order of the case.
    const auto steps_before = [&c](int select) {
      size_t n = 0;
      while (n < c.selects.size() && c.selects[n] != select) ++n;
      return n;
    };
    const size_t x_done = 3 * (steps_before(32) + 3), y_done = 3 * (steps_before(16) + 5);
    const size_t tool_done = 3 * (steps_before(48) + 2);
    port->status_fn = [=](size_t w) {
      return static_cast<uint8_t>((w < x_done ? kStatusXHome : 0) | (w < y_done ? kStatusYHome : 0) |
                                  (w < tool_done ? kStatusToolTop : 0));
    };
    std::array<int16_t, kMotorCount> index{};
    char mode = kFullStep;
    home_axes(motors(), ms, c.order, HomeFrom{c.known, {3, 5}, {100, 100, 100}}, index, mode);
    const std::vector<uint8_t> data = port->data();
    ASSERT_EQ(data.size(), 3 * c.selects.size());
    for (size_t k = 0; k < c.selects.size(); ++k) EXPECT_EQ(data[3 * k + 1] - data[3 * k], c.selects[k]) << "step " << k + 1;
    EXPECT_EQ(index[kMotorX], 1);     // 0 - 3 steps, full
    EXPECT_EQ(index[kMotorY], 3);     // 0 - 5 half steps
    EXPECT_EQ(index[kMotorTool], 2);  // 0 - 2 full steps
    EXPECT_EQ(mode, kFullStep);
  }
}

TEST_F(HomingTest, HomeWithEverySwitchAnsweringMakesNoStep) {
  port->status = 0;
  std::array<int16_t, kMotorCount> index = {2, 5, 1};
  char mode = kFullStep;
  home_axes(motors(), ms, HomingOrder::tool_last, HomeFrom{false, {}, {100, 100, 100}}, index, mode);
  EXPECT_TRUE(port->data().empty());
  EXPECT_EQ(polls(), 3u);
  EXPECT_EQ(index, (std::array<int16_t, kMotorCount>{2, 5, 1}));
}

// A switch that never answers: the operator's Ctrl-C, before the creep's
// bound, is turned into a Stop by the next status poll.
TEST_F(HomingTest, CreepWithoutSwitchEndsOnStop) {
  port->status_fn = [](size_t w) {
    if (w >= 3 * 50) request_stop(SIGINT);
    return kStatusXHome;
  };
  EXPECT_THROW(homex(motors(), ms, 0, 0), Stop);
  // The poll that saw the request let one more strobe out; its wait stopped it.
  EXPECT_EQ(port->data_writes(), 153u);
}

struct BoundCase {
  std::string name;
  Routine routine;
  double cur_step, reach;
  int16_t index;
  int fast;      // steps of the fast move
  double limit;  // creep steps before the routine gives up
};

// Given a switch that never answers, the creep stops after its bound: the
// reach (the most the axis can stand from its switch; the count itself for
// the job's homings) less the fast move's steps, plus the margin; the tool
// has no fast move and a margin of 100. SwitchSilent names the motor, the
// bound and the index of the pattern the motor holds.
TEST_F(HomingTest, CreepWithoutSwitchStopsAtItsBound) {
  const std::vector<BoundCase> cases = {
      {"X at home by the count: the margin alone", Routine::x, 0, 0, 1, 0, 500},
      {"X 2000 out: fast 1500, then 500 and the margin", Routine::x, 2000, 2000, 2, 1500, 1000},
      {"X at start-up: no fast move, the whole reach", Routine::x, 500, 9054, 3, 0, 9554},
      {"X reach below the count: never less than the margin", Routine::x, 2000, 0, 0, 1500, 500},
      {"Y 1400 out: fast 400, then 1000 and the margin", Routine::y, 1400, 1400, 5, 400, 2000},
      {"tool: its reach and 100", Routine::tool, 0, 285, 1, 0, 385},
  };
  for (const BoundCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Axis a = axis_of(c.routine);
    port->ops.clear();
    port->status = 0xF0;
    try {
      if (c.routine == Routine::x) homex(motors(), ms, c.cur_step, c.index, c.reach);
      if (c.routine == Routine::y) homey(motors(), ms, c.cur_step, c.index, c.reach);
      if (c.routine == Routine::tool) creep_tool_home(motors(), ms, c.index, c.reach);
      ADD_FAILURE() << "the creep ended without its switch";
    } catch (const SwitchSilent& s) {
      const int steps = c.fast + static_cast<int>(c.limit);
      EXPECT_EQ(port->data_writes(), 3u * steps);
      EXPECT_EQ(writes_before_first_poll(), 3u * c.fast);
      EXPECT_EQ(s.motor, c.routine == Routine::x ? kMotorX : c.routine == Routine::y ? kMotorY : kMotorTool);
      EXPECT_EQ(s.steps, c.limit);
      EXPECT_EQ(s.index, floor_mod(c.index - steps, a.half ? 8 : 4));
    }
  }
}

// home passes each axis its reach: X gives up after its reach and margin.
TEST_F(HomingTest, HomeStopsAtTheFirstDeadSwitch) {
  port->status = kStatusXHome;
  std::array<int16_t, kMotorCount> index{};
  char mode = kFullStep;
  const HomeReach reach = {100, 200, 10};  // by motor: X, Y, the tool
  EXPECT_THROW(home_axes(motors(), ms, HomingOrder::tool_last, HomeFrom{false, {}, reach}, index, mode), SwitchSilent);
  EXPECT_EQ(port->data_writes(), 3u * 600);
}

// With a period of 0 no wait runs, and the poll before each creep step is
// the only place a stop is seen: it stops the creep at the next step.
TEST_F(HomingTest, CtrlCStopsAZeroPeriodCreepAtOnce) {
  ms.cycle3 = 0;
  port->status_fn = [](size_t w) {
    if (w >= 3 * 50) request_stop(SIGINT);
    return kStatusXHome;
  };
  EXPECT_THROW(homex(motors(), ms, 0, 0), Stop);
  EXPECT_EQ(port->data_writes(), 153u);
}

// The same routines on the simulated machine: each axis is switched on
// standing where its case needs it, holding the pattern of that place, and
// the caller's index names that pattern.
class HomingSimTest : public SimJobTest {
 protected:
  void SetUp() override {
    SimJobTest::SetUp();
    ms.cycle3 = 1.0;
    request_stop(0);
    ms.A = 10;
    ms.AD1 = ms.AD2 = 4;
  }
  // A new PC on the machine of p.
  sim::Machine& start_machine(const sim::Params& p) {
    fresh_platform();
    return install_machine<sim::Machine>(p);
  }

  MotionSettings ms;
};

struct SimHomingCase {
  std::string name;
  Routine routine;
  int32_t start;  // half steps from the switch, positive away from it
  double cur_step;
  int32_t end;  // where the axis must stand afterwards
};

// Given a switch at any phase of its rotor, every homing ends where the switch
// first reports: on it, or for the full-step X and tool on an odd phase, half
// a step beyond it; and the index handed back names where the rotor stands.
TEST_F(HomingSimTest, EveryAxisEndsWhereItsSwitchFirstReports) {
  const std::vector<SimHomingCase> cases = {
      {"X on its switch", Routine::x, 0, 0, 0},
      {"X beyond its switch: no step", Routine::x, -6, 300, -6},
      {"X 10 steps out, count below the margin", Routine::x, 20, 10, 0},
      {"X 7 steps out, negative count", Routine::x, 14, -50, 0},
      {"X 503 steps out, count 2.5 above the margin", Routine::x, 1006, 502.5, 0},
      {"X count exactly its distance", Routine::x, 2400, 1200, 0},
      {"Y on its switch", Routine::y, 0, 1000, 0},
      {"Y 1403 half steps out, count 400 above the margin", Routine::y, 1403, 1400, 0},
      {"Y 37 half steps out, count at the margin", Routine::y, 37, 1000, 0},
      {"Y count exactly its distance", Routine::y, 5001, 5001, 0},
      {"tool at the top", Routine::tool, 0, 0, 0},
      {"tool 15 full steps down", Routine::tool, 30, 0, 0},
  };
  for (const SimHomingCase& c : cases) {
    for (int32_t phase = 0; phase < 8; ++phase) {
      SCOPED_TRACE(c.name + ", switch at phase " + std::to_string(phase));
      const Axis a = axis_of(c.routine);
      // A full-step axis stands on two-coil patterns only: on an odd phase,
      // half a step further towards home than the case says.
      const int32_t shift = !a.half && phase % 2 ? -1 : 0;
      const int32_t start = c.start + shift;
      const int electrical = floor_mod(phase + start, 8);
      sim::Params p;
      const int held = kHalf[electrical];
      int motor = kMotorTool;
      if (c.routine == Routine::x) p.start_x = start, p.start_pattern_x = held, motor = kMotorX;
      if (c.routine == Routine::y) p.start_y = start, p.start_pattern_y = held, motor = kMotorY;
      if (c.routine == Routine::tool) p.start_tool = start, p.start_pattern_tool = held;
      p.x_switch_phase = p.y_switch_phase = p.tool_switch_phase = phase;
      sim::Machine& m = start_machine(p);
      const int16_t index = static_cast<int16_t>(a.half ? electrical : electrical / 2);
      const int16_t result = run_homing(motors(), ms, c.routine, c.cur_step, index);
      const int32_t pos = c.routine == Routine::x ? m.x() : c.routine == Routine::y ? m.y() : m.tool();
      EXPECT_EQ(pos, c.end + shift);
      EXPECT_TRUE(m.faults().empty()) << m.faults().size() << " faults, the first " << m.faults()[0].kind;
      EXPECT_EQ(m.pattern(motor), a.half ? kHalf[result] : kFull[result])
          << "the index handed back names the held pattern";
      EXPECT_EQ(m.phase(motor), a.half ? result : 2 * result) << "the index handed back names the rotor's phase";
    }
  }
}

// Given the tool's index in either step mode, as a plunge's retract leaves it
// (a one-coil half-step pattern included), home_tool leaves an index and a
// step mode that together name where the rotor stands, for a top switch at
// every phase: full step after a homing that stepped, the mode it had when
// the tool already stood at or above its switch.
TEST_F(HomingSimTest, HomeToolLeavesAnIndexAndModeThatNameTheRotorsPhase) {
  for (int32_t phase = 0; phase < 8; ++phase) {
    for (int32_t start : {-3, -1, 0, 1, 2, 5, 30, 31}) {
      for (char mode : {kHalfStep, kFullStep}) {
        const int electrical = floor_mod(phase + start, 8);
        if (mode == kFullStep && electrical % 2) continue;  // a one-coil pattern has no full-step index
        SCOPED_TRACE(testing::Message() << "switch at phase " << phase << ", tool at " << start << ", "
                                        << (mode == kHalfStep ? "half" : "full") << " step");
        sim::Params p;
        p.tool_switch_phase = phase;
        p.start_tool = start;
        p.start_pattern_tool = kHalf[electrical];
        sim::Machine& m = start_machine(p);
        int16_t index = static_cast<int16_t>(mode == kHalfStep ? electrical : electrical / 2);
        char now = mode;
        home_tool(motors(), ms, index, now, 100);
        EXPECT_TRUE(m.faults().empty()) << m.faults().size() << " faults, the first " << m.faults()[0].kind;
        EXPECT_LE(m.tool(), 0);
        EXPECT_GE(m.tool(), std::min(start, -1));
        if (start > 0) {
          EXPECT_EQ(now, kFullStep) << "a homing that stepped ends in full step";
        }
        EXPECT_EQ(m.phase(kMotorTool), now == kHalfStep ? index : 2 * index)
            << "index " << index << " in " << (now == kHalfStep ? "half" : "full") << " step";
      }
    }
  }
}

}  // namespace
}  // namespace vexul::test
