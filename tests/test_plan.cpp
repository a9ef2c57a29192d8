// vexul-plan run as the operator runs it: where the board is placed, how the
// jobs are cut, what it refuses, and a board bored from its drill file on the
// simulated machine.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "plan/hole_file.h"
#include "plan_support.h"

namespace vexul::test {
namespace {

namespace fs = std::filesystem;

// Three holes of one drill, one of them at a negative Y as KiCad writes.
constexpr const char* kThreeHoles = "M48\nMETRIC\nT1C0.8\n%\nT1\nX10.0Y20.0\nX30.0Y-5.0\nX12.344Y7.891\nM30\n";

nlohmann::json plan_of(const ScratchDir& dir, const std::string& stem = "board") {
  return nlohmann::json::parse(dir.read(stem + ".plan.json"));
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

size_t entries(const ScratchDir& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()));
}

class Plan : public PlanReadBackTest {};

TEST_F(Plan, ThePlacementMovesTheBoardToTheMachinesMagnitudesAndTheMapLeadsBack) {
  struct Case {
    std::vector<std::string> args;
    double unit_mm;
    std::vector<std::pair<int, int>> holes;  // hole-file units, in file order
  };
  const std::vector<Case> cases = {
      // The smallest X (10) and Y (-5) land 1 mm from 0.
      {{}, 0.01, {{100, 2600}, {2100, 100}, {334, 1389}}},
      {{"--margin", "2.5"}, 0.01, {{250, 2750}, {2250, 250}, {484, 1539}}},
      // 0.001 in: 25.4 um units; (10 - 9) / 0.0254 = 39.37.
      {{"--hole-unit", "0.001in"}, 0.0254, {{39, 1024}, {827, 39}, {132, 547}}},
      // Mirrored along X: the largest X lands at the margin.
      {{"--mirror", "x"}, 0.01, {{2100, 2600}, {100, 100}, {1866, 1389}}},
      {{"--mirror", "y"}, 0.01, {{100, 100}, {2100, 2600}, {334, 1311}}},
      {{"--origin", "file", "--mirror", "y"}, 0.01, {{1000, 2000}, {3000, 500}, {1234, 789}}},
  };
  const std::vector<MmPoint> file = {{10, 20}, {30, -5}, {12.344, 7.891}};
  const std::vector<MmPoint> below = {{10, -20}, {30, -5}, {12.344, -7.891}};  // for --origin file
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ScratchDir dir;
    dir.write("board.drl", c.args.size() > 2 ? "M48\nMETRIC\nT1C0.8\n%\nT1\nX10.0Y-20.0\nX30.0Y-5.0\nX12.344Y-7.891\n"
                                             : kThreeHoles);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--order", "file", "board.drl"});  // the holes as the file lists them
    RunResult r = run_plan(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    const ReadBack back = read_back(dir.file("board-0.80mm.txt"));
    ASSERT_TRUE(back.read) << back.message;
    EXPECT_EQ(back.holes, c.holes);
    const nlohmann::json plan = plan_of(dir);
    EXPECT_NEAR(plan["unit_mm"].get<double>(), c.unit_mm, 1e-12);
    const auto mm = jobs_in_mm(dir, plan);
    ASSERT_EQ(mm.size(), 1u);
    ASSERT_EQ(mm[0].size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      const MmPoint want = c.args.size() > 2 ? below[i] : file[i];
      EXPECT_NEAR(mm[0][i].x, want.x, c.unit_mm / 2 + 1e-9);
      EXPECT_NEAR(mm[0][i].y, want.y, c.unit_mm / 2 + 1e-9);
    }
  }
}

TEST_F(Plan, OneJobPerDrillSmallestFirstNamedInItsFirstLine) {
  ScratchDir dir;
  dir.write("board.drl",
            "M48\nMETRIC\nT1C1.0\nT2C0.8\nT3C0.80\nT4C9.875\n%\nT1\nX1.0Y1.0\nT2\nX2.0Y2.0\nT3\nX3.0Y3.0\n"
            "X4.0\nT4\nX5.0Y5.0\nT5\nX6.0Y6.0\nM30\n");
  RunResult r = run_plan(dir, {"board.drl"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("T5 is used but its size is never given"), std::string::npos) << r.err;
  const nlohmann::json plan = plan_of(dir);
  ASSERT_EQ(plan["jobs"].size(), 4u);
  const std::vector<std::tuple<std::string, nlohmann::json, std::vector<std::string>, std::string>> want = {
      {"board-0.80mm.txt", 0.8, {"T2", "T3"}, "D 0.80mm 3"},
      {"board-1.00mm.txt", 1.0, {"T1"}, "D 1.00mm 1"},
      {"board-9.875mm.txt", 9.875, {"T4"}, "D 9.875mm 1"},
      {"board-T5.txt", nullptr, {"T5"}, "T5 no size 1"},
  };
  for (size_t i = 0; i < want.size(); ++i) {
    const auto& [file, diameter, tools, first] = want[i];
    const auto& job = plan["jobs"][i];
    EXPECT_EQ(job["file"], file);
    EXPECT_EQ(job["diameter_mm"], diameter);
    EXPECT_EQ(job["tools"].get<std::vector<std::string>>(), tools);
    const std::vector<std::string> lines = lines_of(dir.read(file));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], first);
    EXPECT_EQ(lines.size(), job["holes"].get<size_t>() + 1);
    for (const std::string& l : lines) EXPECT_LE(l.size(), 17u) << l;
    const ReadBack back = read_back(dir.file(file));
    EXPECT_TRUE(back.read) << back.message;
    EXPECT_EQ(back.holes.size(), job["holes"].get<size_t>());
  }
  EXPECT_EQ(plan["warnings"].size(), 1u);
  EXPECT_EQ(plan["source"], "board.drl");
}

