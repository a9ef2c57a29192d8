// Whole jobs, run as the operator runs them, on the virtual clock and the
// simulated machine. The machine file is the oracle: where the tool went
// down, where the axes stand, and what went wrong on the way.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <random>
#include <set>
#include <utility>

#include "fakes.h"
#include "run_support.h"

namespace vexul::test {
namespace {

// cof 20/20: a full X step is 5 units (2 half steps), a half Y step 2.5 units.
constexpr const char* kWorkedConfig = "1 20 20 0.004 0.004 80 4 30 4 6 10 4 4\n";
constexpr const char* kWorkedHoles = "X+01012Y+00507\nX+01030Y+00520\nX+01041Y+00497\n";

void expect_homed_without_faults(const nlohmann::json& m) {
  EXPECT_EQ(m["state"]["x"], 0);
  EXPECT_EQ(m["state"]["y"], 0);
  EXPECT_EQ(m["state"]["tool"], 0);
  EXPECT_EQ(m["faults"].size(), 0u) << m["faults"].dump();
}

std::string hole_lines(const Points& holes) {
  std::string s;
  char buf[32];
  for (auto [x, y] : holes) {
    std::snprintf(buf, sizeof buf, "X+%05dY+%05d\n", x, y);
    s += buf;
  }
  return s;
}

TEST(Jobs, WorkedExampleBoresWhereTheFileSaysAndEndsHomed) {
  ScratchDir dir;
  dir.write("vexul.cfg", kWorkedConfig);
  dir.write("board.drl", kWorkedHoles);
  RunResult r = run_vexul(dir, {{"board.drl"}, "N"});
  ASSERT_EQ(r.status, 0) << r.err;
  nlohmann::json m = machine_state(dir);
  EXPECT_EQ(plunges(m), (Points{{404, 202}, {410, 207}, {416, 198}}));
  expect_homed_without_faults(m);
  // The machine's clock: each plunge later than the one before, the end later still.
  double last = 0;
  for (const auto& p : m["plunges"]) {
    EXPECT_GT(p["t"].get<double>(), last);
    last = p["t"].get<double>();
  }
  EXPECT_GT(m["state"]["time_s"].get<double>(), last);
  EXPECT_EQ(dir.read("vexul.tmp"), "X+ 1012Y+  507\nX+ 1030Y+  520\nX+ 1041Y+  497\n");
  // A normal end leaves 0, so the next start asks no question.
  EXPECT_EQ(dir.read("vexul.pos"), "0");
}

// Given home switches at any phase of their rotors and two runs of the same
// job, the second starting where the first left the machine: every hole of
// both is bored where the file says (half a step nearer home in X on an odd
// phase, where a full-step homing ends), both runs end homed, and the only
// faults are slips before homing, where a run's first pattern is four from
// the one its rotor holds: nothing that can misplace a hole.
TEST(Jobs, TwoRunsOnSwitchesAtAnyPhaseBoreEveryHoleAtItsPlace) {
  const struct {
    int x, y, tool;
  } phases[] = {{4, 3, 2}, {6, 5, 6}, {1, 7, 3}, {2, 4, 0}, {7, 0, 5}};
  for (const auto& ph : phases) {
    SCOPED_TRACE(testing::Message() << "switch phases X " << ph.x << ", Y " << ph.y << ", tool " << ph.tool);
    ScratchDir dir;
    dir.write("vexul.cfg", kWorkedConfig);
    dir.write("board.drl", kWorkedHoles);
    dir.write("machine.json",
              nlohmann::json{{"params", {{"x_switch_phase", ph.x}, {"y_switch_phase", ph.y},
                                         {"tool_switch_phase", ph.tool}}}}.dump());
    for (int run = 0; run < 2; ++run) ASSERT_EQ(run_vexul(dir, {{"board.drl"}, "N"}).status, 0);
    const nlohmann::json m = machine_state(dir);
    const int x_home = -(ph.x % 2), tool_home = -(ph.tool % 2);
    const Points once = {{404 + x_home, 202}, {410 + x_home, 207}, {416 + x_home, 198}};
    Points twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(plunges(m), twice);
    EXPECT_EQ(m["state"]["x"], x_home);
    EXPECT_EQ(m["state"]["y"], 0);
    EXPECT_EQ(m["state"]["tool"], tool_home);
    for (const auto& f : m["faults"]) {
      EXPECT_EQ(f["kind"], "slip") << f.dump();
      EXPECT_EQ(f.value("before_homing", false), true) << f.dump();
    }
  }
}

TEST(Jobs, EmptyJobCreatesTheMachineFileWithTheDefaults) {
  ScratchDir dir;
  dir.write("vexul.cfg", kWorkedConfig);
  dir.write("empty.drl", "");
  RunResult r = run_vexul(dir, {{"empty.drl"}, "N"});
  ASSERT_EQ(r.status, 0) << r.err;
  nlohmann::json m = machine_state(dir);
  EXPECT_EQ(m["params"]["x_travel"], 40000);
  EXPECT_EQ(m["params"]["tool_travel"], 400);
  EXPECT_EQ(m["params"]["surface"], 200);
  EXPECT_EQ(m["params"]["sensor"], 260);
  EXPECT_EQ(m["plunges"].size(), 0u);
  expect_homed_without_faults(m);
  EXPECT_EQ(m["params"]["control_start"], 0x04);  // bit 1 and bit 3 cleared, bit 2 set
}

// Given a machine left anywhere the program can have moved it (with cof 20
// the largest coordinate and the start-up move: 8554 full steps of X, 17108
// half steps, and 15107 half steps of Y), with the drill still in the board,
// it should raise the drill before the table moves, home every axis and drag
// nothing.
TEST(Jobs, StartUpAndEndHomingFromAnyStartPositionLeaveEveryAxisAtZero) {
  const std::vector<std::array<int, 3>> starts = {
      {17000, 100, 0}, {0, 15000, 399}, {12345, 13457, 230}, {3, 5, 7}, {17108, 15107, 0}};
  for (auto [x, y, tool] : starts) {
    SCOPED_TRACE(testing::Message() << x << " " << y << " " << tool);
    ScratchDir dir;
    dir.write("vexul.cfg", kWorkedConfig);
    dir.write("empty.drl", "");
    nlohmann::json m0 = {{"state", {{"x", x}, {"y", y}, {"tool", tool}}}};
    dir.write("machine.json", m0.dump());
    RunResult r = run_vexul(dir, {{"empty.drl"}, "N"});
    ASSERT_EQ(r.status, 0) << r.err;
    expect_homed_without_faults(machine_state(dir));
  }
}

TEST(Jobs, EscAtTheThirdHoleCancelsAndTheNextStartResumesThere) {
  ScratchDir dir;
  dir.write("vexul.cfg", kWorkedConfig);
  const Points holes = {{200, 200}, {400, 200}, {600, 200}, {800, 200}};
  dir.write("board.drl", hole_lines(holes));
  // One key is read per hole: two dropped keys, then ESC at the third.
  RunResult r = run_vexul(dir, {{"board.drl"}, "Nab\x1b"});
  ASSERT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.err, "vexul: board.drl cancelled at hole 3 of 4: run it again and answer Y to go on from there\n");
  EXPECT_EQ(dir.read("vexul.pos"), "2");
  nlohmann::json m = machine_state(dir);
  EXPECT_EQ(plunges(m), (Points{{80, 80}, {160, 80}}));
  expect_homed_without_faults(m);

