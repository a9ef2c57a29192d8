// The bridge board's verdict in vexul-latency, from the board's own figures.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_rig.h"
#include "chip_line.h"
#include "latency/board_check.h"
#include "latency/latency.h"

namespace vexul {
namespace {

struct VerdictCase {
  std::string name;
  std::vector<BoardRun> runs;
  Verdict verdict;
};

BoardRun run(uint32_t replayed, uint32_t late, int64_t worst_ns, uint64_t dry = 0) {
  BoardRun r;
  r.period_ms = 1;
  r.steps = replayed;
  r.timing = {replayed, late, worst_ns, dry};
  return r;
}

// Given the fastest move at 0.3 ms a step (its threshold 75 us), the board's
// figures of each period judge it: within 4 us fit, later but within the
// threshold marginal, past it or a queue that ran dry or nothing not fit.
TEST(BoardCheck, TheBoardsFiguresGiveTheVerdict) {
  const std::vector<VerdictCase> cases = {
      {"every event within 4 us", {run(1000, 0, 3500), run(3000, 0, 4000)}, Verdict::fit},
      {"late events within the threshold", {run(1000, 0, 3000), run(3000, 7, 75000)}, Verdict::marginal},
      {"an event past the threshold", {run(1000, 0, 3000), run(3000, 1, 75001)}, Verdict::not_fit},
      {"the queue ran dry once", {run(1000, 0, 1000), run(3000, 0, 1000, 1)}, Verdict::not_fit},
      {"nothing replayed", {}, Verdict::not_fit},
  };
  for (const VerdictCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(board_verdict(c.runs, 0.3), c.verdict);
  }
}

// Given a board with a machine on its cable, the check replays the step
// loop on it, each period's strobes selecting no motor of the machine: no
// motor moves, and the board's figures of every period are reported and
// judged.
TEST(BoardCheck, TheStepLoopRunsOnTheBoardAndNoMotorMoves) {
  bridge_test::BridgeRig rig;
  auto calendar = make_virtual_clock(0);
  auto planning = make_planning_clock(*calendar);
  BridgePort port(std::make_unique<test::ChipLine>(rig.chip), "/dev/ttyUSB0", *planning);
  ASSERT_TRUE(port.start(int64_t{3000000000}).ok());
  const MotionSettings ms = example_motion_settings();
  char* text = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  const int status = check_board({port, *planning, "/dev/ttyUSB0", ms, "examples/vexul.cfg", 0.4, out});
  std::fclose(out);
  const std::string report(text, size);
  std::free(text);
  // A board that replays every step on time is fit: the first step of each
  // period's run, from standstill, on time too.
  EXPECT_EQ(status, 0) << report;
  // One step more than measured each: the first, whose wait keeps no deadline.
  EXPECT_NE(report.find("the board, period 1.000 ms: 201 steps, 202 events replayed"), std::string::npos) << report;
  EXPECT_NE(report.find("the board, period 0.200 ms: 1001 steps, 1002 events replayed"), std::string::npos) << report;
  EXPECT_NE(report.find("its queue ran dry mid-move 0 times"), std::string::npos) << report;
  EXPECT_NE(report.find("events replayed, 0 later than 4 us"), std::string::npos) << report;
  EXPECT_NE(report.find("verdict: fit"), std::string::npos) << report;
  EXPECT_EQ(rig.machine->x(), 0);
  EXPECT_EQ(rig.machine->y(), 0);
  EXPECT_EQ(rig.machine->tool(), 0);
  EXPECT_TRUE(rig.machine->faults().empty());
}

}  // namespace
}  // namespace vexul
