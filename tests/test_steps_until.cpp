// Moves that wait on an input, on a port that replays its steps later: the
// drive plans every step the bound allows, the port says where its machine
// stopped, and the index handed back is that of the pattern the motor holds
// there. The planning clock times the planned steps as a direct port's clock
// would.
#include <cstdint>
#include <string>
#include <vector>

#include "fakes.h"
#include "motion/drive.h"
#include "motion/homing.h"
#include "motion/wiring.h"
#include "platform/clock.h"

namespace vexul::test {
namespace {

// A port that queues its strobes with their planned times and, like a board
// that tests the input itself, replays a move that waits on an input only
// after all of it was planned: its input answers after answer_after strobes
// of the run.
class ReplayingPort : public PortBackend {
 public:
  explicit ReplayingPort(Clock& planning) : planning_(planning) {}
  struct Strobe {
    uint8_t selected;
    int64_t at_ns;
  };
  void write_data(uint8_t) override {}
  uint8_t read_status() override { return 0; }
  uint8_t read_control() override { return 0; }
  void write_control(uint8_t) override {}
  void strobe(uint8_t, uint8_t selected, uint8_t) override {
    planned.push_back({selected, planning_.monotonic_ns()});
    if (!in_move_) made.push_back(planned.back());  // a move that waits on nothing is made as planned
  }
  StepsUntil steps_until(const StatusTest&, uint64_t limit, const std::function<void(uint64_t)>& step) override {
    const size_t before = made.size(), first = planned.size();
    in_move_ = true;
    for (uint64_t k = 0; k < limit; ++k) step(k);
    in_move_ = false;
    // The machine makes the planned steps until its input answers.
    for (size_t k = first; k < planned.size() && made.size() < answer_after; ++k) made.push_back(planned[k]);
    const uint64_t n = made.size() - before;
    return {n, made.size() >= answer_after};
  }

  size_t answer_after = 0;
  std::vector<Strobe> planned, made;

 private:
  Clock& planning_;
  bool in_move_ = false;
};

class StepsUntilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    request_stop(0);
    ms.cycle3 = 1;
    ms.A = 10;
    ms.AD1 = ms.AD2 = 4;
  }
  MotionSettings ms;
  std::unique_ptr<Clock> direct_clock = make_virtual_clock(1700000000);
  std::unique_ptr<Clock> planning = make_planning_clock(*direct_clock);
  ReplayingPort replaying{*planning};
  RecordingPort direct{*direct_clock};
  LateSteps late;
};

// The selected bytes a direct port was written, each with its time.
std::vector<ReplayingPort::Strobe> direct_strobes(const RecordingPort& port) {
  std::vector<ReplayingPort::Strobe> out;
  for (size_t k = 0; k + 2 < port.ops.size();) {
    if (port.ops[k].kind != 'D') {
      ++k;
      continue;
    }
    out.push_back({port.ops[k + 1].value, port.ops[k].at_ns});
    k += 3;
  }
  return out;
}

struct ReplayCase {
  std::string name;
  Motor motor;
  double cur_step;  // X and Y: the count handed to the homing
  int16_t index;
  size_t answer_after;  // strobes, the fast move's included
};

// Given the same machine, a homing through the replaying port makes the
// strobes a direct port makes, at the same times, and hands back the same
// index, though it planned the creep to its bound.
TEST_F(StepsUntilTest, ReplayedHomingStopsWhereTheDirectOneStops) {
  const std::vector<ReplayCase> cases = {
      {"X: fast move of 12, then 5 creep steps", kMotorX, 512, 1, 17},
      {"Y: creep only, 7 half steps", kMotorY, 1000, 6, 7},
      {"tool: switch closed at the first test", kMotorTool, 0, 3, 0},
      {"tool: 9 creep steps", kMotorTool, 0, 2, 9},
  };
  const uint8_t bits[kMotorCount] = {kStatusXHome, kStatusYHome, kStatusToolTop};  // by motor
  for (const ReplayCase& c : cases) {
    SCOPED_TRACE(c.name);
    direct.ops.clear();
    replaying.planned.clear();
    replaying.made.clear();
    replaying.answer_after = c.answer_after;
    const size_t writes = 3 * c.answer_after;
    direct.status_fn = [&](size_t w) { return static_cast<uint8_t>(w < writes ? bits[c.motor] : 0); };
    const Motors on_direct{direct, *direct_clock, late};
    const Motors on_replay{replaying, *planning, late};
    const auto home = [&](const Motors& m) {
      if (c.motor == kMotorTool) return creep_tool_home(m, ms, c.index, 100);
      return home_table_axis(m, ms, c.motor, c.cur_step, c.index, c.cur_step + 100);
    };
    const int64_t direct_start = direct_clock->monotonic_ns(), planned_start = planning->monotonic_ns();
    const int16_t direct_index = home(on_direct);
    const int16_t replayed_index = home(on_replay);
    EXPECT_EQ(replayed_index, direct_index);
    EXPECT_GT(replaying.planned.size(), replaying.made.size()) << "the creep is planned to its bound";
    const std::vector<ReplayingPort::Strobe> want = direct_strobes(direct);
    ASSERT_EQ(replaying.made.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) {
      EXPECT_EQ(replaying.made[k].selected, want[k].selected) << "strobe " << k;
      EXPECT_EQ(replaying.made[k].at_ns - planned_start, want[k].at_ns - direct_start) << "strobe " << k;
    }
  }
}

// Given an input that never answers, the bound ends the creep: the index of
// the alarm is that of the last step the machine made, the bound's.
TEST_F(StepsUntilTest, ReplayedCreepThatNeverAnswersStopsAtItsBound) {
  replaying.answer_after = 1000000;
  const Motors on_replay{replaying, *planning, late};
  try {
    creep_tool_home(on_replay, ms, 1, 10);  // 10 + the margin of 100 steps
    FAIL() << "the creep did not give up";
  } catch (const SwitchSilent& s) {
    EXPECT_EQ(s.motor, kMotorTool);
    EXPECT_EQ(replaying.made.size(), 110u);
    EXPECT_EQ(s.index, (1 - 110 % 4 + 4) % 4);
  }
}

// The planning clock waits for nothing: it is wherever the last deadline
// put it, while its seconds and its calendar are the screen's clock's.
TEST_F(StepsUntilTest, PlanningClockKeepsTheDeadlinesAndTheCalendarApart) {
  const int32_t seconds = direct_clock->seconds();
  planning->wait_until_ns(5000000000);
  planning->wait_until_ns(1000);  // a deadline behind: time does not go back
  EXPECT_EQ(planning->monotonic_ns(), 5000000000);
  EXPECT_EQ(planning->seconds(), direct_clock->seconds());
  EXPECT_LT(direct_clock->seconds() - seconds, 1) << "the calendar did not run on with the plan";
  EXPECT_EQ(planning->calendar_ms(), direct_clock->calendar_ms());
}

}  // namespace
}  // namespace vexul::test
