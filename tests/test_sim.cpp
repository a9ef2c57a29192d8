// The simulated machine as a model: latching, rotors, hard stops, switches,
// sensor, plunges and dragged tools, driven by strobes written here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/machine.h"
#include "sim_strobes.h"

namespace vexul::sim {
namespace {

using namespace strobes;

class SimDecode : public ClockedTest {};
class SimSelect : public ClockedTest {};
class SimStatus : public ClockedTest {};
class SimHardStop : public ClockedTest {};
class SimBoard : public ClockedTest {};
class SimRecord : public ClockedTest {};
class SimControl : public ClockedTest {};
class SimTiming : public ClockedTest {};
class SimPhase : public ClockedTest {};

void set_phase(Params& p, int motor, int32_t phase) {
  (motor == kMotorX ? p.x_switch_phase : motor == kMotorY ? p.y_switch_phase : p.tool_switch_phase) = phase;
}

int32_t position(const Machine& m, int motor) {
  return motor == kMotorX ? m.x() : motor == kMotorY ? m.y() : m.tool();
}

// The model's tests below count from switches at phase 0 of their rotors,
// where a position and its electrical position are one number mod 8 and the
// pattern of a place is read off one table; SimPhase takes the other phases.
Params phase_zero() {
  Params p;
  p.x_switch_phase = p.y_switch_phase = p.tool_switch_phase = 0;
  return p;
}

// Every axis at the given place, each rotor held by the pattern of its place.
Params held_at(int32_t x, int32_t y, int32_t tool) {
  Params p = phase_zero();
  p.start_x = x;
  p.start_y = y;
  p.start_tool = tool;
  p.start_pattern_x = at(x);
  p.start_pattern_y = at(y);
  p.start_pattern_tool = at(tool);
  return p;
}

Params held_motor_at(int motor, int32_t pos) {
  return held_at(motor == kMotorX ? pos : 0, motor == kMotorY ? pos : 0, motor == kMotorTool ? pos : 0);
}

TEST_F(SimDecode, APatternOneToFourPositionsAwayMovesOrSlipsAsARotorWould) {
  struct Case {
    const char* what;
    uint8_t pattern;  // from a rotor at 100, electrical position 4 (pattern 5)
    int32_t expect;
    const char* fault;  // nullptr: none
    int32_t detail;
  };
  const std::vector<Case> cases = {
      {"one forward", 1, 101, nullptr, 0},
      {"two forward", 9, 102, nullptr, 0},
      {"one back", 4, 99, nullptr, 0},
      {"two back", 6, 98, nullptr, 0},
      {"three forward: slips, goes the short way", 8, 103, "slip", 3},
      {"three back: slips, goes the short way", 2, 97, "slip", -3},
      {"four away: slips and stays", 10, 100, "slip", 4},
      {"the pattern it holds", 5, 100, nullptr, 0},
  };
  for (int motor = 0; motor < kMotorCount; ++motor) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "motor " << motor << ": " << c.what);
      Machine m(clock(), held_motor_at(motor, 100));
      strobe(clock(), m, motor, c.pattern);
      EXPECT_EQ(position(m, motor), c.expect);
      EXPECT_EQ(m.x() + m.y() + m.tool(), c.expect) << "another axis moved";
      EXPECT_EQ(m.pattern(motor), c.pattern);
      ASSERT_EQ(m.faults().size(), c.fault ? 1u : 0u);
      if (c.fault) {
        EXPECT_EQ(m.faults()[0].kind, c.fault);
        EXPECT_EQ(m.faults()[0].motor, motor);
        EXPECT_EQ(m.faults()[0].detail, c.detail);
      }
    }
  }
}

