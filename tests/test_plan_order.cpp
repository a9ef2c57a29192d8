// vexul-plan's orders, run as the operator runs it: every hole written once
// in the order asked for, the costs in the summary and on standard output,
// and a planned board bored hole for hole on the simulated machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

#include "plan/cost.h"
#include "plan/tour.h"
#include "plan_support.h"

namespace vexul::test {
namespace {

using plan::MoveCost;
using Points = std::vector<std::pair<int, int>>;

// The example machine's settings, but 1 hole-file unit a full X step and a
// half Y step, so that a plunge at (2 hx, hy) half steps is the hole (hx, hy).
constexpr const char* kUnitSteps = "1 4 8 1000 1000 80 4 30 4 6 10 4 4\n";

// A drill file of two drills: 45 holes of 0.8 mm scattered over 60 x 40 mm
// (three on one spot), and 6 holes of 1.0 mm along a line.
std::string two_drills() {
  std::string drl = "M48\nMETRIC\nT1C0.8\nT2C1.0\n%\nT1\n";
  uint32_t seed = 11;
  char line[64];
  for (int i = 0; i < 43; ++i) {
    seed = seed * 1103515245u + 12345u;
    const double hx = 10 + (seed >> 8) % 6000 / 100.0;
    seed = seed * 1103515245u + 12345u;
    const double hy = 5 + (seed >> 8) % 4000 / 100.0;
    std::snprintf(line, sizeof line, "X%.2fY%.2f\n", hx, hy);
    drl += line;
    if (i == 20) drl += std::string(line) + line;
  }
  drl += "T2\n";
  for (int i = 0; i < 6; ++i) {
    std::snprintf(line, sizeof line, "X%.2fY30.00\n", 60.0 - 9.5 * i);
    drl += line;
  }
  return drl + "M30\n";
}

std::vector<Hole> as_holes(const Points& p) {
  std::vector<Hole> holes;
  for (auto [hx, hy] : p) holes.push_back(Hole{static_cast<int16_t>(hx), static_cast<int16_t>(hy)});
  return holes;
}

Points reordered(const Points& p, const std::vector<uint32_t>& order) {
  Points out;
  for (uint32_t i : order) out.push_back(p[i]);
  return out;
}

Points sorted(Points p) {
  std::sort(p.begin(), p.end());
  return p;
}

class PlanOrder : public PlanReadBackTest {
 protected:
  static constexpr const char* kJobs[2] = {"board-0.80mm.txt", "board-1.00mm.txt"};

