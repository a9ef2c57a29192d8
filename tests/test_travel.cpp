// The table's travel in vexul.travel: how it is read, and that a board
// beyond it is refused by the controller before anything moves and by
// vexul-plan before anything is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "job/config.h"
#include "job/steps.h"
#include "job/travel.h"
#include "motion/settings.h"
#include "plan_support.h"
#include "sim/machine.h"

namespace vexul::test {
namespace {

constexpr const char* kConfig = "1 20 20 0.02 0.02 80 4 30 4 6 10 4 4\n";

TEST(TravelFile, TwoNumbersXThenYWithCommentsAnythingElseNamesItsLine) {
  struct Case {
    const char* text;
    bool ok;
    double x, y;
    const char* error_has;
  };
  const Case cases[] = {
      {"6000 8000\n", true, 6000, 8000, ""},
      {"# measured 2026-12-01, X to the far stop less 2 mm\n6000   # X\r\n8000.5 # Y\n", true, 6000, 8000.5, ""},
      {"6000\t8000", true, 6000, 8000, ""},
      {"", false, 0, 0, "two numbers are needed"},
      {"# only a comment\n6000\n", false, 0, 0, "two numbers are needed"},
      {"6000 8000\n100\n", false, 0, 0, "line 2: \"100\" after the X and Y travel"},
      {"6000\n-8000\n", false, 0, 0, "line 2: the Y travel \"-8000\""},
      {"0 8000\n", false, 0, 0, "line 1: the X travel \"0\""},
      {"60mm 80mm\n", false, 0, 0, "the X travel \"60mm\""},
      {"6000 1e9\n", false, 0, 0, "the Y travel \"1e9\""},
      {"6000 nan\n", false, 0, 0, "the Y travel \"nan\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Travel t;
    const Outcome parsed = parse_travel(c.text, t);
    const std::string& error = parsed.report();
    ASSERT_EQ(parsed.ok(), c.ok) << error;
    if (c.ok) {
      EXPECT_EQ(t.x, c.x);
      EXPECT_EQ(t.y, c.y);
    } else {
      EXPECT_NE(error.find(c.error_has), std::string::npos) << error;
    }
  }
}

TEST(TravelFile, NoFileChecksNothingAndAFileThatCannotBeReadIsRefusedByName) {
  Disk disk;
  ScratchDir dir;
  std::optional<Travel> t = Travel{1, 1};
  EXPECT_TRUE(read_travel_file(disk, dir.file("vexul.travel"), t).ok());
  EXPECT_FALSE(t.has_value());
  std::filesystem::create_directory(dir.file("vexul.travel"));
  const Outcome o = read_travel_file(disk, dir.file("vexul.travel"), t);
  EXPECT_FALSE(o.ok());
  EXPECT_NE(o.report().find("vexul.travel"), std::string::npos) << o.report();
  EXPECT_EQ(travel_beside("machines/small/vexul.cfg"), "machines/small/vexul.travel");
  EXPECT_EQ(travel_beside("vexul.cfg"), "vexul.travel");
}

// Given a vexul.travel that stands there but cannot be had (a link whose
// file is gone, a loop of links, a directory), the controller should refuse
// the run before anything moves and vexul-plan the board before anything is
// written, each naming the file and why; never take it for no travel.
TEST(TravelFile, ATravelThatStandsThereButCannotBeHadIsRefusedByTheControllerAndThePlanner) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    std::function<void(const ScratchDir&)> make;
    std::string err_has;
  };
  const std::vector<Case> cases = {
      {"a link whose file is gone", [](const ScratchDir& d) { fs::create_symlink("measured.travel", d.file("vexul.travel")); },
       "vexul.travel: a link to \"measured.travel\", which is not there; the table's travel cannot be had"},
      {"a loop of links",
       [](const ScratchDir& d) {
         fs::create_symlink("other.travel", d.file("vexul.travel"));
         fs::create_symlink("vexul.travel", d.file("other.travel"));
       },
       "vexul.travel: Too many levels of symbolic links"},
      {"a directory", [](const ScratchDir& d) { fs::create_directory(d.file("vexul.travel")); },
       "vexul.travel: is a directory, not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.write("vexul.cfg", kConfig);
    dir.write("job.txt", "D 0.80mm 1\nX+09000Y+00100\n");
    dir.write("board.drl", "M48\nMETRIC\nT1C0.8\n%\nT1\nX1.0Y1.0\nX90.0Y1.0\n");
    c.make(dir);
    RunResult r = run_vexul(dir, {{"job.txt"}, "NN"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");  // no "Wait...": the start-up never began
    EXPECT_FALSE(dir.exists("vexul.tmp"));
    r = run_plan(dir, {"board.drl"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("vexul-plan: " + c.err_has), std::string::npos) << r.err;
    EXPECT_FALSE(dir.exists("board.plan.json"));
  }
}

// Given a table longer in one axis than the other, a hole between the two
// travels fits or not by its own axis's travel alone.
TEST(TravelFile, EachAxisIsCheckedAgainstItsOwnTravel) {
  struct Case {
    const char* travel;
    const char* hole;
    const char* error_has;  // "": fits
  };
  const Case cases[] = {
      {"6000 8000\n", "X+01000Y+07000\n", ""},
      {"6000 8000\n", "X+07000Y+01000\n", "line 1: X 7000 lies beyond the table's X travel of 6000"},
      {"8000 6000\n", "X+07000Y+01000\n", ""},
      {"8000 6000\n", "X+01000Y+07000\n", "line 1: Y 7000 lies beyond the table's Y travel of 6000"},
  };
  for (const Case& c : cases) {
    Disk disk;
    SCOPED_TRACE(std::string(c.travel) + c.hole);
    Travel travel;
    ASSERT_TRUE(parse_travel(c.travel, travel).ok());
    const Outcome fits = bytes_within_travel(c.hole, "job.txt", travel, "vexul.travel");
    if (*c.error_has == '\0') {
      EXPECT_TRUE(fits.ok()) << fits.report();
    } else {
      EXPECT_NE(fits.report().find(c.error_has), std::string::npos) << fits.report();
    }
  }
}

// Given a machine that has bored a job and stands at home, a hole file with a
// hole beyond the table's travel should be refused before the start-up moves:
// the simulated machine is exactly as the last job left it, and the report
// names the first line beyond the travel.
TEST(TravelController, AHoleBeyondTheTravelIsRefusedByItsLineAndNothingMoves) {
  ScratchDir dir;
  dir.write("vexul.cfg", kConfig);
  dir.write("inside.txt", "D 0.80mm 2\nX+00100Y+00200\nX+00300Y+00050\n");
  // Line 3 is the first beyond X 6000; line 4 is beyond Y as well.
  dir.write("beyond.txt", "D 0.80mm 3\nX+00100Y+00200\nX+06001Y+00050\nX+07000Y+09000\n");
  dir.write("beyond-y.txt", "D 0.80mm 2\nX+00100Y+00200\nY+08001\n");
  ASSERT_EQ(run_vexul(dir, {{"inside.txt"}, "NN"}).status, 0);
  const std::string before = dir.read("machine.json"), job_before = dir.read("vexul.tmp");
  ASSERT_EQ(machine_state(dir)["plunges"].size(), 2u);

  dir.write("vexul.travel", "# the table of the shop's small machine\n6000 8000\n");
  struct Case {
    const char* file;
    const char* err_has;
  };
  for (const Case& c : {Case{"beyond.txt", "beyond.txt: line 3: X 6001 lies beyond the table's X travel of 6000"},
                        Case{"beyond-y.txt", "beyond-y.txt: line 3: Y 8001 lies beyond the table's Y travel of 8000"}}) {
    SCOPED_TRACE(c.file);
    RunResult r = run_vexul(dir, {{c.file}, "NN"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");  // no "Wait...": the start-up never began
    EXPECT_EQ(dir.read("machine.json"), before);
    EXPECT_EQ(dir.read("vexul.tmp"), job_before);
  }

  // Within the travel the same machine bores the job.
  RunResult r = run_vexul(dir, {{"inside.txt"}, "NN"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(machine_state(dir)["plunges"].size(), 4u);

  // A pipe is read once, before the start-up, and its holes are bored.
  RunOptions piped;
  piped.program = "/bin/bash";
  piped.args = {"-c", std::string("exec '") + VEXUL_BINARY + "' <(cat inside.txt)"};
  piped.keys = "NN";
  r = run_vexul(dir, piped);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(machine_state(dir)["plunges"].size(), 6u);
  piped.args = {"-c", std::string("exec '") + VEXUL_BINARY + "' <(cat beyond.txt)"};
  const std::string bored = dir.read("machine.json");
  r = run_vexul(dir, piped);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("line 3: X 6001 lies beyond the table's X travel of 6000"), std::string::npos) << r.err;
  EXPECT_EQ(dir.read("machine.json"), bored);

  dir.write("vexul.travel", "6000\n");
  r = run_vexul(dir, {{"inside.txt"}, "NN"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("vexul.travel: two numbers are needed"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(machine_state(dir)["plunges"].size(), 6u);
}

// Given a table that stands farther out than any hole file reaches (as
// after stepping it by hand), the start-up's creep home should be bounded by
// the table's travel when there is a vexul.travel: the switch is found from
// there, and a switch that stays silent within the travel is still an alarm.
TEST(TravelController, TheStartUpCreepsHomeAsFarAsTheTravelReaches) {
  struct Case {
    const char* travel;  // nullptr: no vexul.travel
    const char* err;     // "": bored
  };
  const Case cases[] = {
      // 32767 units are 6554 full steps of X at cof_pox 20; the table stands 20000 out.
      {nullptr, "the home switch of X did not answer after 9054 full steps towards it\n"},
      {"110000 8000\n", ""},
      {"6000 8000\n", "the home switch of X did not answer after 3700 full steps towards it\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.travel ? c.travel : "no travel");
    ScratchDir dir;
    dir.write("vexul.cfg", kConfig);
    dir.write("job.txt", "D 0.80mm 1\nX+00100Y+00200\n");
    if (c.travel) dir.write("vexul.travel", c.travel);
    dir.write("machine.json", R"({"params": {"x_travel": 60000}, "state": {"x": 40000, "y": 0, "tool": 0}})");
    RunResult r = run_vexul(dir, {{"job.txt"}, "NN"});
    const nlohmann::json m = machine_state(dir);
    if (*c.err == '\0') {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(m["plunges"].size(), 1u);
      EXPECT_TRUE(m["faults"].empty()) << m["faults"];
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
      EXPECT_EQ(m["plunges"].size(), 0u);
    }
  }
}

// vexul-view reads the travel beside the vexul.cfg it uses and names the
// first hole vexul would refuse; a travel file that cannot be read is bad input.
TEST(TravelView, AHoleBeyondTheTravelBesideTheSettingsIsNamedAndABadFileRefused) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.file("machine"));
  dir.write("machine/vexul.cfg", kConfig);
  dir.write("job.txt", "D 0.80mm 2\nX+00100Y+00100\nX+07000Y+00100\n");
  RunOptions o;
  o.program = VEXUL_BUILD_DIR "/vexul-view";
  o.args = {"job.txt", "--cfg", "machine/vexul.cfg", "-o", "picture.svg"};
  RunResult r = run_vexul(dir, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");  // no travel file: nothing checked

  dir.write("machine/vexul.travel", "6000 8000\n");
  r = run_vexul(dir, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("job.txt: line 3: X 7000 lies beyond the table's X travel of 6000 hole-file units "
                       "(machine/vexul.travel): vexul refuses this file"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("beyond the table's travel"), std::string::npos) << r.out;

  // From a pipe, read once: drawn and checked alike.
  RunOptions piped;
  piped.program = "/bin/bash";
  piped.args = {"-c", std::string("exec '") + VEXUL_BUILD_DIR + "/vexul-view' <(cat job.txt) --cfg machine/vexul.cfg "
                      "-o piped.svg"};
  r = run_vexul(dir, piped);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("line 3: X 7000 lies beyond the table's X travel of 6000"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("2 holes"), std::string::npos) << r.out;

  dir.write("machine/vexul.travel", "6000 8000 9000\n");
  std::filesystem::remove(dir.file("picture.svg"));
  r = run_vexul(dir, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("machine/vexul.travel: line 1: \"9000\" after the X and Y travel"), std::string::npos) << r.err;
  EXPECT_FALSE(dir.exists("picture.svg"));

  // A board's plan: each job's hole file against the travel.
  dir.write("machine/vexul.travel", "6000 8000\n");
  dir.write("board.drl", "M48\nMETRIC\nT1C0.8\nT2C1.0\n%\nT1\nX1.0Y1.0\nT2\nX1.0Y1.0\nX71.0Y1.0\nM30\n");
  ASSERT_EQ(run_plan(dir, {"--order", "file", "board.drl"}).status, 0);
  o.args = {"board.plan.json", "--cfg", "machine/vexul.cfg", "-o", "board.svg"};
  r = run_vexul(dir, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("board-1.00mm.txt: line 3: X 7100 lies beyond the table's X travel of 6000"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("board-0.80mm.txt"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("beyond the table's travel"), std::string::npos) << r.out;
}

// The example's travel stands just inside the simulated machine's hard
// stops, through the example's own cof_pox and cof_poy.
TEST(TravelExample, TheExampleTravelIsJustInsideTheSimulatedMachinesStops) {
  Disk disk;
  std::optional<Travel> travel;
  ASSERT_TRUE(read_travel_file(disk, VEXUL_SOURCE_DIR "/examples/vexul.travel", travel).ok());
  ASSERT_TRUE(travel.has_value());
  JobSettings js;
  MotionSettings ms;
  ASSERT_TRUE(read_config(disk, VEXUL_SOURCE_DIR "/examples/vexul.cfg", js, ms).ok());
  const sim::Params machine;
  const double stop_x = x_units_of_half_steps(js, machine.x_travel);
  const double stop_y = y_units_of_half_steps(js, machine.y_travel);
  EXPECT_LT(travel->x, stop_x);
  EXPECT_GT(travel->x, stop_x * 0.99);
  EXPECT_LT(travel->y, stop_y);
  EXPECT_GT(travel->y, stop_y * 0.99);
}

}  // namespace
}  // namespace vexul::test
