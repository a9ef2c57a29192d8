// Late steps on a clock that jumps: which steps are counted late, how the
// steps after a late one are spaced, and what the operator is told after a
// job on a real port.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "fakes.h"
#include "job/sequence.h"
#include "motion/drive.h"
#include "motion/late_steps.h"
#include "motion/settings.h"
#include "run_support.h"
#include "sim/machine.h"

namespace vexul::test {
namespace {

// The virtual clock, but the monotonic time jumps by jump_ns at the end of
// wait number jump_at: the PC held the program up in that wait.
class JumpingClock : public Clock {
 public:
  int32_t seconds() override {
    now += kVirtualReadNs;
    return 1700000000 + static_cast<int32_t>(now / 1000000000);
  }
  int64_t monotonic_ns() override { return now; }
  void wait_until_ns(int64_t deadline_ns) override {
    check_stop();
    if (deadline_ns > now) now = deadline_ns;
    if (++waits == jump_at) now += jump_ns;
  }
  void sleep_until_ns(int64_t deadline_ns) override {
    ++sleep_only;
    wait_until_ns(deadline_ns);
  }

  int64_t now = 0;
  long waits = 0, jump_at = -1;
  long sleep_only = 0;  // waits that need not spin
  int64_t jump_ns = 0;
};

class LateStepTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    auto c = std::make_unique<JumpingClock>();
    jumping = c.get();
    fresh_pc(std::move(c));
    ms.A = ms.AD1 = 1;  // no ramp
  }
  // The times of the strobes: the first write of each three.
  std::vector<int64_t> strobe_times() const {
    std::vector<int64_t> t;
    for (size_t k = 0; k < port->ops.size(); k += 3) t.push_back(port->ops[k].at_ns);
    return t;
  }

  JumpingClock* jumping = nullptr;
};

