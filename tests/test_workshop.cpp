// The workshop around vexul-plan: the drills it owns, the table's travel,
// numbers that cannot be right, files that are not drill files, boards bored
// from both sides and boards of several drill files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include "plan/drills.h"
#include "plan/excellon.h"
#include "plan/file_kind.h"
#include "plan_support.h"

namespace vexul::test {
namespace {

namespace fs = std::filesystem;
using plan::DrillRack;
using plan::Job;

const std::string kSamples =
    std::getenv("VEXUL_DRILL_SAMPLES") ? std::getenv("VEXUL_DRILL_SAMPLES") : VEXUL_SOURCE_DIR "/../shared/drill-samples";

std::string sample_bytes(const std::string& name) {
  std::ifstream in(kSamples + "/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

nlohmann::json plan_of(const ScratchDir& dir, const std::string& stem) {
  return nlohmann::json::parse(dir.read(stem + ".plan.json"));
}

// The files in dir but the run's own standard input and output.
size_t entries(const ScratchDir& dir) {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) n += e.path().filename().string()[0] != '.';
  return n;
}

// A job of one file diameter, as make_jobs makes it.
Job job_of(double d, int holes, int first_line) {
  Job j;
  j.diameter_mm = d;
  j.tools = {"T" + std::to_string(first_line)};
  for (int i = 0; i < holes; ++i) j.holes.push_back({1.0 * i, 0, first_line + i, 0});
  j.stands_for = {{d, j.holes.size(), j.tools}};
  return j;
}

// --- The drills a workshop owns ---------------------------------------------

TEST(DrillRack, EachHoleTakesTheNearestOwnedDrillWithinTheToleranceTheLargerOnATie) {
  DrillRack rack;
  rack.diameters_mm = {0.6, 0.8, 1.0, 1.2, 3.0};
  struct Case {
    double hole_mm;
    double drill_mm;  // 0: none within the tolerance
  };
  const Case cases[] = {
      {0.8, 0.8},     {0.813, 0.8},  {1.016, 1.0},  {0.381, 0},    {2.997, 3.0},
      {0.9, 1.0},     // 0.8 and 1.0 are as near: the larger
      {1.1, 1.2},     // 1.0 and 1.2 as near: the larger
      {0.7, 0.8},     // 0.6 is 0.1 smaller, beyond 0.05; 0.8 is 0.1 larger, the edge
      {0.5, 0.6},     // 0.1 larger: the edge, taken
      {0.4999, 0},    // a hair past it
      {0.65, 0.6},    // 0.05 smaller: the edge, taken, and nearer than 0.8
      {3.05, 3.0},    // the smaller edge
      {3.0501, 0},    // past it
      {1.4, 0},       // 1.2 is 0.2 smaller
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hole_mm);
    const int i = plan::drill_for(rack, c.hole_mm);
    if (c.drill_mm == 0) {
      EXPECT_EQ(i, -1);
    } else {
      ASSERT_GE(i, 0);
      EXPECT_DOUBLE_EQ(rack.diameters_mm[i], c.drill_mm);
    }
  }
  // Given a tolerance that lets both neighbours fit, a hole midway takes the larger.
  rack.tolerance = {0.1, 0.1};
  for (const Case& c : {Case{0.7, 0.8}, Case{0.9, 1.0}, Case{1.1, 1.2}, Case{0.85, 0.8}, Case{1.15, 1.2}}) {
    SCOPED_TRACE(c.hole_mm);
    const int i = plan::drill_for(rack, c.hole_mm);
    ASSERT_GE(i, 0);
    EXPECT_DOUBLE_EQ(rack.diameters_mm[i], c.drill_mm);
  }
  rack.tolerance = {0.2, 0.0};
  EXPECT_EQ(plan::drill_for(rack, 1.4), -1);               // never smaller
  EXPECT_DOUBLE_EQ(rack.diameters_mm[plan::drill_for(rack, 1.05)], 1.2);  // 1.0 is smaller
}

TEST(DrillRack, JobsArePerOwnedDrillSmallestFirstAndAHoleWithNoDrillIsRefusedByName) {
  DrillRack rack;
  rack.diameters_mm = {0.8, 1.0, 3.0};
  std::vector<Job> jobs = {job_of(0.381, 3, 40), job_of(0.813, 2, 10), job_of(1.016, 4, 20), job_of(1.049, 1, 30)};
  std::vector<plan::LeftOut> left_out;
  std::vector<Job> refused = jobs;
  const Outcome no_drill = plan::onto_drills(refused, rack, {"board.drl"}, left_out);
  const std::string& error = no_drill.report();
  ASSERT_FALSE(no_drill.ok());
  EXPECT_NE(error.find("D 0.381mm (3 holes, T40, first at line 40)"), std::string::npos) << error;
  EXPECT_NE(error.find("--missing-drills leave-out"), std::string::npos) << error;

  rack.leave_out_missing = true;
  const Outcome left = plan::onto_drills(jobs, rack, {"board.drl"}, left_out);
  ASSERT_TRUE(left.ok()) << left.report();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_DOUBLE_EQ(jobs[0].diameter_mm, 0.8);
  EXPECT_DOUBLE_EQ(jobs[1].diameter_mm, 1.0);
  ASSERT_EQ(jobs[1].stands_for.size(), 2u);
  EXPECT_DOUBLE_EQ(jobs[1].stands_for[0].diameter_mm, 1.016);
  EXPECT_DOUBLE_EQ(jobs[1].stands_for[1].diameter_mm, 1.049);
  EXPECT_EQ(jobs[1].holes.size(), 5u);
  ASSERT_EQ(left_out.size(), 1u);
  EXPECT_EQ(left_out[0].size.holes, 3u);
  EXPECT_EQ(left_out[0].first_line, 40);
}

TEST(DrillRack, WithoutARackSizesWithinFiveMicrometresAreOneJobNamedByTheLarger) {
  std::vector<Job> jobs = {job_of(1.0, 2, 10), job_of(1.0017, 1, 5), job_of(1.005, 1, 30), job_of(1.0051, 1, 40),
                           job_of(1.778, 1, 50), job_of(1.803, 1, 60)};
  plan::merge_close_sizes(jobs);
  ASSERT_EQ(jobs.size(), 4u);
  EXPECT_DOUBLE_EQ(jobs[0].diameter_mm, 1.005);
  EXPECT_EQ(jobs[0].holes.size(), 4u);
  // In the file's order: line 5 before lines 10 and 11.
  EXPECT_EQ(jobs[0].holes[0].line, 5);
  EXPECT_DOUBLE_EQ(jobs[1].diameter_mm, 1.0051);  // 0.0051 from 1.0: a job of its own
  EXPECT_DOUBLE_EQ(jobs[2].diameter_mm, 1.778);
  EXPECT_DOUBLE_EQ(jobs[3].diameter_mm, 1.803);
}

TEST(DrillRack, AListAFileOrAToleranceThatIsNotOneIsNamed) {
  std::vector<double> d;
  const Outcome listed = plan::parse_drill_list("1.0,0.6,0.8mm,1.0", d);
  ASSERT_TRUE(listed.ok()) << listed.report();
  EXPECT_EQ(d, (std::vector<double>{0.6, 0.8, 1.0}));
  EXPECT_FALSE(plan::parse_drill_list("0.6,,1.0", d).ok());
  EXPECT_FALSE(plan::parse_drill_list("0.6,-1", d).ok());
  EXPECT_FALSE(plan::parse_drill_list("nan", d).ok());
  const Outcome filed = plan::parse_drill_file("# the rack\n0.6\n\n0.8 # carbide\r\n3.0mm\n", d);
  ASSERT_TRUE(filed.ok()) << filed.report();
  EXPECT_EQ(d, (std::vector<double>{0.6, 0.8, 3.0}));
  const Outcome zero = plan::parse_drill_file("0.6\nzero\n", d);
  EXPECT_FALSE(zero.ok());
  EXPECT_NE(zero.report().find("line 2: \"zero\""), std::string::npos) << zero.report();
  EXPECT_FALSE(plan::parse_drill_file("# nothing\n", d).ok());
  plan::DrillTolerance t;
  ASSERT_TRUE(plan::parse_drill_tolerance("+0.2/-0.01", t));
  EXPECT_DOUBLE_EQ(t.larger_mm, 0.2);
  EXPECT_DOUBLE_EQ(t.smaller_mm, 0.01);
  ASSERT_TRUE(plan::parse_drill_tolerance("+0.004in/-0mm", t));
  EXPECT_NEAR(t.larger_mm, 0.1016, 1e-12);
  for (const char* bad : {"0.1/0.05", "+0.1", "+0.1/0.05", "+x/-0.05", "+-1/-0.05"})
    EXPECT_FALSE(plan::parse_drill_tolerance(bad, t)) << bad;
}

// The rack as the operator gives it: the mapping on standard output, in
// plan.json per job, and holes left out said on both.
TEST(DrillRack, VexulPlanShowsTheMappingAndRecordsItAndWhatWasLeftOut) {
  ScratchDir dir;
  dir.write("board.drl",
            "M48\nMETRIC\nT1C0.813\nT2C1.016\nT3C0.381\nT4C1.049\n%\nT1\nX1.0Y1.0\nX2.0Y1.0\nT2\nX3.0Y1.0\nT3\n"
            "X4.0Y1.0\nT4\nX5.0Y1.0\nM30\n");
  dir.write("rack.txt", "# beside vexul.cfg\n0.8\n1.0\n3.0\n");
  const size_t before = entries(dir);
  RunResult r = run_plan(dir, {"--drills", "rack.txt", "board.drl"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no drill of the rack within +0.10mm/-0.05mm of D 0.381mm (1 hole, T3, first at line 14)"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(entries(dir), before);  // nothing written

  r = run_plan(dir, {"--drills", "0.8,1.0,3.0", "--missing-drills", "leave-out", "--order", "file", "board.drl"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("D 0.80mm bores 0.813mm (2 holes)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("D 1.00mm bores 1.016mm (1 hole), 1.049mm (1 hole)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("board-1.00mm.txt: D 1.00mm, 2 holes"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("1 hole of D 0.381mm (T3, first at board.drl line 14) left out"), std::string::npos) << r.err;
  const nlohmann::json p = plan_of(dir, "board");
  ASSERT_EQ(p["jobs"].size(), 2u);
  EXPECT_EQ(p["drills_mm"], nlohmann::json({0.8, 1.0, 3.0}));
  EXPECT_EQ(p["jobs"][1]["stands_for"][1]["diameter_mm"], 1.049);
  EXPECT_EQ(p["jobs"][1]["stands_for"][1]["holes"], 1);
  EXPECT_EQ(p["left_out"][0]["diameter_mm"], 0.381);
  EXPECT_EQ(p["left_out"][0]["first_line"], 14);
  EXPECT_EQ(p["left_out"][0]["reason"], "no drill of --drills bores them");
  EXPECT_EQ(dir.read("board-1.00mm.txt"), "D 1.00mm 2\nX+00300Y+00100\nX+00500Y+00100\n");
}

// --- The table's travel in vexul-plan --------------------------------------

TEST(PlanTravel, ABoardBeyondTheTravelBesideTheCfgIsRefusedWithBothSizes) {
  ScratchDir dir;
  fs::create_directory(dir.file("machine"));
  dir.write("machine/vexul.cfg", "1 20 20 0.02 0.02 80 4 30 4 6 10 4 4\n");
  // 79.5 mm of holes, 1 mm margins: 8150 units of X at 0.01 mm.
  dir.write("board.drl", "M48\nMETRIC\nT1C0.8\n%\nT1\nX0.0Y0.0\nX79.5Y10.0\nM30\n");
  dir.write("machine/vexul.travel", "# X Y in hole-file units\n6000 8000\n");
  const size_t before = entries(dir);
  RunResult r = run_plan(dir, {"--cfg", "machine/vexul.cfg", "board.drl"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("placed, it needs X 8050 by Y 1100 hole-file units (80.50 by 11.00 mm); the travel in "
                       "machine/vexul.travel is X 6000 by Y 8000 (60.00 by 80.00 mm)"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(entries(dir), before);

  dir.write("machine/vexul.travel", "8050 1100\n");  // the edge fits
  r = run_plan(dir, {"--cfg", "machine/vexul.cfg", "board.drl"});
  EXPECT_EQ(r.status, 0) << r.err;

  dir.write("machine/vexul.travel", "60mm 80mm\n");
  r = run_plan(dir, {"--cfg", "machine/vexul.cfg", "board.drl"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("vexul-plan: machine/vexul.travel: line 1: the X travel \"60mm\""), std::string::npos)
      << r.err;
}

// --- Numbers that cannot be right ------------------------------------------

// Real files read with the wrong options: each refused with its likely cause
// and the option that mends it, in the form the option takes, and nothing
// written.
TEST(PlanPlausible, RealSamplesReadWithWrongOptionsAreRefusedWithTheCauseAndTheOption) {
  if (!fs::is_directory(kSamples)) GTEST_SKIP() << "no drill samples at " << kSamples;
  struct Case {
    const char* sample;
    std::vector<std::string> args;
    std::vector<std::string> err_has;
  };
  const Case cases[] = {
      {"08_kicad-9.99_basic_test_excellon_inches.drl",
       {"--units", "mm"},
       {"line 8: the file says INCH (inch), --units mm says otherwise", "leave --units mm out",
        "add --force-units to read it in mm"}},
      // Said again: the drills come out at 0.4 mm / 25.4.
      {"08_kicad-9.99_basic_test_excellon_inches.drl",
       {"--units", "mm", "--force-units"},
       {"T1 is 0.0157 mm across, below 0.1 mm", "in inch it would be 0.3988 mm",
        "leave --units mm --force-units out to read the file as it says"}},
      {"09_eagle-9.0.0_drills.xln",
       {"--units", "inch", "--force-units"},
       {"mm across, above 10 mm", "in mm it would be", "leave --units inch --force-units out"}},
      // 2.4 digits read as 4.2: every coordinate 100 times too large.
      {"15_geda-pcb_controller.plated-drill.cnc",
       {"--format", "4:2"},
       {"the holes span 16256.0 x 6096.0 mm, more than the 500 mm", "the digit format is likely wrong",
        "check --format 4:2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sample) + " " + ::testing::PrintToString(c.args));
    ScratchDir dir;
    dir.write(c.sample, sample_bytes(c.sample));
    std::vector<std::string> args = c.args;
    args.push_back(c.sample);
    const size_t before = entries(dir);
    RunResult r = run_plan(dir, args);
    EXPECT_EQ(r.status, 1);
    for (const std::string& part : c.err_has) EXPECT_NE(r.err.find(part), std::string::npos) << part << "\n" << r.err;
    EXPECT_EQ(entries(dir), before);
  }
}

// Given one tool that no drill can bore among tools of plausible sizes (a
// marker of the board's corners, a "tool" that draws the outline), it should
// be left out, named with its size, hits and first line, and kept in
// plan.json with its reason, the rest of the board planned without it; a
// file whose tools are implausible as a whole keeps the refusal with its
// likely cause, and nothing is written.
TEST(PlanPlausible, AToolNoDrillCanBoreIsLeftOutWhenTheFileIsPlausibleAsAWhole) {
  struct Case {
    const char* what;
    std::string text;
    std::string err_has;      // on standard error
    double left_out_mm;       // 0: refused
    size_t left_out_holes;
    int first_line;
    size_t job_holes;         // of the jobs planned
  };
  const std::string corners = "X0.0Y0.0\nX2.0Y0.0\nX2.0Y1.5\nX0.0Y1.5\n";
  const std::vector<Case> cases = {
      {"markers of 0.002 in at the corners",
       "M48\n;DRILL file {Pcbnew (2007-05-25)}\nINCH,TZ\nT1C0.002\nT2C0.032\nT3C0.040\n%\nT1\n" + corners +
           "T2\nX0.5Y0.5\nX0.6Y0.5\nT3\nX1.0Y1.0\nM30\n",
       "board.drl: 4 holes of D 0.051mm (T1, first at board.drl line 9) left out: below 0.1 mm: no drill of this "
       "machine is so small\n",
       0.0508, 4, 9, 3},
      // Its one hit lies 690 mm from the holes: kept, the board would be too large.
      {"a tool of 139.7 mm that draws the outline",
       "M48\nMETRIC\nT1C0.8\nT2C139.7\n%\nT1\nX10.0Y10.0\nX20.0Y10.0\nT2\nX700.0Y10.0\nM30\n",
       "board.drl: 1 hole of D 139.70mm (T2, first at board.drl line 10) left out: above 10 mm: no drill of this "
       "machine is so large\n",
       139.7, 1, 10, 2},
      {"one tool fits, but all of them fit in the other unit",
       "M48\nMETRIC\nT1C0.0157\nT2C0.118\n%\nT1\nX1.0Y1.0\nT2\nX2.0Y1.0\nM30\n",
       "T1 is 0.0157 mm across, below 0.1 mm: no drill of this machine is so small. Read in mm; in inch it would be "
       "0.3988 mm, so the unit is likely wrong: --units inch --force-units, though the file names its unit\n",
       0, 0, 0, 0},
      {"no tool fits in either unit",
       "M48\nMETRIC\nT1C0.001\nT2C0.002\n%\nT1\nX1.0Y1.0\nT2\nX2.0Y1.0\nM30\n",
       "T1 is 0.001 mm across, below 0.1 mm: no drill of this machine is so small. Read in mm; the tool table "
       "(T1C...) is likely written in another form than the file says: look at its header\n",
       0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.write("board.drl", c.text);
    const size_t before = entries(dir);
    RunResult r = run_plan(dir, {"board.drl"});
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    if (c.left_out_mm == 0) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(entries(dir), before);
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json p = plan_of(dir, "board");
    ASSERT_EQ(p["left_out"].size(), 1u) << p["left_out"];
    const nlohmann::json& l = p["left_out"][0];
    EXPECT_NEAR(l["diameter_mm"].get<double>(), c.left_out_mm, 1e-9);
    EXPECT_EQ(l["holes"], c.left_out_holes);
    EXPECT_EQ(l["first_line"], c.first_line);
    EXPECT_EQ(l["source"], "board.drl");
    const size_t reason = c.err_has.find("left out: ") + std::strlen("left out: ");
    EXPECT_EQ(l["reason"], c.err_has.substr(reason, c.err_has.size() - 1 - reason)) << "the line's reason, no line feed";
    size_t holes = 0;
    for (const auto& job : p["jobs"]) holes += job["holes"].get<size_t>();
    EXPECT_EQ(holes, c.job_holes);
  }
}

TEST(PlanPlausible, AFileThatNamesNoUnitIsToldTheOptionAlone) {
  // Millimetres with no METRIC, read as inch: the drill 25.4 times too large,
  // and a 250 mm board (its tool of no size) 6.35 m across.
  struct Case {
    const char* text;
    const char* err_has;
  };
  const Case cases[] = {
      {"T1C0.8\nT1\nX10.0Y10.0\nX260.0Y10.0\n",
       "T1 is 20.32 mm across, above 10 mm: no drill of this machine is so large. Read in inch; in mm it would be "
       "0.8 mm, so the unit is likely wrong: --units mm\n"},
      {"T1\nX10.0Y10.0\nX260.0Y10.0\n",
       "the holes span 6350.0 x 0.0 mm, more than the 500 mm of any board this machine takes. Read in inch; in mm "
       "the board would be 250 mm across, so the unit is likely wrong: --units mm\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ScratchDir dir;
    dir.write("board.drl", c.text);
    RunResult r = run_plan(dir, {"board.drl"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    r = run_plan(dir, {"--units", "mm", "board.drl"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(", 2 holes"), std::string::npos) << r.out;
  }
}

// --- Files that are not drill files ----------------------------------------

// A ZIP archive of the given names, stored, as CAD tools hand out a
// fabrication set.
std::string zip_of(const std::vector<std::string>& names) {
  auto le = [](std::string& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  std::string local, central;
  for (const std::string& name : names) {
    const uint32_t offset = static_cast<uint32_t>(local.size());
    local += "PK\x03\x04";
    le(local, 10, 2), le(local, 0, 2), le(local, 0, 2), le(local, 0, 4), le(local, 0, 4), le(local, 0, 4);
    le(local, 0, 4), le(local, static_cast<uint32_t>(name.size()), 2), le(local, 0, 2);
    local += name;
    central += "PK\x01\x02";
    le(central, 20, 2), le(central, 10, 2), le(central, 0, 2), le(central, 0, 2), le(central, 0, 4);
    le(central, 0, 4), le(central, 0, 4), le(central, 0, 4), le(central, static_cast<uint32_t>(name.size()), 2);
    le(central, 0, 2), le(central, 0, 2), le(central, 0, 2), le(central, 0, 2), le(central, 0, 4);
    le(central, offset, 4);
    central += name;
  }
  std::string end = "PK\x05\x06";
  le(end, 0, 2), le(end, 0, 2), le(end, static_cast<uint32_t>(names.size()), 2);
  le(end, static_cast<uint32_t>(names.size()), 2), le(end, static_cast<uint32_t>(central.size()), 4);
  le(end, static_cast<uint32_t>(local.size()), 4), le(end, 0, 2);
  return local + central + end;
}

TEST(PlanFileKinds, EachFileThatIsNotADrillFileIsNamedWithWhatToExport) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string err_has;
  };
  const std::string gerber_head = "%FSLAX46Y46*%\n%MOMM*%\n";
  const std::vector<Case> cases = {
      {"copper.gbr",
       "G04 #@! TF.GenerationSoftware,KiCad,Pcbnew,7.0*\n%TF.FileFunction,Copper,L1,Top*%\n" + gerber_head +
           "%ADD10C,0.800000*%\nD10*\nX10000000Y20000000D03*\nM02*\n",
       "copper.gbr: a Gerber file (copper l1 top), not a drill file"},
      {"mask.gts", "G04 mask*\n" + gerber_head + "%LPD*%\nD10*\nX1Y1D03*\nM02*\n",
       "mask.gts: a Gerber file (a copper, mask or outline layer), not a drill file"},
      {"outline.gm1", "%TF.FileFunction,Profile,NP*%\n" + gerber_head + "X0Y0D02*\nX1000Y0D01*\nM02*\n",
       "a Gerber file (profile np)"},
      {"board.nc", "(engraving)\nG21\nG90\nG00 Z5.000\nG00 X10 Y10\nG01 Z-0.100 F100\nM05\n",
       "board.nc: a G-code program (it moves a Z axis), not a drill file"},
      {"board.pdf", "%PDF-1.5\n%\xe2\xe3\n1 0 obj\n", "board.pdf: a PDF document (a drawing of the board)"},
      {"fab.zip", zip_of({"gerbers/", "gerbers/board-F_Cu.gbr", "gerbers/board-PTH.drl", "gerbers/board-NPTH.drl"}),
       "fab.zip: a ZIP archive, not a drill file: it holds gerbers/board-PTH.drl, gerbers/board-NPTH.drl; unpack it"},
      {"gerbers.zip", zip_of({"board-F_Cu.gbr", "board-B_Cu.gbr"}),
       "gerbers.zip: a ZIP archive with no drill file in it (board-F_Cu.gbr, board-B_Cu.gbr): export the drill file"},
      {"empty.drl", "", "empty.drl: the file is empty: export the drill file"},
      {"blank.drl", "\r\n \n", "blank.drl: the file is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.write(c.name, c.bytes);
    const size_t before = entries(dir);
    RunResult r = run_plan(dir, {c.name});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("export the drill file") == std::string::npos && r.err.find("unpack it") == std::string::npos,
              true)
        << r.err;
    EXPECT_EQ(entries(dir), before);
  }
}

// The drill files a set really holds are not taken for anything else.
TEST(PlanFileKinds, EverySampleDrillFileIsTakenForADrillFile) {
  if (!fs::is_directory(kSamples)) GTEST_SKIP() << "no drill samples at " << kSamples;
  for (const auto& entry : fs::directory_iterator(kSamples)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".truth.json") != std::string::npos || name == "SOURCES.md") continue;
    const auto kind = plan::not_a_drill_file(sample_bytes(name));
    EXPECT_FALSE(kind.has_value()) << name << ": " << kind.value_or("");
  }
}

// --slots holes: a slot's holes stand where the slot stands in the file.
TEST(PlanSlots, ASlotsHolesAreWrittenWhereTheSlotStandsInTheFile) {
  ScratchDir dir;
  dir.write("board.drl", "M48\nMETRIC\nT1C2.0\n%\nT1\nX3.0Y1.0\nX5.0Y1.0G85X7.0Y1.0\nX1.0Y1.0\nM30\n");
  RunResult r = run_plan(dir, {"--slots", "holes", "--order", "file", "board.drl"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The slot from X 5 to X 7, holes 1 mm apart, between the holes at X 3 and X 1.
  EXPECT_EQ(dir.read("board-2.00mm.txt"),
            "D 2.00mm 5\nX+00300Y+00100\nX+00500Y+00100\nX+00600Y+00100\nX+00700Y+00100\nX+00100Y+00100\n");
  const nlohmann::json p = plan_of(dir, "board");
  // The file order's cost is the file's: 0 -> 3 -> 5 -> 6 -> 7 -> 1 -> 0 in X,
  // and the two Y legs of 1 mm (with the slot last it would be 4 mm more).
  EXPECT_NEAR(p["jobs"][0]["cost"]["file"].get<double>(), 3 + 2 + 1 + 1 + 6 + 1 + 2 * 1.0, 1e-9);
}

// --- Boards bored from both sides, boards of several drill files -----------

std::vector<std::string> lines_in(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

class TwoSided : public PlanReadBackTest {
 protected:
  struct SidePlan {
    nlohmann::json plan;
    std::vector<std::vector<std::pair<int, int>>> holes;  // per job, as the machine reads them
    std::vector<std::vector<MmPoint>> mm;                 // the same mapped back through plan.json
  };

  SidePlan side(const ScratchDir& dir, const std::string& stem, const std::string& which, std::vector<std::string> args) {
    args.insert(args.begin(), {"--side", which, "--order", "file"});
    RunResult r = run_plan(dir, args);
    EXPECT_EQ(r.status, 0) << r.err;
    SidePlan s;
    if (r.status != 0) return s;
    s.plan = plan_of(dir, stem + "-" + which);
    for (const auto& job : s.plan["jobs"]) {
      const ReadBack back = read_back(dir.file(job["file"].get<std::string>()));
      EXPECT_TRUE(back.read) << back.message;
      s.holes.push_back(back.holes);
    }
    s.mm = jobs_in_mm(dir, s.plan);
    return s;
  }

  // Given the front plan bored, a pin set in each pin hole and the board
  // turned over about them, every hole of the back plan should land on the
  // place of the same board hole: at X 2K - x of its front place, where K is
  // the pins' X, and at the same Y, to within `units` (a unit, or none at
  // all with the machine's settings in the folder, whose step grid the pin
  // axis stands on).
  void expect_back_meets_front(const ScratchDir& dir, const std::string& stem, const std::vector<std::string>& args,
                               double unit_mm, int units = 1) {
    const SidePlan front = side(dir, stem, "front", args), back = side(dir, stem, "back", args);
    if (front.holes.empty() || back.holes.empty()) return;
    ASSERT_EQ(front.plan["jobs"][0]["pins"], true);
    ASSERT_EQ(front.holes[0].size(), 2u);
    const int k = front.holes[0][0].first;
    EXPECT_EQ(front.holes[0][1].first, k);
    EXPECT_EQ(front.plan["axis"]["x"], k);
    EXPECT_EQ(back.plan["axis"]["x"], k);
    EXPECT_EQ(back.plan["side"], "back");
    EXPECT_EQ(back.plan["pins"], front.plan["pins"]);
    EXPECT_EQ(back.plan["pin_diameter_mm"], 3.0);
    ASSERT_EQ(back.holes.size() + 1, front.holes.size());  // the back bores no pins
    size_t checked = 0;
    for (size_t j = 0; j < back.holes.size(); ++j) {
      const auto& f = front.holes[j + 1];
      const auto& b = back.holes[j];
      ASSERT_EQ(b.size(), f.size()) << j;
      EXPECT_EQ(back.plan["jobs"][j]["file"].get<std::string>().substr(stem.size() + 5),
                front.plan["jobs"][j + 1]["file"].get<std::string>().substr(stem.size() + 6));
      for (size_t i = 0; i < b.size(); ++i) {
        EXPECT_LE(std::abs(b[i].first - (2 * k - f[i].first)), units) << "job " << j << " hole " << i;
        EXPECT_EQ(b[i].second, f[i].second) << "job " << j << " hole " << i;
        // The same hole of the board, by both maps.
        EXPECT_NEAR(back.mm[j][i].x, front.mm[j + 1][i].x, units * unit_mm + 1e-9);
        EXPECT_NEAR(back.mm[j][i].y, front.mm[j + 1][i].y, units * unit_mm + 1e-9);
        ++checked;
      }
    }
    EXPECT_GT(checked, 0u);
  }
};

TEST_F(TwoSided, EveryHoleOfTheBackLandsOnItsFrontPlaceOnEverySample) {
  if (!fs::is_directory(kSamples)) GTEST_SKIP() << "no drill samples at " << kSamples;
  size_t samples = 0;
  for (const auto& entry : fs::directory_iterator(kSamples)) {
    const std::string truth_name = entry.path().filename().string();
    if (truth_name.size() < 11 || truth_name.substr(truth_name.size() - 11) != ".truth.json") continue;
    const std::string drill = truth_name.substr(0, truth_name.size() - 11);
    std::ifstream in(entry.path());
    const nlohmann::json truth = nlohmann::json::parse(in);
    if (truth["total_holes"] == 0 || !truth["needs_override"].is_null()) continue;
    const double span = std::max(truth["extent_mm"]["size"][0].get<double>(), truth["extent_mm"]["size"][1].get<double>());
    if (span > 300) continue;  // the one board past 500 mm is refused, see PlanSamples
    SCOPED_TRACE(drill);
    ScratchDir dir;
    dir.write(drill, sample_bytes(drill));
    expect_back_meets_front(dir, drill.substr(0, drill.find_last_of('.')), {"--pins", "3", drill}, 0.01);
    // On the example's step grid of 5 units, exactly.
    dir.write("vexul.cfg", "1 20 20 0.02 0.02\n80 4 30 4 6\n10 4 4\n");
    expect_back_meets_front(dir, drill.substr(0, drill.find_last_of('.')), {"--pins", "3", drill}, 0.01, 0);
    EXPECT_EQ(plan_of(dir, drill.substr(0, drill.find_last_of('.')) + "-front")["axis"]["x"].get<int>() % 5, 0);
    ++samples;
  }
  EXPECT_GE(samples, 10u);
}

TEST_F(TwoSided, FourCornerPinsMapOntoEachOtherAndTheSidesAgree) {
  ScratchDir dir;
  dir.write("board.drl", "M48\nMETRIC\nT1C0.8\n%\nT1\nX10.0Y10.0\nX40.003Y12.5\nX17.777Y30.0\nM30\n");
  RunResult r = run_plan(dir, {"--pins", "2.5", "--pins-corners", "--pin-margin", "4", "--order", "file", "board.drl"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Corners 4 mm outside the holes (Y 6 and 34), placed 1 mm from 0: Y 1 and 29 mm.
  const ReadBack pins = read_back(dir.file("board-pins.txt"));
  ASSERT_TRUE(pins.read) << pins.message;
  ASSERT_EQ(pins.holes.size(), 4u);
  const int k = plan_of(dir, "board")["axis"]["x"];
  for (const auto& [x, y] : pins.holes) {
    bool mirrored = false;
    for (const auto& [x2, y2] : pins.holes) mirrored = mirrored || (y2 == y && std::abs(x2 - (2 * k - x)) <= 1);
    EXPECT_TRUE(mirrored) << x << " " << y;
    EXPECT_TRUE(y == 100 || y == 2900) << y;
  }
  EXPECT_NE(r.out.find("board-pins.txt: pins, D 2.50mm, 4 holes"), std::string::npos) << r.out;
  // The echo window shows which job it is.
  EXPECT_EQ(lines_in(dir.read("board-pins.txt")).front(), "pins D 2.50mm 4");
  EXPECT_EQ(plan_of(dir, "board")["side"], nullptr);
}

TEST(TwoSidedOptions, OptionsThatFightThePinAxisAreRefused) {
  ScratchDir dir;
  dir.write("board.drl", "M48\nMETRIC\nT1C0.8\n%\nT1\nX10.0Y10.0\nM30\n");
  struct Case {
    std::vector<std::string> args;
    const char* err_has;
  };
  const Case cases[] = {
      {{"--side", "back", "--mirror", "x"}, "--side mirrors the back about the pin axis itself: leave --mirror out"},
      {{"--pins", "3", "--origin", "file"}, "leave --origin file out"},
      {{"--pins-corners"}, "--pins-corners needs --pins D"},
      {{"--pins", "30"}, "--pins 30: not a value of D"},
      {{"--side", "top"}, "--side top: not a value of front|back"},
      {{"--force-units"}, "--force-units needs --units mm or --units inch"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("board.drl");
    RunResult r = run_plan(dir, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
  }
}

// The plated and the non-plated holes of one board in two files, as KiCad
// writes them by default, made from a real Altium file of both kinds.
struct SplitBoard {
  std::string pth, npth;
};

SplitBoard split_altium() {
  const std::vector<std::string> l = lines_in(sample_bytes("12_altium_pic18f14k50.txt"));
  SplitBoard b;
  if (l.size() < 58 || l[9].rfind(";TYPE=NON_PLATED", 0) != 0 || l[54].rfind("T05", 0) != 0) return b;
  auto take = [&](std::string& out, size_t from, size_t to) {  // lines from..to, 1-based
    for (size_t i = from; i <= to; ++i) out += l[i - 1] + "\n";
  };
  take(b.pth, 1, 9), take(b.pth, 12, 54), b.pth += "M30\n";
  take(b.npth, 1, 4), take(b.npth, 10, 12), take(b.npth, 55, 57), b.npth += "M30\n";
  return b;
}

// Given drill files of one board, none of them is written over by the files
// of the board, the first nor any after it.
TEST(SeveralDrillFiles, NoneIsWrittenOverAndALineIsNamedWithItsFile) {
  ScratchDir dir;
  const std::string pth = "M48\nMETRIC\nT1C0.8\n%\nT1\nX1.0Y1.0\nM30\n";
  const std::string npth = "M48\nMETRIC\nT1C1.0\n%\nT1\nX2.0Y1.0\nM30\n";
  dir.write("a-PTH.drl", pth);
  dir.write("a-1.00mm.txt", npth);  // the name of the job of its own 1.0 mm holes
  RunResult r = run_plan(dir, {"a-PTH.drl", "a-1.00mm.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("a-1.00mm.txt would be written over the drill file a-1.00mm.txt"), std::string::npos) << r.err;
  EXPECT_EQ(dir.read("a-1.00mm.txt"), npth);
  EXPECT_FALSE(dir.exists("a-0.80mm.txt"));

  // Slots left out, named by file and line.
  dir.write("a-NPTH.drl", "M48\nMETRIC\nT1C1.0\n%\nT1\nX2.0Y1.0G85X4.0Y1.0\nM30\n");
  r = run_plan(dir, {"a-PTH.drl", "a-NPTH.drl"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("1 slot of D 1.00mm left out (lines a-NPTH.drl 6)"), std::string::npos) << r.err;

  r = run_plan(dir, {"a-PTH.drl", "./a-PTH.drl"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("./a-PTH.drl: named twice"), std::string::npos) << r.err;
  dir.write("copy.drl", pth);  // a copy is the same drill file again
  const std::string plan = dir.read("a.plan.json");
  r = run_plan(dir, {"a-PTH.drl", "copy.drl"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("copy.drl: named twice, as a copy of a-PTH.drl"), std::string::npos) << r.err;
  EXPECT_EQ(dir.read("a.plan.json"), plan) << "nothing written";

  dir.write("a-NPTH.drl", "M48\nMETRIC\nT1C1.0\n%\nT1\nX2.0Y1.0\nX400.0Y1.0\nM30\n");
  r = run_plan(dir, {"a-PTH.drl", "a-NPTH.drl"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the hole at X 400.000 Y 1.000 mm (a-NPTH.drl line 7) would stand at X 40000"),
            std::string::npos)
      << r.err;
}

// Given two drill files whose T5 has no size, each T5 is a job of its own,
// in the files' order, in a hole file named by its drill file and tool that
// holds no ':', with its own holes.
TEST(SeveralDrillFiles, ToolsOfNoSizeOfTwoFilesAreTwoJobs) {
  ScratchDir dir;
  dir.write("vexul.cfg", "1 20 20 0.004 0.004 80 4 30 4 6 10 4 4\n");
  dir.write("b-PTH.drl", "M48\nMETRIC\nT1C0.8\n%\nT1\nX3.0Y3.0\nT5\nX1.0Y1.0\nX2.0Y1.0\nM30\n");
  dir.write("b-NPTH.drl", "M48\nMETRIC\n%\nT5\nX5.0Y5.0\nM30\n");
  const RunResult r = run_plan(dir, {"b-PTH.drl", "b-NPTH.drl"});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json plan = nlohmann::json::parse(dir.read("b.plan.json"));
  std::vector<std::tuple<std::string, std::string, size_t>> jobs;
  for (const auto& j : plan["jobs"])
    jobs.emplace_back(j["file"].get<std::string>(), j["tools"][0].get<std::string>(), j["holes"].get<size_t>());
  EXPECT_EQ(jobs, (std::vector<std::tuple<std::string, std::string, size_t>>{
                      {"b-0.80mm.txt", "b-PTH.drl:T1", 1},
                      {"b-b-PTH-T5.txt", "b-PTH.drl:T5", 2},
                      {"b-b-NPTH-T5.txt", "b-NPTH.drl:T5", 1}}));
  for (const auto& [file, tool, holes] : jobs) {
    EXPECT_EQ(file.find(':'), std::string::npos);
    EXPECT_TRUE(dir.exists(file)) << file;
  }
}

TEST_F(TwoSided, PlatedAndNonPlatedFilesMakeOneBoardOntoTheRackAndMatchTheMergedTruth) {
  if (!fs::is_directory(kSamples)) GTEST_SKIP() << "no drill samples at " << kSamples;
  const SplitBoard split = split_altium();
  ASSERT_FALSE(split.pth.empty() || split.npth.empty()) << "the sample is not as this test knows it";
  ScratchDir dir;
  dir.write("pic-PTH.drl", split.pth);
  dir.write("pic-NPTH.drl", split.npth);
  dir.write("whole.drl", sample_bytes("12_altium_pic18f14k50.txt"));
  // A small rack: 1.049 (plated) and 1.0998 mm (non-plated) both take 1.1.
  const std::vector<std::string> rack = {"--drills", "0.7,0.9,1.1,1.6", "--order", "file"};
  std::vector<std::string> args = rack;
  args.insert(args.end(), {"pic-PTH.drl", "pic-NPTH.drl"});
  RunResult r = run_plan(dir, args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("D 1.10mm bores 1.049mm (2 holes), 1.10mm (2 holes)\n"), std::string::npos) << r.out;
  const nlohmann::json p = plan_of(dir, "pic");
  EXPECT_EQ(p["sources"], nlohmann::json({"pic-PTH.drl", "pic-NPTH.drl"}));
  ASSERT_EQ(p["jobs"].size(), 4u);
  EXPECT_EQ(p["jobs"][2]["tools"], nlohmann::json({"pic-PTH.drl:T3", "pic-NPTH.drl:T5"}));

  // Against the truth of the whole file: each truth tool's holes in the job
  // of its drill, at their places.
  std::ifstream in(kSamples + "/12_altium_pic18f14k50.txt.truth.json");
  const nlohmann::json truth = nlohmann::json::parse(in);
  DrillRack owned;
  owned.diameters_mm = {0.7, 0.9, 1.1, 1.6};
  std::map<int, std::vector<MmPoint>> want;
  for (const auto& tool : truth["tools"])
    for (const auto& h : tool["holes_mm"]) want[plan::drill_for(owned, tool["diameter_mm"])].push_back({h[0], h[1]});
  const auto written = jobs_in_mm(dir, p);
  for (size_t j = 0; j < p["jobs"].size(); ++j) {
    const int drill = plan::drill_for(owned, p["jobs"][j]["diameter_mm"]);
    SCOPED_TRACE(p["jobs"][j].dump());
    ASSERT_EQ(written[j].size(), want[drill].size());
    std::vector<bool> used(written[j].size());
    for (const MmPoint& t : want[drill]) {
      bool found = false;
      for (size_t i = 0; i < written[j].size() && !found; ++i)
        if (!used[i] && std::abs(written[j][i].x - t.x) <= 0.0055 && std::abs(written[j][i].y - t.y) <= 0.0055)
          used[i] = found = true;
      EXPECT_TRUE(found) << t.x << " " << t.y;
    }
  }
  // The whole file, read as one, writes the same holes.
  args = rack;
  args.insert(args.end(), {"-o", "whole", "whole.drl"});
  ASSERT_EQ(run_plan(dir, args).status, 0);
  for (const char* d : {"0.70mm", "0.90mm", "1.10mm", "1.60mm"})
    EXPECT_EQ(dir.read(std::string("pic-") + d + ".txt"), dir.read(std::string("whole/whole-") + d + ".txt")) << d;

  // Bored from both sides: every back hole on its front place.
  args = rack;
  args.erase(args.end() - 2, args.end());  // side() gives the order
  args.insert(args.end(), {"--pins", "3", "pic-PTH.drl", "pic-NPTH.drl"});
  expect_back_meets_front(dir, "pic", args, 0.01);
}

// Given a board bored front and back on the simulated machine (cof_pox 4,
// cof_poy 8: one unit is 2 half steps of X and 1 of Y), where the tool went
// down on the back should be where the front's same hole went down, turned
// over about the pins' X: 2 Kx - x.
TEST(TwoSidedWholeRun, TheBackIsBoredWhereTheFrontsHolesLandWhenTurnedOverAboutThePins) {
  ScratchDir dir;
  dir.write("board.drl", "M48\nMETRIC\nT1C0.8\nT2C1.0\n%\nT1\nX10.0Y10.0\nX23.457Y11.0\nX12.0Y27.3\nT2\nX30.001Y20.0\n"
                         "X15.5Y15.5\nM30\n");
  dir.write("vexul.cfg", "1 4 8 0.02 0.02 80 4 30 4 6 10 4 4\n");
  for (const char* side : {"front", "back"})
    ASSERT_EQ(run_plan(dir, {"--pins", "3", "--side", side, "--order", "file", "board.drl"}).status, 0) << side;
  for (const char* job : {"board-front-pins.txt", "board-front-0.80mm.txt", "board-front-1.00mm.txt",
                          "board-back-0.80mm.txt", "board-back-1.00mm.txt"}) {
    RunResult r = run_vexul(dir, {{job}, "NN"});
    ASSERT_EQ(r.status, 0) << job << ": " << r.err;
  }
  const nlohmann::json m = machine_state(dir);
  EXPECT_EQ(m["faults"].size(), 0u) << m["faults"].dump();
  ASSERT_EQ(m["plunges"].size(), 2u + 5u + 5u);
  const int kx = m["plunges"][0]["x"];  // half steps of X
  EXPECT_EQ(m["plunges"][1]["x"], kx);
  for (size_t i = 0; i < 5; ++i) {
    const auto& front = m["plunges"][2 + i];
    const auto& back = m["plunges"][7 + i];
    EXPECT_LE(std::abs(back["x"].get<int>() - (2 * kx - front["x"].get<int>())), 2) << i;
    EXPECT_EQ(back["y"], front["y"]) << i;
  }
}

// The legend of a board picture: each label with the fill of the circle
// drawn before it.
std::map<std::string, std::string> legend_of(const std::string& svg) {
  std::map<std::string, std::string> out;
  const size_t legend = svg.find(">Legend<");
  std::string fill;
  for (size_t at = legend; at != std::string::npos && at < svg.find("</g>", legend);) {
    const size_t circle = svg.find("<circle", at), text = svg.find("<text", at + 1);
    if (circle == std::string::npos || text == std::string::npos) break;
    const size_t f = svg.find("fill=\"", circle) + 6;
    fill = svg.substr(f, svg.find('"', f) - f);
    const size_t open = svg.find('>', text) + 1;
    out[svg.substr(open, svg.find('<', open) - open)] = fill;
    at = svg.find("</text>", text);
  }
  return out;
}

// The X of a picture's pin axis as the SVG writes it; "none": no axis.
std::string pin_axis_x(const std::string& svg) {
  const size_t at = svg.find("id=\"pin-axis\" x1=\"");
  return at == std::string::npos ? std::string("none") : svg.substr(at + 17, svg.find('"', at + 17) - at - 17);
}

// Each of the front's two pins (its pins' hole file) drawn at its place on
// the back's picture.
void expect_the_front_pins_on(const std::string& pins_file, const std::string& back) {
  std::istringstream pins(pins_file);
  int seen = 0;
  for (std::string line; std::getline(pins, line);) {
    if (line.empty() || line[0] != 'X') continue;
    const std::string cx = std::to_string(std::stoi(line.substr(2, 5))), cy = std::to_string(-std::stoi(line.substr(9, 5)));
    EXPECT_NE(back.find("cx=\"" + cx + "\" cy=\"" + cy + "\""), std::string::npos) << line;
    ++seen;
  }
  EXPECT_EQ(seen, 2) << "two pins on the axis";
}

TEST(TwoSidedPictures, EachDrillKeepsItsColourOnBothSidesAndThePinsAreGrey) {
  ScratchDir dir;
  dir.write("board.drl", "M48\nMETRIC\nT1C0.8\nT2C1.0\n%\nT1\nX10.0Y10.0\nX23.0Y11.0\nT2\nX30.0Y20.0\nM30\n");
  for (const char* side : {"front", "back"})
    ASSERT_EQ(run_plan(dir, {"--svg", "--pins", "3", "--side", side, "board.drl"}).status, 0) << side;
  const auto front = legend_of(dir.read("board-front.svg")), back = legend_of(dir.read("board-back.svg"));
  ASSERT_EQ(front.size(), 3u) << ::testing::PrintToString(front);
  ASSERT_EQ(back.size(), 3u) << ::testing::PrintToString(back);
  EXPECT_EQ(front.at("pins D 3.00mm"), "#6b6b6b");
  EXPECT_EQ(back.at("pins, bored by the front"), "#6b6b6b");
  EXPECT_EQ(front.at("D 0.80mm"), back.at("D 0.80mm"));
  EXPECT_EQ(front.at("D 1.00mm"), back.at("D 1.00mm"));
  EXPECT_NE(front.at("D 0.80mm"), front.at("D 1.00mm"));
}

// Given a board planned for both sides, each picture should name its side in
// its title and draw the one pin axis; the back should show its pins where
// the front bored them, since it stands on them.
TEST(TwoSidedPictures, EachSideIsNamedAndTheBackStandsOnTheFrontsPins) {
  ScratchDir dir;
  dir.write("board.drl", "M48\nMETRIC\nT1C0.8\n%\nT1\nX10.0Y10.0\nX23.0Y11.0\nX30.0Y20.0\nM30\n");
  for (const char* side : {"front", "back"})
    ASSERT_EQ(run_plan(dir, {"--svg", "--pins", "3", "--side", side, "board.drl"}).status, 0) << side;
  const std::string front = dir.read("board-front.svg"), back = dir.read("board-back.svg");
  EXPECT_NE(front.find("<title>board.drl, front side</title>"), std::string::npos);
  EXPECT_NE(back.find("<title>board.drl, back side</title>"), std::string::npos);
  EXPECT_NE(pin_axis_x(front), "none");
  EXPECT_EQ(pin_axis_x(front), pin_axis_x(back));
  expect_the_front_pins_on(dir.read("board-front-pins.txt"), back);
}


// Given both sides planned and the back bored on the simulated machine,
// vexul-view's pictures of the sides' plans should name each side, draw the
// pin axis where vexul-plan's pictures draw it, show the front's pins grey
// as a job of their own and the back's pins where the front bored them.
TEST(TwoSidedPictures, VexulViewNamesTheSideOfAPlanAndTheBackStandsOnItsPins) {
  ScratchDir dir;
  dir.write("board.drl", "M48\nMETRIC\nT1C0.8\n%\nT1\nX10.0Y10.0\nX23.0Y11.0\nX30.0Y20.0\nM30\n");
  dir.write("vexul.cfg", "1 4 8 0.02 0.02 80 4 30 4 6 10 4 4\n");
  for (const char* side : {"front", "back"})
    ASSERT_EQ(run_plan(dir, {"--svg", "--pins", "3", "--side", side, "board.drl"}).status, 0) << side;
  ASSERT_EQ(run_vexul(dir, {{"board-back.plan.json"}, " "}).status, 0);
  RunOptions view;
  view.program = VEXUL_BUILD_DIR "/vexul-view";
  view.args = {"board-front.plan.json", "-o", "front.svg"};
  ASSERT_EQ(run_vexul(dir, view).status, 0);
  view.args = {"board-back.plan.json", "--machine", "machine.json", "-o", "back.svg"};
  const RunResult back_view = run_vexul(dir, view);
  ASSERT_EQ(back_view.status, 0) << back_view.out << back_view.err;
  const std::string front = dir.read("front.svg"), back = dir.read("back.svg");
  EXPECT_NE(front.find("<title>board-front.plan.json, front side</title>"), std::string::npos);
  EXPECT_NE(back.find("<title>board-back.plan.json, back side</title>"), std::string::npos);
  EXPECT_NE(pin_axis_x(back), "none");
  EXPECT_EQ(pin_axis_x(front), pin_axis_x(dir.read("board-front.svg")));
  EXPECT_EQ(pin_axis_x(back), pin_axis_x(dir.read("board-back.svg")));
  EXPECT_EQ(legend_of(front).at("pins 3.00 mm"), "#6b6b6b");
  EXPECT_EQ(legend_of(back).at("pins, bored by the front"), "#6b6b6b");
  EXPECT_EQ(legend_of(front).at("drill 0.80 mm"), legend_of(back).at("drill 0.80 mm bored at its place"));
  expect_the_front_pins_on(dir.read("board-front-pins.txt"), back);
}

}  // namespace
}  // namespace vexul::test
