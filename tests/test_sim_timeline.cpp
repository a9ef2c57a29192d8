// The simulated machine's timeline: one line per pattern a motor takes,
// timed from the machine's first data write on the clock it runs on.
#include <gtest/gtest.h>

#include <memory>

#include "platform/clock.h"
#include "run_support.h"
#include "sim/machine.h"
#include "sim/timeline.h"

namespace vexul {
namespace {

using test::EnvSetting;
using test::ScratchDir;

// Given strobes of each motor at known virtual times after a first write of
// 0, the timeline holds one line per latch, in microseconds from that first
// write, each motor named by its select code (0 Y, 1 X, 2 tool); writes with
// no motor selected leave no line.
TEST(SimTimeline, EachLatchIsALineTimedFromTheFirstWrite) {
  ScratchDir dir;
  auto clock = make_virtual_clock();
  clock->wait_ns(123456789);  // the clock's own zero is not the timeline's
  {
    sim::Machine machine(*clock);
    std::unique_ptr<sim::Timeline> timeline;
    Disk disk;
    ASSERT_TRUE(sim::Timeline::open(disk, dir.file("tl"), timeline).ok());
    machine.record_timeline(std::move(timeline));
    machine.write_data(0);
    const struct {
      int64_t after_ns;
      uint8_t pattern, select;
    } strobes[] = {{500000, 9, 0x30}, {1000500, 10, 0x10}, {1001, 6, 0x20}};
    for (const auto& s : strobes) {
      clock->wait_ns(s.after_ns);
      machine.write_data(s.pattern);
      machine.write_data(s.pattern | s.select);
      machine.write_data(s.pattern);
    }
  }
  EXPECT_EQ(dir.read("tl"), "500.000 2 9\n1500.500 0 10\n1501.501 1 6\n");
}

TEST(SimTimeline, AFileThatCannotBeWrittenIsNamedWithItsSetting) {
  EnvSetting timeline("VEXUL_TIMELINE", "/nonexistent/dir/tl");
  EnvSetting machine_file("VEXUL_MACHINE", nullptr);
  auto clock = make_virtual_clock();
  std::unique_ptr<sim::Machine> machine;
  const Outcome made = sim::machine_from_env(*clock, machine);
  ASSERT_FALSE(made.ok());
  EXPECT_NE(made.report().find("VEXUL_TIMELINE"), std::string::npos) << made.report();
  EXPECT_NE(made.report().find("/nonexistent/dir/tl"), std::string::npos) << made.report();
  EXPECT_EQ(machine, nullptr);
}

}  // namespace
}  // namespace vexul