  // The holes of each job as the machine reads them back.
  std::vector<Points> run_and_read(const ScratchDir& dir, std::vector<std::string> args, RunResult* run = nullptr) {
    args.push_back("board.drl");
    RunResult r = run_plan(dir, args);
    EXPECT_EQ(r.status, 0) << r.err;
    if (run) *run = r;
    std::vector<Points> jobs;
    for (const char* job : kJobs) {
      const ReadBack back = read_back(dir.file(job));
      EXPECT_TRUE(back.read) << job << ": " << back.message;
      jobs.push_back(back.holes);
    }
    return jobs;
  }
};

// Given the file's own order as the reference, each order holds the same
// holes; rows is the Y answer's order and file the file's; the summary's
// costs are those of the written files, in mm of travel or seconds of the
// machine named by --cfg; standard output has a line per job with them.
// The settings stand under another name: a vexul.cfg in the folder would be
// read without --cfg.
TEST_F(PlanOrder, EachOrderHoldsEveryHoleOnceAndTheSummaryCostsWhatIsWritten) {
  Disk disk;
  ScratchDir dir;
  dir.write("board.drl", two_drills());
  dir.write("machine.cfg", kUnitSteps);
  const std::vector<Points> file = run_and_read(dir, {"--order", "file"});
  MoveCost machine;
  const Outcome read = MoveCost::from_config_file(disk, dir.file("machine.cfg"), machine);
  ASSERT_TRUE(read.ok()) << read.report();
  const MoveCost travel;

  for (const char* order : {"shortest", "rows", "file"}) {
    for (bool with_cfg : {false, true}) {
      SCOPED_TRACE(std::string(order) + (with_cfg ? " --cfg" : ""));
      std::vector<std::string> args = {"--order", order};
      if (with_cfg) args.insert(args.end(), {"--cfg", "machine.cfg"});
      RunResult run;
      const std::vector<Points> got = run_and_read(dir, args, &run);
      const nlohmann::json plan = nlohmann::json::parse(dir.read("board.plan.json"));
      const MoveCost& cost = with_cfg ? machine : travel;
      const double scale = with_cfg ? 1.0 : 0.01;
      std::istringstream out(run.out);
      std::string settings;
      std::getline(out, settings);
      EXPECT_EQ(settings, with_cfg ? "settings: machine.cfg (--cfg)"
                                   : "settings: none (no vexul.cfg here, no --cfg): costs in mm of travel, no machine time");
      for (size_t j = 0; j < 2; ++j) {
        const std::vector<Hole> holes = as_holes(file[j]);
        EXPECT_EQ(sorted(got[j]), sorted(file[j])) << kJobs[j];
        if (order == std::string("rows")) {
          EXPECT_EQ(got[j], reordered(file[j], plan::rows_order(holes)));
        } else if (order == std::string("file")) {
          EXPECT_EQ(got[j], file[j]);
        }
        const nlohmann::json& c = plan["jobs"][j]["cost"];
        const auto as_written = [&](const std::vector<Hole>& h, const std::vector<uint32_t>& o) {
          return plan::order_cost(h, o, cost) * scale;
        };
        EXPECT_EQ(c["unit"], with_cfg ? "s" : "mm");
        EXPECT_NEAR(c["planned"].get<double>(), as_written(as_holes(got[j]), plan::file_order(holes.size())), 0.001);
        EXPECT_NEAR(c["rows"].get<double>(), as_written(holes, plan::rows_order(holes)), 0.001);
        EXPECT_NEAR(c["file"].get<double>(), as_written(holes, plan::file_order(holes.size())), 0.001);
        if (order == std::string("shortest")) {
          EXPECT_LE(c["planned"], c["rows"]);
          EXPECT_LE(c["planned"], c["file"]);
        }
        std::string line;
        std::getline(out, line);
        char want[64];
        std::snprintf(want, sizeof want, "%s order: %.1f %s, rows %.1f %s", order, c["planned"].get<double>(),
                      with_cfg ? "s" : "mm", c["rows"].get<double>(), with_cfg ? "s" : "mm");
        EXPECT_EQ(line.rfind(kJobs[j], 0), 0u) << line;
        EXPECT_NE(line.find(want), std::string::npos) << line << " (want " << want << ")";
      }
    }
  }
}

// Given a scattered job, the planned order travels far less than the rows
// and the same drill file always gives the same files.
TEST_F(PlanOrder, TheShortestOrderSavesOnTheRowsAndIsTheSameEveryRun) {
  ScratchDir one, two;
  for (const ScratchDir* d : {&one, &two}) d->write("board.drl", two_drills());
  run_and_read(one, {});
  run_and_read(two, {});
  for (const char* job : kJobs) EXPECT_EQ(one.read(job), two.read(job)) << job;
  const nlohmann::json c = nlohmann::json::parse(one.read("board.plan.json"))["jobs"][0]["cost"];
  EXPECT_LT(c["planned"].get<double>(), 0.7 * c["rows"].get<double>());
}

TEST(PlanOrderRefusals, ABadOrderOrMachineSettingIsNamedAndNothingIsWritten) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--order", "sideways"}, "vexul-plan: --order sideways: not a value of shortest|rows|file\n"},
      {{"--cfg", "bad.cfg"}, "vexul-plan: bad.cfg: setting cof_pox is 0;"},
      {{"--cfg", "none.cfg"}, "vexul-plan: none.cfg: cannot be read: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ScratchDir dir;
    dir.write("board.drl", two_drills());
    dir.write("bad.cfg", "1 0 8 1000 1000 80 4 30 4 6 10 4 4\n");
    std::vector<std::string> args = c.args;
    args.push_back("board.drl");
    const RunResult r = run_plan(dir, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    EXPECT_FALSE(dir.exists("board.plan.json"));
    EXPECT_FALSE(dir.exists("board-0.80mm.txt"));
  }
}

// Given a drill file planned for the machine's time, vexul bores each job's
// file as written (N: keep its order): the machine goes down at every hole
// of the job once, in the planned order, and nowhere else.
TEST_F(PlanOrder, APlannedBoardIsBoredHoleForHoleInThePlannedOrder) {
  ScratchDir dir;
  dir.write("board.drl", two_drills());
  dir.write("vexul.cfg", kUnitSteps);
  const std::vector<Points> file = run_and_read(dir, {"--order", "file"});
  const std::vector<Points> planned = run_and_read(dir, {"--cfg", "vexul.cfg"});
  Points bored_in_order;
  for (size_t j = 0; j < 2; ++j) {
    RunResult r = run_vexul(dir, {{kJobs[j]}, "NN"});
    ASSERT_EQ(r.status, 0) << r.err;
    bored_in_order.insert(bored_in_order.end(), planned[j].begin(), planned[j].end());
    EXPECT_EQ(sorted(planned[j]), sorted(file[j]));
  }
  const nlohmann::json m = machine_state(dir);
  EXPECT_EQ(m["faults"].size(), 0u) << m["faults"].dump();
  Points plunges;
  for (const auto& p : m["plunges"]) plunges.emplace_back(p["x"].get<int>() / 2, p["y"].get<int>());
  EXPECT_EQ(plunges, bored_in_order);
}

}  // namespace
}  // namespace vexul::test