TEST_F(LateStepTest, StepsPastTheirThresholdAreCountedAndTheWorstIsKept) {
  struct Case {
    const char* what;
    double ad;  // 2 with A = 2: periods of 1 ms, then 0.5 ms from the second step
    long jump_at;
    int64_t jump_ns;
    uint64_t late;
  };
  const Case cases[] = {
      {"1 ms, 200 us: under 250 us", 1, 3, 200000, 0},
      {"1 ms, 300 us: past 250 us", 1, 3, 300000, 1},
      {"0.5 ms, 120 us: under a quarter", 2, 3, 120000, 0},
      {"0.5 ms, 130 us: past a quarter", 2, 3, 130000, 1},
      {"in the last wait: seen when the call ends", 1, 10, 300000, 1},
      {"nothing jumps", 1, -1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pc().late_steps() = LateSteps{};
    ms.A = 2;
    jumping->waits = 0;
    jumping->jump_at = c.jump_at;
    jumping->jump_ns = c.jump_ns;
    rotate(motors(), ms, {kMotorX, kAway, 10, 1, kFullStep, c.ad}, 0);
    // Eight strobes and the return after the last wait; the second strobe
    // follows the call's first wait, which keeps no deadline.
    EXPECT_EQ(pc().late_steps().steps, 9u);
    EXPECT_EQ(pc().late_steps().late, c.late);
    EXPECT_EQ(pc().late_steps().worst_ns, c.jump_ns);
  }
  EXPECT_EQ(late_threshold_ns(10000000), 250000);
  EXPECT_EQ(late_threshold_ns(400000), 100000);
}

TEST_F(LateStepTest, TheWaitAfterACallsFirstStepOnlySleepsAndItsLatenessShortensNoLaterPeriod) {
  // Periods of 1 ms, then 0.5 ms from the second step; the first wait 3 ms late.
  ms.A = 2;
  jumping->jump_at = 1;
  jumping->jump_ns = 3000000;
  rotate(motors(), ms, {kMotorX, kAway, 6, 1, kFullStep, 2}, 0);
  EXPECT_EQ(jumping->sleep_only, 1);
  EXPECT_EQ(pc().late_steps().late, 0u);
  EXPECT_EQ(pc().late_steps().steps, 5u);
  const std::vector<int64_t> t = strobe_times();
  ASSERT_EQ(t.size(), 6u);
  EXPECT_EQ(t[1] - t[0], 4000000);
  for (size_t k = 2; k < t.size(); ++k) EXPECT_EQ(t[k] - t[k - 1], 500000) << "step " << k;
  // A late step later on is measured and counted as before.
  port->ops.clear();
  jumping->waits = 0;
  jumping->jump_at = 3;
  rotate(motors(), ms, {kMotorX, kAway, 6, 1, kFullStep, 2}, 0);
  EXPECT_EQ(jumping->sleep_only, 2);
  EXPECT_EQ(pc().late_steps().late, 1u);
}

TEST_F(LateStepTest, SmallLatenessKeepsTheScheduleAndALateStepGetsNoCatchUpBurst) {
  // Given a jump of 100 us (on time), the step after it is due on the old grid.
  jumping->jump_at = 3;
  jumping->jump_ns = 100000;
  rotate(motors(), ms, {kMotorX, kAway, 6, 1, kFullStep, 1}, 0);
  std::vector<int64_t> t = strobe_times();
  ASSERT_EQ(t.size(), 6u);
  EXPECT_EQ(t[3] - t[0], 3000000 + 100000);
  EXPECT_EQ(t[4] - t[0], 4000000);  // the period after the late one is shorter by its lateness

  // Given a jump of 3 ms (late), the periods count from the late step on.
  port->ops.clear();
  jumping->waits = 0;
  jumping->jump_ns = 3000000;
  rotate(motors(), ms, {kMotorX, kAway, 6, 1, kFullStep, 1}, 0);
  t = strobe_times();
  ASSERT_EQ(t.size(), 6u);
  EXPECT_EQ(t[3] - t[2], 4000000);
  for (size_t k = 4; k < t.size(); ++k) EXPECT_EQ(t[k] - t[k - 1], 1000000) << "step " << k;
}

TEST(LateStepLine, TheLineNamesTheCountAndTheWorst) {
  LateSteps count;
  EXPECT_EQ(late_steps_line(count),
            "vexul: 0 of 0 steps late (past a quarter of their period or 250 us), the worst 0.000 ms late");
  note_step(count, 100000, 1000000);
  note_step(count, 4210000, 1000000);
  note_step(count, -500, 1000000);
  EXPECT_EQ(late_steps_line(count),
            "vexul: 1 of 3 steps late (past a quarter of their period or 250 us), the worst 4.210 ms "
            "late: see \"Late steps\" in docs/timing.md");
}

// A whole job in this process; `real_machine` as for a device port.
std::string job_report(bool real_machine, long jump_at,
                       const std::string& holes = "X+00100Y+00100\nX+00300Y+00200\n") {
  ScratchDir dir;
  dir.write("vexul.cfg", "1 20 20 0.004 0.004 80 4 30 4 6 10 4 4\n");
  dir.write("board.drl", holes);
  const std::string here = std::filesystem::current_path();
  EXPECT_EQ(chdir(dir.path().c_str()), 0);
  auto c = std::make_unique<JumpingClock>();
  c->jump_at = jump_at;
  c->jump_ns = 5000000;
  PcParts parts;
  parts.port = std::make_unique<sim::Machine>(*c);
  parts.clock = std::move(c);
  auto terminal = std::make_unique<ScriptedTerminal>();
  terminal->keys = {'N'};
  parts.terminal = std::move(terminal);
  parts.real_machine = real_machine;
  Pc pc(std::move(parts));
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_job(pc, "board.drl"), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(chdir(here.c_str()), 0);
  return err;
}

TEST(LateStepReport, AJobEndsWithTheLateStepsAndTheHolesBoredAfterThem) {
  // Wait 3000 is in the start-up move of X, 2000 steps out and back home:
  // the homing after it finds any step it lost.
  const std::string late = job_report(true, 3000);
  EXPECT_NE(late.find("vexul: 1 of "), std::string::npos) << late;
  EXPECT_NE(late.find("the worst 5.000 ms late; no hole bored after them: see"), std::string::npos) << late;
  const std::string calm = job_report(true, -1);
  EXPECT_NE(calm.find("vexul: 0 of "), std::string::npos) << calm;
  // The simulated machine on a late PC stalls as a real one would: the same
  // line, and the holes bored after the late steps. Wait 8500 is in the move
  // to hole 2.
  const std::string start_up = job_report(false, 3000);
  EXPECT_NE(start_up.find("vexul: 1 of "), std::string::npos) << start_up;
  EXPECT_NE(start_up.find("late; no hole bored after them: see"), std::string::npos) << start_up;
  const std::string in_job = job_report(false, 8500);
  EXPECT_NE(in_job.find("late; holes bored after them: 1, the first hole 2: see"), std::string::npos) << in_job;
  // A third hole: a stalled rotor stays off until its axis homes, so every
  // hole after the late step counts.
  const std::string three = job_report(false, 8500, "X+00100Y+00100\nX+00300Y+00200\nX+00500Y+00300\n");
  EXPECT_NE(three.find("late; holes bored after them: 2, the first hole 2: see"), std::string::npos) << three;
  EXPECT_EQ(job_report(false, -1).find("steps late"), std::string::npos) << "on time, nothing is said";
}

}  // namespace
}  // namespace vexul::test