TEST_F(SimDecode, APatternOutsideTheTableIsRecordedAndTheRotorStays) {
  for (uint8_t bad : {0, 3, 7, 11, 12, 13, 14, 15}) {
    SCOPED_TRACE(testing::Message() << "pattern " << int(bad));
    Machine m(clock(), held_at(100, 0, 0));
    strobe(clock(), m, kMotorX, bad);
    EXPECT_EQ(m.x(), 100);
    EXPECT_EQ(m.pattern(kMotorX), 5) << "a bad pattern holds no rotor";
    ASSERT_EQ(m.faults().size(), 1u);
    EXPECT_EQ(m.faults()[0].kind, "bad_pattern");
    EXPECT_EQ(m.faults()[0].motor, kMotorX);
    EXPECT_EQ(m.faults()[0].detail, bad);
    // Given a bad pattern between, the next step counts from where the rotor stands.
    strobe(clock(), m, kMotorX, 9);
    EXPECT_EQ(m.x(), 102);
  }
}

TEST_F(SimDecode, TheHalfAndFullStepSequencesRunBothWaysWithoutFault) {
  Machine m(clock(), held_at(0, 0, 0));
  walk(clock(), m, kMotorY, 0, 16);
  EXPECT_EQ(m.y(), 16);
  walk(clock(), m, kMotorY, 16, -5);
  EXPECT_EQ(m.y(), -5);
  // Full steps of X take every other pattern: 6, 5, 9, 10, ...
  const uint8_t full[4] = {10, 6, 5, 9};
  for (int i = 1; i <= 8; ++i) strobe(clock(), m, kMotorX, full[i % 4]);
  EXPECT_EQ(m.x(), 16);
  for (int i = 7; i >= -3; --i) strobe(clock(), m, kMotorX, full[((i % 4) + 4) % 4]);
  EXPECT_EQ(m.x(), -6);
  EXPECT_TRUE(m.faults().empty());
}

TEST_F(SimDecode, TheFirstPatternAfterSwitchingOnPullsToTheNearestPositionWithoutSlip) {
  struct Case {
    int32_t start;
    uint8_t pattern;
    int32_t expect;
  };
  const std::vector<Case> cases = {
      {0, 10, 0}, {0, 2, 1},   {0, 6, 2},   {0, 4, 3},  {0, 5, 4},  // four away: a tie goes forward
      {0, 1, -3}, {0, 9, -2},  {0, 8, -1},  {13, 6, 10}, {13, 10, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "from " << c.start << " pattern " << int(c.pattern));
    Params p = phase_zero();
    p.start_y = c.start;
    Machine m(clock(), p);
    EXPECT_EQ(m.pattern(kMotorY), kNoPattern);
    strobe(clock(), m, kMotorY, c.pattern);
    EXPECT_EQ(m.y(), c.expect);
    EXPECT_TRUE(m.faults().empty());
    // From now on the rotor is held: four away is a slip.
    strobe(clock(), m, kMotorY, at(c.expect + 4));
    ASSERT_EQ(m.faults().size(), 1u);
    EXPECT_EQ(m.faults()[0].kind, "slip");
  }
}

TEST_F(SimDecode, ABadFirstPatternHoldsNothingSoTheNextOneStillPulls) {
  Machine m(clock(), phase_zero());
  strobe(clock(), m, kMotorTool, 0);
  strobe(clock(), m, kMotorTool, 1);  // three positions back from 0: a pull, not a slip
  EXPECT_EQ(m.tool(), -3);
  ASSERT_EQ(m.faults().size(), 1u);
  EXPECT_EQ(m.faults()[0].kind, "bad_pattern");
}

TEST_F(SimSelect, OnlyTheSelectedMotorLatchesAndCodesZeroAndFourToSevenLatchNothing) {
  struct Case {
    uint8_t value;
    int32_t x, y, tool;
  };
  // Every rotor at 0 holds pattern 10; pattern 2 is one position forward.
  const std::vector<Case> cases = {
      {0x12, 0, 1, 0}, {0x22, 1, 0, 0}, {0x32, 0, 0, 1}, {0x02, 0, 0, 0},
      {0x42, 0, 0, 0}, {0x52, 0, 0, 0}, {0x62, 0, 0, 0}, {0x72, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "write " << int(c.value));
    Machine m(clock(), held_at(0, 0, 0));
    m.write_data(c.value);
    EXPECT_EQ(m.x(), c.x);
    EXPECT_EQ(m.y(), c.y);
    EXPECT_EQ(m.tool(), c.tool);
    EXPECT_TRUE(m.faults().empty());
  }
}