  r = run_vexul(dir, {{"board.drl"}, "NY"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "vexul: board.drl done: every hole bored, 4 holes\n");
  m = machine_state(dir);
  EXPECT_EQ(plunges(m), (Points{{80, 80}, {160, 80}, {160, 80}, {240, 80}, {320, 80}}));
  expect_homed_without_faults(m);
  EXPECT_EQ(dir.read("vexul.pos"), "0");
}

// Given ESC at each pass of a job of three holes (one key a hole, then one
// at the job file's last line and one at the end pass), the run should end
// with status 2 and its last line should say where it stopped and how to go
// on; with no ESC it is done.
TEST(Jobs, TheLastLineSaysWhereTheRunStoppedAndHowToGoOn) {
  const std::string go_on = ": run it again and answer Y to go on from there\n";
  const struct {
    std::string keys;
    int status;
    std::string err;
  } cases[] = {
      {"N\x1b", 2, "vexul: board.drl cancelled at hole 1 of 3: nothing was bored; run it again to start\n"},
      {"Na\x1b", 2, "vexul: board.drl cancelled at hole 2 of 3" + go_on},
      {"Naa\x1b", 2, "vexul: board.drl cancelled at hole 3 of 3" + go_on},
      {"Naaa\x1b", 2,
       "vexul: board.drl: every hole bored, 3 holes, cancelled on the way back to (0, 0): answer N to the resume question "
       "at the next start\n"},
      {"Naaaa\x1b", 2,
       "vexul: board.drl: every hole bored, 3 holes, cancelled on the way back to (0, 0): answer N to the resume question "
       "at the next start\n"},
      {"Naaaaa\x1b", 0, "vexul: board.drl done: every hole bored, 3 holes\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys.size());
    ScratchDir dir;
    dir.write("vexul.cfg", kWorkedConfig);
    dir.write("board.drl", hole_lines({{200, 200}, {400, 200}, {600, 200}}));
    const RunResult r = run_vexul(dir, {{"board.drl"}, c.keys});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
}

// Given a resumed job cancelled while the holes before the resume position
// are passed over, the step sums hold those moves but the table never made
// them: the end sequence homes each axis by what it really travelled and
// drives none past its switch.
TEST(Jobs, EscWhileResumedHolesArePassedOverEndsHomedByTheTravel) {
  ScratchDir dir;
  dir.write("vexul.cfg", kWorkedConfig);
  dir.write("board.drl", "X+05000Y+05000\nX+05010Y+05010\nX+05020Y+05020\n");
  dir.write("vexul.pos", "3");
  // N to the ordering, Y to the resume question, ESC at the first hole passed over.
  RunResult r = run_vexul(dir, {{"board.drl"}, "NY\x1b"});
  ASSERT_EQ(r.status, 2) << r.err;
  nlohmann::json m = machine_state(dir);
  EXPECT_EQ(plunges(m), Points{});
  expect_homed_without_faults(m);
  EXPECT_EQ(dir.read("vexul.pos"), "3");
}

// Status 1: a script can tell that it did not answer. "NaP": a is dropped
// at hole 1, P pauses at hole 2 and no key is left to end the pause; the
// last line then says where the job stopped and how to go on, as after ESC.
// At a question nothing of the job has moved: the report says it all.
TEST(Jobs, InputThatEndsAtAQuestionOrAPauseEndsTheRunAsACancelWithStatus1) {
  struct Case {
    std::string keys, pos_before;
    size_t plunges;
    std::string pos_after;
    std::string last;  // the line after the report; empty: none
  };
  const std::vector<Case> cases = {
      {"", "", 0, "", ""},
      {"N", "2", 0, "2", ""},
      {"Nq", "2", 0, "2", ""},
      {"NaP", "", 1, "1",
       "vexul: board.drl stopped at hole 2 of 3 when its input ended: run it again and answer Y to go on from there\n"},
      {"NaaaP", "", 3, "",
       "vexul: board.drl: every hole bored, 3 holes, its input ended on the way back to (0, 0): answer N to the "
       "resume question at the next start\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("keys '" + c.keys + "'");
    ScratchDir dir;
    dir.write("vexul.cfg", kWorkedConfig);
    dir.write("board.drl", kWorkedHoles);
    if (!c.pos_before.empty()) dir.write("vexul.pos", c.pos_before);
    RunResult r = run_vexul(dir, {{"board.drl"}, c.keys});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vexul: input ended while waiting for a key\n" + c.last);
    nlohmann::json m = machine_state(dir);
    EXPECT_EQ(m["plunges"].size(), c.plunges);
    expect_homed_without_faults(m);
    if (!c.pos_after.empty()) {
      EXPECT_EQ(dir.read("vexul.pos"), c.pos_after);
    }
  }
}

// After a normal end the resume file holds 0 only when every hole of the
// job was bored, in this run or in the one it resumed.
TEST(Jobs, WhatTheResumeFileHoldsAfterANormalEnd) {
  struct Case {
    const char* what;
    std::string pos_before, keys;
    size_t plunges;
    std::string pos_after;
  };
  const std::vector<Case> cases = {
      {"a whole job", "", "N", 3, "0"},
      {"resumed at hole 2 of 3", "2", "NY", 2, "0"},
      {"started again from hole 1", "2", "NN", 3, "0"},
      // "a" is read by the ordering before hole 1, ESC before hole 2.
      {"ESC during the ordering: one hole written and bored", "", "Ya\x1b", 1, "1"},
      {"ESC during the ordering of a resumed job", "7", "Ya\x1bY", 0, "7"},
      {"a resume position past the last hole", "150", "NY", 0, "150"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.write("vexul.cfg", kWorkedConfig);
    dir.write("board.drl", kWorkedHoles);
    if (!c.pos_before.empty()) dir.write("vexul.pos", c.pos_before);
    RunResult r = run_vexul(dir, {{"board.drl"}, c.keys});
    EXPECT_EQ(r.status, 0) << r.err;
    nlohmann::json m = machine_state(dir);
    EXPECT_EQ(m["plunges"].size(), c.plunges);
    expect_homed_without_faults(m);
    EXPECT_EQ(dir.read("vexul.pos"), c.pos_after);
  }
}

// Given a directory that takes no new file, in which vexul.pos (and every
// other file of the run) stands already, the number is written in place.
TEST(Jobs, ADirectoryThatTakesNoNewFileStillRunsTheJob) {
  ScratchDir dir, machine_dir;
  dir.write("vexul.cfg", kWorkedConfig);
  dir.write("board.drl", kWorkedHoles);
  for (const char* name : {"vexul.tmp", "vexul.pos", ".stdin", ".stdout", ".stderr"}) dir.write(name, "");
  dir.write("vexul.pos", "0");
  RunResult r;
  {
    DirectoryWithoutNewFiles locked(dir.path());
    if (!locked.refuses_new_files()) GTEST_SKIP() << "no way here to make a directory refuse new files";
    r = run_vexul(dir, {{"board.drl"}, "N", {{"VEXUL_MACHINE", machine_dir.file("machine.json")}}});
  }
  ASSERT_EQ(r.status, 0) << r.err;
  nlohmann::json m = nlohmann::json::parse(machine_dir.read("machine.json"));
  EXPECT_EQ(plunges(m), (Points{{404, 202}, {410, 207}, {416, 198}}));
  EXPECT_EQ(dir.read("vexul.pos"), "0");
}

TEST(Jobs, HoleFileBeyondTheLimitsIsRefusedWithItsLineAndNothingIsBored) {
  ScratchDir dir;
  dir.write("vexul.cfg", kWorkedConfig);
  dir.write("board.drl", "%\nX+00100Y+00100\nX+40000Y+00100\n");
  RunResult r = run_vexul(dir, {{"board.drl"}, "N"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("board.drl: line 3"), std::string::npos) << r.err;
  EXPECT_FALSE(dir.exists("vexul.tmp"));
  EXPECT_EQ(machine_state(dir)["plunges"].size(), 0u);
}

// Given a directory where the job file, the resume file or the new resume
// file goes (root may write into any directory, so only the open can find it
// out; every number is written to vexul.pos.new and renamed over vexul.pos),
// the run should end with the file named and nothing bored. A job file that
// cannot be made ends through the end sequence, which homes every axis and
// releases the control lines; a resume file that cannot be had ends the run
// without it, the machine as the start-up left it.
TEST(Jobs, AFileOfTheJobThatCannotBeHadEndsTheRun) {
  const struct {
    const char* in_the_way;
    const char* err;
    bool end_sequence;
  } cases[] = {
      {"vexul.tmp", "File:: vexul.tmp: is a directory, not a regular file\n", true},
      {"vexul.pos", "Invalid file name TMP: vexul.pos: is a directory, not a regular file\n", false},
      {"vexul.pos.new", "Invalid file name TMP: Is a directory\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.in_the_way) + " a directory");
    ScratchDir dir;
    dir.write("vexul.cfg", kWorkedConfig);
    dir.write("board.drl", kWorkedHoles);
    std::filesystem::create_directory(dir.file(c.in_the_way));
    RunResult r = run_vexul(dir, {{"board.drl"}, "N"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    nlohmann::json m = machine_state(dir);
    EXPECT_EQ(m["plunges"].size(), 0u);
    if (c.end_sequence) {
      expect_homed_without_faults(m);
      EXPECT_EQ(m["params"]["control_start"], 0x04);
    } else {
      EXPECT_EQ(m["params"]["control_start"], 0x0C);  // as the start-up left them
    }
  }
}

// Given a job cut short again and again, by a power cut (nothing is saved,
// the machine file keeps what the last plunge saved, the motors come back
// holding no pattern) or by Ctrl-C (the machine stays as it stopped), and
// restarted each time with the answer Y, it should end with every hole bored
// at least once, each at its place, and nothing bored anywhere else.
TEST(Jobs, KilledAtRandomMomentsAndResumedBoresEveryHoleInItsPlace) {
  const Points holes = {{200, 200}, {1000, 200}, {1000, 1000}, {200, 1000}, {600, 600}, {620, 640}};
  std::set<std::pair<int, int>> places;  // half steps: X 2 per 5 units, Y 1 per 2.5 units
  for (auto [x, y] : holes) places.insert({x / 5 * 2, static_cast<int>(y / 2.5)});
  for (const char* cut : {"power", "ctrl_c"}) {
    SCOPED_TRACE(cut);
    ScratchDir dir;
    dir.write("vexul.cfg", kWorkedConfig);
    dir.write("board.drl", hole_lines(holes));
    std::mt19937 rng(std::string(cut) == "power" ? 7 : 11);
    // A whole run takes some 32000 data writes, 24000 of them before the first hole.
    std::uniform_int_distribution<uint64_t> moment(20000, 34000);
    nlohmann::json m = {{"params", {{"inject", {{"cut", cut}}}}}};
    int runs = 0, cuts = 0;
    for (bool done = false; !done; ++runs) {
      ASSERT_LT(runs, 80) << "the job never came to its end";
      m["params"]["inject"]["cut_after_writes"] = moment(rng);
      if (std::string(cut) == "power") m["state"]["patterns"] = {{"x", nullptr}, {"y", nullptr}, {"tool", nullptr}};
      dir.write("machine.json", m.dump());
      RunResult r = run_vexul(dir, {{"board.drl"}, "NY"});
      m = machine_state(dir);
      done = r.status == 0;
      if (!done) {
        ++cuts;
        ASSERT_EQ(r.status, std::string(cut) == "power" ? 128 + SIGKILL : 128 + SIGINT) << r.err;
      }
    }
    EXPECT_GE(cuts, 3);
    std::set<std::pair<int, int>> bored;
    for (auto p : plunges(m)) {
      EXPECT_TRUE(places.count(p)) << "plunge at " << p.first << ", " << p.second;
      bored.insert(p);
    }
    EXPECT_EQ(bored, places);
    for (const auto& f : m["faults"]) {
      // A motor that holds its pattern through a stop can slip on the first
      // step of the next run, which cannot know that pattern; the homing
      // that follows puts the axis right. Nothing else may go wrong.
      EXPECT_EQ(f["kind"], "slip") << f.dump();
    }
    if (std::string(cut) == "power") {
      EXPECT_EQ(m["faults"].size(), 0u) << m["faults"].dump();
    }
  }
}


// Given a probe with no wait (speedd3 0) on a machine whose sensor never
// answers, whose tool travels far and whose rotors follow any rate, Ctrl-C at
// a data write of the probe should end the run with 130 there and then: two
// cuts ten strobes apart leave the tool ten half steps apart.
// A probe with no wait at all is refused with its setting now; the fastest
// probe there is (2 ms) must still stop at the strobe where Ctrl-C came.
TEST(Jobs, CtrlCDuringTheFastestProbeEndsTheRunAtOnce) {
  // The probe starts some 24500 writes in, at 190 half steps down, and is
  // bounded some 380 half steps further.
  std::vector<int> depths;
  for (int cut_at : {24700, 24730}) {
    SCOPED_TRACE(cut_at);
    ScratchDir dir;
    dir.write("vexul.cfg", "1 20 20 0.004 0.004 80 4 30 4 2 10 4 4\n");
    dir.write("board.drl", "X+00100Y+00100\n");
    const nlohmann::json m0 = {
        {"params",
         {{"tool_travel", 100000},
          {"start_period_us", 0},
          {"fastest_period_us", 0},
          {"acceleration_us", 0},
          {"inject", {{"sensor", "never"}, {"cut", "ctrl_c"}, {"cut_after_writes", cut_at}}}}}};
    dir.write("machine.json", m0.dump());
    RunOptions options{{"board.drl"}, "N"};
    options.timeout_s = 20;
    RunResult r = run_vexul(dir, options);
    EXPECT_EQ(r.status, 130) << r.err;
    const nlohmann::json m = machine_state(dir);
    EXPECT_EQ(m["faults"].size(), 0u) << m["faults"].dump();
    EXPECT_EQ(m["plunges"].size(), 1u);
    depths.push_back(m["state"]["tool"].get<int>());
  }
  ASSERT_EQ(depths.size(), 2u);
  EXPECT_GT(depths[0], 190) << "the cut came during the probe";
  EXPECT_EQ(depths[1] - depths[0], 10);
}

struct EndPassCase {
  std::string name;
  Points holes;
  Points plunges;
};

// Given holes each less than a step from the one before and a threshold that
// never re-homes, the table never moves while the step sum grows; the end
// pass back to 0 should then stop at the switch, not run into the stop. Given
// a board that goes out and back, the travel counts each way with its sign,
// so the end homing drives back only what is left. Both axes.
TEST(Jobs, EndPassAndEndHomingNeverDriveAnAxisPastItsSwitch) {
  Points along_x, along_y;
  for (int u = 2; u <= 60; u += 2) {
    along_x.push_back({u, 0});  // 0.4 full X steps apart
    along_y.push_back({0, u});  // 0.8 half Y steps apart
  }
  const std::vector<EndPassCase> cases = {
      {"X, less than a step apart", along_x, Points(along_x.size(), {0, 0})},
      {"Y, less than a step apart", along_y, Points(along_y.size(), {0, 0})},
      {"X out, back and out", {{5000, 0}, {100, 0}, {5000, 0}}, {{2000, 0}, {40, 0}, {2000, 0}}},
      {"Y out, back and out", {{0, 5000}, {0, 100}, {0, 5000}}, {{0, 2000}, {0, 40}, {0, 2000}}},
  };
  for (const EndPassCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.write("vexul.cfg", "1 20 20 0.1 0.1 80 4 30 4 6 10 4 4\n");
    dir.write("board.drl", hole_lines(c.holes));
    RunResult r = run_vexul(dir, {{"board.drl"}, "N"});
    ASSERT_EQ(r.status, 0) << r.err;
    nlohmann::json m = machine_state(dir);
    EXPECT_EQ(plunges(m), c.plunges);
    expect_homed_without_faults(m);
  }
}

}  // namespace
}  // namespace vexul::test