// Given a drill whose name and count pass the 17 characters of a line, the
// first line should keep the drill and drop the count, or be cut; a drill
// and count of 17 characters exactly keep both.
TEST(PlanFirstLine, StaysWithinALineWhateverTheDrill) {
  const struct {
    bool sized;
    double diameter_mm;
    const char* tool;
    std::string first;
  } cases[] = {
      {false, 0, "T5", "T5 no size 2"},
      {false, 0, "T123456", "T123456 no size 2"},  // 17 characters: the count still fits
      {false, 0, "T59474304", "T59474304 no size"},
      {false, 0, "T123456789012", "T123456789012 no "},
      {true, 0.8, "T1", "D 0.80mm 2"},
      {true, 1e9, "T1", "D 1000000000.00mm"},
      {true, 1e12, "T1", "D 1000000000000.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    plan::Job job;
    job.sized = c.sized;
    job.diameter_mm = c.diameter_mm;
    job.tools = {c.tool};
    job.holes = {{1.0, 1.0, 1}, {2.0, 2.0, 2}};
    const std::string text = plan::hole_file_text(job, {0, 1}, plan::Placement{});
    EXPECT_EQ(text.substr(0, text.find('\n')), c.first);
  }
}

TEST_F(Plan, SlotsAreLeftOutAndNamedOrBoredAsRowsOfHoles) {
  ScratchDir dir;
  dir.write("board.drl", "M48\nMETRIC\nT1C1.0\n%\nT1\nX5.0Y5.0\nX1.0Y1.0G85X3.0Y1.0\nG05\nM30\n");
  RunResult skip = run_plan(dir, {"--order", "file", "board.drl"});
  ASSERT_EQ(skip.status, 0) << skip.err;
  EXPECT_NE(skip.err.find("1 slot of D 1.00mm left out (lines 7)"), std::string::npos) << skip.err;
  EXPECT_EQ(plan_of(dir)["jobs"][0]["slots_left_out"], 1);
  EXPECT_EQ(read_back(dir.file("board-1.00mm.txt")).holes.size(), 1u);

  RunResult holes = run_plan(dir, {"--slots", "holes", "--order", "file", "board.drl"});
  ASSERT_EQ(holes.status, 0) << holes.err;
  const nlohmann::json plan = plan_of(dir);
  EXPECT_EQ(plan["jobs"][0]["slots_left_out"], 0);
  // From (1, 1) to (3, 1), half a 1 mm drill apart: 5 holes, ends included.
  const auto mm = jobs_in_mm(dir, plan);
  ASSERT_EQ(mm[0].size(), 6u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_NEAR(mm[0][1 + i].x, 1.0 + 0.5 * i, 0.005);
    EXPECT_NEAR(mm[0][1 + i].y, 1.0, 0.005);
  }
}

TEST(PlanRefusals, EachRefusalNamesTheFileTheLineAndTheReasonAndWritesNothing) {
  std::string many = "M48\nMETRIC\nT1C1.0\n%\nT1\nX0.0Y0.0\nR10000X0.01\n";
  struct Case {
    std::string drill;  // written as board.drl; empty: board.drl is a folder
    std::vector<std::string> args;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"M48\nMETRIC\nT1C1.0\n%\nT1\nX0.0Y0.0\nX400.0Y0.0\n", {},
       "the board does not fit the machine's coordinates in units of 0.01mm: the hole at X 400.000 Y 0.000 mm (line 7) would "
       "stand at X 40100, beyond 32767; it needs --hole-unit 0.013mm or coarser, and then cof_pox and cof_poy of "
       "vexul.cfg (and vexul.travel), which count hole-file units, divided by 1.3 with it"},
      {many, {}, "D 1.00mm: 10001 holes, more than the 10000 the machine takes in one job"},
      {"", {}, "the file is empty"},
      {"", {"--no-such"}, ""},
      {"M48\nMETRIC\nT1C1.0\n%\nM30\n", {}, "no hole to bore in the file"},
      {"M48\nINCH,LZ\nT1C1\n%\nT1\nX01Y01\nX1234567Y1\n", {}, "line 7: X1234567 has 7 digits"},
      {"M48\nMETRIC\nT1C1\n%\nT1\nX12.345Y1.0\n", {"--format", "3:2"}, "line 6: X12.345 has more digits"},
      {"M48\nMETRIC\nT1C1\n%\nT1\nX12.0Y-1.0\n", {"--origin", "file"},
       "the hole at X 12.000 Y -1.000 mm (line 6) would stand at Y -100, below 0"},
      {"M48\nMETRIC\nT1C1\n%\nT1\nX12.0Y1.0\n", {"-o", "board.drl/out"}, "nothing written: board.drl/out: Not a directory"},
      {"", {"--directory"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason + ::testing::PrintToString(c.args));
    ScratchDir dir;
    const bool folder = !c.args.empty() && c.args[0] == "--directory";
    if (folder) fs::create_directory(dir.file("board.drl"));
    else dir.write("board.drl", c.drill);
    // A job of an earlier run stays as it was.
    dir.write("board-1.00mm.txt", "D 1.00mm 1\nX+00100Y+00100\n");
    std::vector<std::string> args = folder ? std::vector<std::string>{} : c.args;
    args.push_back("board.drl");
    RunResult r = run_plan(dir, args);
    EXPECT_EQ(r.status, 1);
    if (folder) EXPECT_EQ(r.err, "vexul-plan: board.drl: cannot be read: Is a directory\n");
    else if (c.reason.empty()) EXPECT_NE(r.err.find("Usage: vexul-plan"), std::string::npos) << r.err;
    else EXPECT_NE(r.err.find("vexul-plan: board.drl: " + c.reason), std::string::npos) << r.err;
    EXPECT_EQ(entries(dir), 5u) << "board.drl, the old job, and the run's .stdin, .stdout, .stderr only";
    EXPECT_EQ(dir.read("board-1.00mm.txt"), "D 1.00mm 1\nX+00100Y+00100\n");
  }
}

TEST(PlanOutput, AFolderNamedWithOIsMadeWhenItIsNotThere) {
  ScratchDir dir;
  dir.write("board.drl", "M48\nMETRIC\nT1C1\n%\nT1\nX12.0Y1.0\n");
  const RunResult r = run_plan(dir, {"-o", "jobs/new", "board.drl"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.read("jobs/new/board-1.00mm.txt"), "D 1.00mm 1\nX+00100Y+00100\n");
  EXPECT_TRUE(dir.exists("jobs/new/board.plan.json"));
}

// Given a KiCad drill file of two drills, with the page's negative Y, and a
// machine whose steps are one hole-file unit each (cof_pox 4: 4 full X steps
// are 4 units; cof_poy 8: 8 half Y steps are 8 units), it should bore every
// hole of both jobs at its place: a plunge at (2 hx, hy) half steps, which
// maps back through the summary to the hole of the drill file.
TEST(PlanWholeRun, ADrillFileIsBoredAtItsHolesOnTheSimulatedMachine) {
  ScratchDir dir;
  const std::vector<MmPoint> t1 = {{120.65, -80.01}, {123.19, -80.01}, {125.73, -82.55}};
  const std::vector<MmPoint> t2 = {{110.0, -70.5}, {131.318, -95.25}};
  std::string drl = "M48\n; DRILL file {KiCad 7.0.1} date 2023\n;FORMAT={-:-/ absolute / metric / decimal}\n"
                    "FMAT,2\nMETRIC\nT1C0.800\nT2C1.000\n%\nG90\nG05\n";
  char buf[64];
  for (auto [tool, holes] : {std::pair{"T1", t1}, std::pair{"T2", t2}}) {
    drl += std::string(tool) + "\n";
    for (const MmPoint& p : holes) {
      std::snprintf(buf, sizeof buf, "X%.3fY%.3f\n", p.x, p.y);
      drl += buf;
    }
  }
  drl += "M30\n";
  dir.write("board.drl", drl);
  dir.write("vexul.cfg", "1 4 8 0.02 0.02 80 4 30 4 6 10 4 4\n");
  RunResult plan_run = run_plan(dir, {"--order", "file", "board.drl"});
  ASSERT_EQ(plan_run.status, 0) << plan_run.err;
  const nlohmann::json plan = plan_of(dir);
  const double a = plan["map"]["x"][0], b = plan["map"]["x"][1];
  const double c = plan["map"]["y"][0], d = plan["map"]["y"][1];
  std::vector<MmPoint> want = t1;
  want.insert(want.end(), t2.begin(), t2.end());

  for (const char* job : {"board-0.80mm.txt", "board-1.00mm.txt"}) {
    RunResult r = run_vexul(dir, {{job}, "NN"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const nlohmann::json m = machine_state(dir);
  ASSERT_EQ(m["plunges"].size(), want.size());
  EXPECT_EQ(m["faults"].size(), 0u) << m["faults"].dump();
  for (size_t i = 0; i < want.size(); ++i) {
    const int px = m["plunges"][i]["x"], py = m["plunges"][i]["y"];
    EXPECT_EQ(px % 2, 0);
    EXPECT_NEAR(a + b * (px / 2), want[i].x, 0.005 + 1e-9) << i;
    EXPECT_NEAR(c + d * py, want[i].y, 0.005 + 1e-9) << i;
  }
}

}  // namespace
}  // namespace vexul::test