TEST_F(SimSelect, AStrobeLatchesOnceAndUnselectedWritesOfBadPatternsAreNoFault) {
  Machine m(clock(), held_at(0, 0, 0));
  m.write_data(0);  // the port start-up: all data lines low, no motor selected
  strobe(clock(), m, kMotorX, 6);
  strobe(clock(), m, kMotorTool, 2);
  EXPECT_EQ(m.x(), 2);
  EXPECT_EQ(m.y(), 0);
  EXPECT_EQ(m.tool(), 1);
  EXPECT_TRUE(m.faults().empty());
}

TEST_F(SimStatus, SwitchesAndSensorReadAgainstPositionAndInjectedFaults) {
  struct Case {
    const char* what;
    int32_t x, y, tool;
    void (*inject)(Params&);
    uint8_t expect;
  };
  auto none = [](Params&) {};
  const std::vector<Case> cases = {
      {"all home", 0, 0, 0, none, 0x07},
      {"X off its switch", 1, 0, 0, none, 0x47},
      {"X past its switch", -20, 0, 0, none, 0x07},
      {"Y off its switch", 0, 1, 0, none, 0x87},
      {"Y past its switch", 0, -3, 0, none, 0x07},
      {"tool below its top switch", 0, 0, 1, none, 0x17},
      {"tool just above the sensor", 0, 0, 259, none, 0x17},
      {"tool at the sensor depth", 0, 0, 260, none, 0x37},
      {"tool at the end of its travel", 0, 0, 400, none, 0x37},
      {"all away", 5, 5, 300, none, 0xF7},
      {"dead X switch", 0, 0, 0, [](Params& p) { p.x_switch_dead = true; }, 0x47},
      {"dead Y switch", 0, 0, 0, [](Params& p) { p.y_switch_dead = true; }, 0x87},
      {"dead top switch", 0, 0, 0, [](Params& p) { p.top_switch_dead = true; }, 0x17},
      {"sensor never answers", 0, 0, 300, [](Params& p) { p.sensor_fault = SensorFault::never; }, 0x17},
      {"sensor always answers", 0, 0, 0, [](Params& p) { p.sensor_fault = SensorFault::always; }, 0x27},
      {"low bits 0", 0, 0, 0, [](Params& p) { p.status_low = 0; }, 0x00},
      {"low bits 15", 0, 0, 0, [](Params& p) { p.status_low = 15; }, 0x0F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Params p = held_at(c.x, c.y, c.tool);
    c.inject(p);
    Machine m(clock(), p);
    EXPECT_EQ(m.read_status(), c.expect);
  }
}

TEST_F(SimStatus, ASwitchReportsFromTheStepThatReachesZero) {
  Machine m(clock(), held_at(4, 3, 2));
  const struct {
    int motor;
    uint8_t bit;
    int32_t from;
  } axes[] = {{kMotorX, 0x40, 4}, {kMotorY, 0x80, 3}, {kMotorTool, 0x10, 2}};
  for (const auto& a : axes) {
    SCOPED_TRACE(testing::Message() << "motor " << a.motor);
    walk(clock(), m, a.motor, a.from, 1);
    EXPECT_EQ(m.read_status() & a.bit, a.bit);
    walk(clock(), m, a.motor, 1, 0);
    EXPECT_EQ(m.read_status() & a.bit, 0);
  }
  walk(clock(), m, kMotorTool, 0, 259);
  EXPECT_EQ(m.read_status() & 0x20, 0);
  walk(clock(), m, kMotorTool, 259, 260);
  EXPECT_EQ(m.read_status() & 0x20, 0x20);
}

TEST_F(SimHardStop, AStepIntoAStopDoesNotMoveAndIsRecorded) {
  struct Case {
    const char* what;
    int motor;
    int32_t start;
    int step;  // half steps the pattern asks for
    int32_t expect;
    int32_t held_back;
  };
  const std::vector<Case> cases = {
      {"X one past the near stop", kMotorX, -20, -1, -20, -1},
      {"X two across the near stop", kMotorX, -19, -2, -20, -1},
      {"X into the far stop", kMotorX, 40000, 1, 40000, 1},
      {"Y two into the far stop", kMotorY, 40000, 2, 40000, 2},
      {"Y two across the far stop", kMotorY, 39999, 2, 40000, 1},
      {"Y into the near stop", kMotorY, -20, -1, -20, -1},
      {"tool above its near stop", kMotorTool, -20, -2, -20, -2},
      {"tool at the end of its travel", kMotorTool, 400, 1, 400, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Params p = held_motor_at(c.motor, c.start);
    p.surface = 1000;  // keeps the tool out of the board here
    p.tool_travel = 400;
    Machine m(clock(), p);
    strobe(clock(), m, c.motor, at(c.start + c.step));
    EXPECT_EQ(position(m, c.motor), c.expect);
    ASSERT_EQ(m.faults().size(), 1u);
    EXPECT_EQ(m.faults()[0].kind, "hard_stop");
    EXPECT_EQ(m.faults()[0].motor, c.motor);
    EXPECT_EQ(m.faults()[0].detail, c.held_back);
  }
}

TEST_F(SimHardStop, ARotorHeldAtTheStopLeavesItWithTheFirstStepBack) {
  // Given patterns that walk on into the stop, the rotor stays where the stop
  // holds it, and the step counts from there when the axis turns round.
  Machine m(clock(), held_at(-18, 0, 0));
  walk(clock(), m, kMotorX, -18, -22);
  EXPECT_EQ(m.x(), -20);
  EXPECT_EQ(m.faults().size(), 2u);
  strobe(clock(), m, kMotorX, at(-19));
  EXPECT_EQ(m.x(), -19);
}

TEST_F(SimHardStop, StopsFollowTheParameters) {
  Params p = held_at(100, 0, 0);
  p.x_travel = 101;
  p.beyond_switch = 0;
  Machine m(clock(), p);
  walk(clock(), m, kMotorX, 100, 103);
  EXPECT_EQ(m.x(), 101);
  walk(clock(), m, kMotorY, 0, -1);
  EXPECT_EQ(m.y(), 0);
  EXPECT_EQ(m.faults().size(), 3u);
}

TEST_F(SimBoard, EachDescentThroughTheSurfaceIsOnePlungeWhereTheTableStood) {
  Machine m(clock(), held_at(124, 36, 0));
  walk(clock(), m, kMotorTool, 0, 300);
  ASSERT_EQ(m.plunges().size(), 1u);
  EXPECT_EQ(m.plunges()[0].x, 124);
  EXPECT_EQ(m.plunges()[0].y, 36);
  walk(clock(), m, kMotorTool, 300, 199);
  walk(clock(), m, kMotorX, 124, 130);
  walk(clock(), m, kMotorTool, 199, 200);
  ASSERT_EQ(m.plunges().size(), 2u);
  EXPECT_EQ(m.plunges()[1].x, 130);
  EXPECT_TRUE(m.faults().empty());
}

TEST_F(SimBoard, AFullStepOverTheSurfaceIsAPlungeAndStartingInTheBoardIsNot) {
  struct Case {
    int32_t start;
    int step;
    size_t plunges;
  };
  const std::vector<Case> cases = {{198, 2, 1}, {199, 2, 1}, {199, 1, 1}, {198, 1, 0},
                                   {200, 1, 0}, {200, -1, 0}, {201, -2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "tool at " << c.start << " steps " << c.step);
    Machine m(clock(), held_at(0, 0, c.start));
    strobe(clock(), m, kMotorTool, at(c.start + c.step));
    EXPECT_EQ(m.plunges().size(), c.plunges);
  }
}

TEST_F(SimBoard, TheTableMovingWithTheToolInTheBoardDragsIt) {
  struct Case {
    int32_t tool;
    int motor;
    int step;
    bool dragged;
  };
  const std::vector<Case> cases = {{200, kMotorX, 2, true}, {260, kMotorY, -1, true},
                                   {199, kMotorX, 2, false}, {199, kMotorY, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "tool at " << c.tool << " motor " << c.motor);
    Machine m(clock(), held_at(50, 50, c.tool));
    strobe(clock(), m, c.motor, at(50 + c.step));
    EXPECT_EQ(position(m, c.motor), 50 + c.step) << "a dragged tool does not hold the table";
    ASSERT_EQ(m.faults().size(), c.dragged ? 1u : 0u);
    if (c.dragged) {
      const Fault& f = m.faults()[0];
      EXPECT_EQ(f.kind, "dragged_tool");
      EXPECT_EQ(f.motor, c.motor);
      EXPECT_EQ(f.detail, c.step);
      EXPECT_EQ(f.tool, c.tool);
      EXPECT_EQ(f.x, 50);
      EXPECT_EQ(f.y, 50);
    }
  }
}

struct TimingCase {
  const char* what;
  std::vector<int64_t> periods_us;  // between the strobes of one rotor, each a half step on
  int stalled_at;                   // the strobe that stalls (0: none), counted from 1
  int64_t asked_ns;                 // the period that strobe asked
};

// The default rotor: starts at 500 us, follows down to 100 us, each period
// at most 200 us shorter than the one before. The first strobe comes from
// standstill and is always followed.
TEST_F(SimTiming, AStepTooSoonStallsAndTheRotorStaysWhereItIs) {
  const std::vector<TimingCase> cases = {
      {"the start period from standstill", {500, 500, 500}, 0, 0},
      {"just under the start period from standstill", {499}, 2, 499000},
      {"the example's ramp of X and Y: 1 ms down by 0.1", {1000, 900, 800, 700, 600, 500, 400, 300, 200, 200}, 0, 0},
      {"speeding up by the acceleration", {500, 300, 100, 100}, 0, 0},
      {"speeding up by more than the acceleration", {500, 300, 99}, 4, 99000},
      {"speeding up by 1 us more than the acceleration, above the fastest", {500, 299}, 3, 299000},
      {"running below the start period, then 1 us more than the acceleration", {600, 400, 199}, 4, 199000},
      {"from 0.6 ms: above the start period still counts as running", {600, 400}, 0, 0},
      {"below the fastest period", {500, 300, 100, 99}, 5, 99000},
      {"no wait at all", {500, 0}, 3, 0},
      {"no ramp: the top speed from standstill", {200, 200}, 2, 200000},
      {"standing still for longer than the start period: from standstill again", {500, 300, 3000, 300}, 5, 300000},
      {"slowing down is always followed", {500, 300, 100, 450, 250}, 0, 0},
  };
  for (int motor = 0; motor < kMotorCount; ++motor) {
    for (const TimingCase& c : cases) {
      SCOPED_TRACE(testing::Message() << "motor " << motor << ": " << c.what);
      Machine m(clock(), held_motor_at(motor, 100));
      strobe(clock(), m, motor, at(101));
      for (size_t k = 0; k < c.periods_us.size(); ++k) {
        const int32_t before = position(m, motor);
        strobe(clock(), m, motor, at(102 + static_cast<int32_t>(k)), c.periods_us[k] * 1000);
        const bool stalls = static_cast<int>(k) + 2 == c.stalled_at;
        EXPECT_EQ(position(m, motor), stalls ? before : before + 1) << "strobe " << k + 2;
        if (stalls) break;
      }
      ASSERT_EQ(m.faults().size(), c.stalled_at ? 1u : 0u);
      if (c.stalled_at) {
        EXPECT_EQ(m.faults()[0].kind, "stall");
        EXPECT_EQ(m.faults()[0].motor, motor);
        EXPECT_EQ(m.faults()[0].detail, c.asked_ns);
      }
    }
  }
}

// Given a stall, the rotor stands: strobes at the same rate stall too, and
// the next strobe at the start period starts it again from where it stood,
// the patterns it missed being two and three positions away by then.
TEST_F(SimTiming, AStalledRotorStaysStalledUntilTheStartRate) {
  Machine m(clock(), held_motor_at(kMotorX, 100));
  strobe(clock(), m, kMotorX, at(101));
  strobe(clock(), m, kMotorX, at(102), 100000);
  strobe(clock(), m, kMotorX, at(103), 100000);
  EXPECT_EQ(m.x(), 101);
  ASSERT_EQ(m.faults().size(), 2u);
  EXPECT_EQ(m.faults()[1].kind, "stall");
  strobe(clock(), m, kMotorX, at(103), 500000);
  EXPECT_EQ(m.x(), 103) << "two away: a move, not a slip";
  EXPECT_EQ(m.faults().size(), 2u);
  // Without a wait the other rotors are not held back by this one.
  strobe(clock(), m, kMotorY, at(1), 0);
  EXPECT_EQ(m.y(), 1);
  EXPECT_EQ(m.faults().size(), 2u);
}

TEST_F(SimTiming, ARotorWithNoLimitsFollowsAnyRate) {
  Params p = held_at(0, 0, 0);
  p.start_period_us = p.fastest_period_us = p.acceleration_us = 0;
  Machine m(clock(), p);
  for (int32_t k = 1; k <= 50; ++k) strobe(clock(), m, kMotorY, at(k), 0);
  EXPECT_EQ(m.y(), 50);
  EXPECT_TRUE(m.faults().empty());
}

TEST_F(SimTiming, ThePlungeTimeAndTheMachinesTimeComeFromTheClock) {
  Params p = held_at(0, 0, 198);
  p.start_time_ns = 7000000000;  // seven seconds from earlier runs
  Machine m(clock(), p);
  clock().wait_ns(3000000000);  // before the first data write: not counted
  strobe(clock(), m, kMotorTool, at(199));
  strobe(clock(), m, kMotorTool, at(200), 1500000);
  ASSERT_EQ(m.plunges().size(), 1u);
  EXPECT_EQ(m.plunges()[0].t_ns, 7001500000);
  strobe(clock(), m, kMotorTool, at(199), 2500000);
  EXPECT_EQ(m.time_ns(), 7004000000);
  EXPECT_EQ(m.now().start_time_ns, 7004000000);
}

TEST_F(SimRecord, FaultsAreKeptUpToTheCapAndCountedBeyond) {
  Machine m(clock());
  for (size_t i = 0; i < Machine::kFaultCap + 500; ++i) strobe(clock(), m, kMotorY, 0);
  EXPECT_EQ(m.faults().size(), Machine::kFaultCap);
  EXPECT_EQ(m.faults_dropped(), 500u);
}

// Given a rotor held from an earlier run, its slips are before homing until
// the program has brought the axis onto its switch in this run: a pattern the
// rotor took, then the switch read closed. A switch read before any step
// counts for nothing, since nothing yet tells the program which pattern holds
// the rotor there.
TEST_F(SimRecord, ASlipIsBeforeHomingUntilATakenPatternAndThenTheSwitchReadClosed) {
  Machine m(clock(), held_at(0, 0, 0));
  EXPECT_EQ(m.read_status() & 0x40, 0) << "X stands on its switch";
  strobe(clock(), m, kMotorX, at(4));  // four away: a slip, the rotor stays
  strobe(clock(), m, kMotorX, at(2));  // taken: out to 2
  strobe(clock(), m, kMotorX, at(6));  // four away again, before the switch is read
  strobe(clock(), m, kMotorX, at(0));  // taken: back onto the switch
  EXPECT_EQ(m.read_status() & 0x40, 0);
  strobe(clock(), m, kMotorX, at(4));  // four away, now of a homed axis
  ASSERT_EQ(m.faults().size(), 3u);
  for (const Fault& f : m.faults()) EXPECT_EQ(f.kind, "slip");
  EXPECT_TRUE(m.faults()[0].before_homing);
  EXPECT_TRUE(m.faults()[1].before_homing);
  EXPECT_FALSE(m.faults()[2].before_homing);
}

// Given a switch at any phase, the rotor standing on it is held by that
// phase's pattern, a pattern one or two away moves it, four away slips: the
// phase shifts the patterns along the axis and nothing else.
TEST_F(SimPhase, TheSwitchPhaseNamesThePatternOfTheRotorAtItsSwitch) {
  for (int motor = 0; motor < kMotorCount; ++motor) {
    for (int32_t phase = 0; phase < 8; ++phase) {
      SCOPED_TRACE(testing::Message() << "motor " << motor << ", switch at phase " << phase);
      Params p;
      set_phase(p, motor, phase);
      p.start_pattern_x = p.start_pattern_y = p.start_pattern_tool = at(phase);
      Machine m(clock(), p);
      EXPECT_EQ(m.phase(motor), phase);
      strobe(clock(), m, motor, at(phase + 1));
      EXPECT_EQ(position(m, motor), 1);
      EXPECT_EQ(m.phase(motor), (phase + 1) % 8);
      strobe(clock(), m, motor, at(phase - 1));
      EXPECT_EQ(position(m, motor), -1);
      EXPECT_TRUE(m.faults().empty());
      strobe(clock(), m, motor, at(phase + 3));
      EXPECT_EQ(position(m, motor), -1);
      ASSERT_EQ(m.faults().size(), 1u);
      EXPECT_EQ(m.faults()[0].kind, "slip");
    }
  }
}

// The switch reads from the rotor's place, whatever its phase. A full-step
// creep (two coils on: the even electrical positions) ends on a switch at an
// even phase and half a step beyond one at an odd phase.
TEST_F(SimPhase, AFullStepCreepEndsOnAnEvenPhaseSwitchAndHalfAStepBeyondAnOddOne) {
  const struct {
    int motor;
    uint8_t bit;
  } axes[] = {{kMotorX, 0x40}, {kMotorTool, 0x10}};
  for (const auto& a : axes) {
    for (int32_t phase = 0; phase < 8; ++phase) {
      SCOPED_TRACE(testing::Message() << "motor " << a.motor << ", switch at phase " << phase);
      Params p;
      set_phase(p, a.motor, phase);
      const int32_t start = phase % 2 ? 21 : 20;  // on a two-coil pattern
      (a.motor == kMotorX ? p.start_x : p.start_tool) = start;
      (a.motor == kMotorX ? p.start_pattern_x : p.start_pattern_tool) = at(phase + start);
      Machine m(clock(), p);
      int32_t electrical = phase + start;
      int steps = 0;
      while ((m.read_status() & a.bit) && steps++ < 20) {
        electrical -= 2;
        strobe(clock(), m, a.motor, at(electrical));
      }
      EXPECT_EQ(position(m, a.motor), phase % 2 ? -1 : 0);
      EXPECT_EQ(m.read_status() & a.bit, 0);
      EXPECT_TRUE(m.faults().empty());
    }
  }
}

TEST_F(SimControl, TheControlRegisterStartsAtItsStartValueAndKeepsWhatIsWritten) {
  Machine def(clock());
  EXPECT_EQ(def.read_control(), 0x0C);
  Params p;
  p.control_start = 0xE4;
  Machine m(clock(), p);
  EXPECT_EQ(m.read_control(), 0xE4);
  m.write_control(0x0E);
  EXPECT_EQ(m.read_control(), 0x0E);
  m.write_data(0x3A);  // the data lines do not reach the control register
  EXPECT_EQ(m.read_control(), 0x0E);
}

}  // namespace
}  // namespace vexul::sim
