// vexul-plan's side of a whole board: the order of its jobs, the content
// hash of every hole file, and the machine time it foretells against the
// simulated machine's clock.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>

#include <sys/resource.h>

#include "board/board_plan.h"
#include "board/sha256.h"
#include "board_support.h"
#include "plan/run_time.h"
#include "sim/machine.h"

namespace vexul::test {
namespace {

// What coreutils' sha256sum says of a file: an outside opinion of the hash.
std::string sha256sum(const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(("sha256sum '" + path + "'").c_str(), "r"), pclose);
  char hex[65] = {};
  if (!p || std::fscanf(p.get(), "%64s", hex) != 1) return "";
  return hex;
}

TEST(Sha256, KnownDigests) {
  const struct {
    std::string bytes, hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) EXPECT_EQ(sha256_hex(c.bytes), c.hex) << c.bytes.size() << " bytes";
}

using BoardPlan = BoardTest;

// Given drills listed largest first, the plan bores the smallest first and
// says so; every job's hash is that of the file as it stands on disk.
TEST_F(BoardPlan, TheSmallestDrillComesFirstAndEveryHoleFileIsHashed) {
  ScratchDir dir;
  const PlannedBoard b = plan_board(dir, board_cfg(1, true));
  EXPECT_EQ(b.plan["job_order"], "smallest drill first");
  ASSERT_EQ(b.plan["jobs"].size(), 3u);
  const double diameters[] = {0.6, 0.8, 1.2};
  const size_t counts[] = {7, 9, 5};
  for (size_t j = 0; j < 3; ++j) {
    const auto& job = b.plan["jobs"][j];
    EXPECT_DOUBLE_EQ(job["diameter_mm"].get<double>(), diameters[j]);
    EXPECT_EQ(b.holes[j].size(), counts[j]);
    EXPECT_EQ(job["sha256"], sha256sum(dir.file(b.files[j]))) << b.files[j];
  }
}

// Which settings vexul-plan used is said on standard output; without any
// the plan holds no machine time, and settings vexul would refuse are
// refused wherever they were found.
TEST_F(BoardPlan, TheSettingsComeFromTheFolderOrCfgAndStandardOutputSaysWhich) {
  const struct {
    const char* folder_cfg;  // vexul.cfg in the folder, or none
    bool other_cfg;          // --cfg machine.cfg
    int status;
    const char* said;  // the first line of standard output, or what standard error names
  } cases[] = {
      {"1 20 20 0.02 0.02 80 4 30 4 6 10 4 4\n", false, 0, "settings: vexul.cfg of the current folder"},
      {"1 20 20 0.02 0.02 80 4 30 4 6 10 4 4\n", true, 0, "settings: machine.cfg (--cfg)"},
      {nullptr, true, 0, "settings: machine.cfg (--cfg)"},
      {nullptr, false, 0, "settings: none (no vexul.cfg here, no --cfg): costs in mm of travel, no machine time"},
      {"1 20 20 0.02 0.02 80 0 30 4 6 10 4 4\n", false, 1, "vexul-plan: vexul.cfg: setting speedd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    ScratchDir dir;
    dir.write("board.drl", three_drill_board());
    if (c.folder_cfg) dir.write("vexul.cfg", c.folder_cfg);
    dir.write("machine.cfg", board_cfg(0, false));
    std::vector<std::string> args;
    if (c.other_cfg) args = {"--cfg", "machine.cfg"};
    args.push_back("board.drl");
    const RunResult r = run_plan(dir, args);
    ASSERT_EQ(r.status, c.status) << r.err;
    if (c.status != 0) {
      EXPECT_EQ(r.err.rfind(c.said, 0), 0u) << r.err;
      EXPECT_FALSE(dir.exists("board.plan.json"));
      continue;
    }
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), c.said);
    const nlohmann::json plan = nlohmann::json::parse(dir.read("board.plan.json"));
    const bool timed = c.folder_cfg || c.other_cfg;
    EXPECT_EQ(plan.contains("time_s"), timed);
    EXPECT_EQ(plan["jobs"][0].contains("time_s"), timed);
    EXPECT_EQ(plan["jobs"][0]["cost"]["unit"], timed ? "s" : "mm");
    // Only the machine's settings put the holes on its step grid.
    EXPECT_EQ(plan.contains("snap_mm"), timed);
    EXPECT_EQ(r.out.find("holes on the step grid, moved at most X ") != std::string::npos, timed) << r.out;
    if (timed) {
      // The distances as plan.json has them, to the nanometre: no rounding noise.
      char moved[96];
      std::snprintf(moved, sizeof moved, "moved at most X %.4g mm, Y %.4g mm", plan["snap_mm"]["x"].get<double>(),
                    plan["snap_mm"]["y"].get<double>());
      EXPECT_NE(r.out.find(moved), std::string::npos) << r.out;
      EXPECT_EQ(plan["tool_changes"], 3);
    }
  }
}

// Given a fresh simulated machine, each job of a board spread out off the
// step grid, bored alone, takes the start-up and the job's time of
// plan.json: the machine's clock agrees within 1 % in every move mode, on
// the step grid and off it (--snap off, with the re-homings of dropped
// fractions on the way). The estimate is within 0.3 %; a plunge timed at
// another period, the retract's at the probe's, is off by more than 1 %. A
// machine whose sensor sits deeper probes further, which --probe-steps says.
TEST_F(BoardPlan, EachJobsTimeIsTheMachinesWithinOnePercent) {
  const struct {
    int xy_steps;
    int sensor;            // the simulated machine's
    const char* probe;     // --probe-steps, or the default machine's
    bool snap;
  } cases[] = {{0, 260, nullptr, false}, {1, 260, nullptr, false}, {2, 260, nullptr, false},
               {0, 260, nullptr, true},  {2, 260, nullptr, true},  {1, 300, "110", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE("xy_steps " + std::to_string(c.xy_steps) + ", sensor " + std::to_string(c.sensor) +
                 (c.snap ? "" : ", --snap off"));
    ScratchDir dir;
    std::vector<std::string> args;
    if (c.probe) args = {"--probe-steps", c.probe};
    if (!c.snap) args.insert(args.end(), {"--snap", "off"});
    const PlannedBoard b = plan_board(dir, board_cfg(c.xy_steps, false), args, spread_board());
    const double start_up = b.plan["start_up_s"].get<double>();
    for (size_t j = 0; j < b.files.size(); ++j) {
      SCOPED_TRACE(b.files[j]);
      dir.write("machine.json", "{\"params\": {\"sensor\": " + std::to_string(c.sensor) + "}}");
      std::remove(dir.file("vexul.pos").c_str());
      const RunResult r = run_vexul(dir, {{b.files[j]}, "NN"});
      ASSERT_EQ(r.status, 0) << r.err;
      const nlohmann::json m = machine_state(dir);
      ASSERT_EQ(m["plunges"].size(), b.holes[j].size());
      const double job = b.plan["jobs"][j]["time_s"].get<double>();
      const double machine = m["state"]["time_s"].get<double>() - start_up;
      EXPECT_NEAR(machine, job, 0.01 * job);
    }
  }
}

// vexul-plan keeps its own default sensor depth, so it needs nothing of the
// simulated machine; the default machine's sensor must stand there, or the
// default probe of every plan is wrong.
TEST(BoardPlanProbe, TheDefaultSensorDepthIsTheDefaultSimulatedMachines) {
  EXPECT_EQ(plan::kDefaultSensorDepth, sim::Params{}.sensor);
}

}  // namespace
}  // namespace vexul::test

namespace vexul::test {
namespace {

// A plan of two jobs as vexul-plan writes it, the hole files beside it.
struct TwoJobPlan {
  std::string small = "D 0.60mm 2\nX+00100Y+00200\nX+00300Y+00200\n";
  std::string large = "D 1.00mm 1\nX+00500Y+00500\n";
  std::string plan() const {
    return "{\"unit_mm\": 0.01, \"jobs\": [{\"file\": \"b-0.60mm.txt\", \"drill\": \"D 0.60mm\", \"holes\": 2, \"sha256\": \"" +
           sha256_hex(small) + "\", \"time_s\": 2.5}, {\"file\": null}, {\"file\": \"b-1.00mm.txt\", \"diameter_mm\": 1, \"sha256\": \"" +
           sha256_hex(large) + "\"}]}";
  }
};

// Given the plan and its files as written, the board holds each job's bytes
// in order; any file missing, changed or refused is named by its path, and
// a plan without hashes is refused for what it lacks.
TEST_F(BoardPlan, ThePlanAndEveryHoleFileAreCheckedBeforeTheRun) {
  const TwoJobPlan p;
  const struct {
    const char* what;
    std::function<void(const ScratchDir&)> change;
    std::string refusal;  // after the folder's path; empty: loaded
  } cases[] = {
      {"as written", [](const ScratchDir&) {}, ""},
      {"a hole file missing", [](const ScratchDir& d) { std::remove(d.file("b-1.00mm.txt").c_str()); },
       "b-1.00mm.txt: No such file or directory"},
      {"a hole file changed", [](const ScratchDir& d) { d.write("b-0.60mm.txt", "D 0.60mm 2\nX+00100Y+00201\nX+00300Y+00200\n"); },
       "b-0.60mm.txt: changed since "},
      {"a hole file a folder", [](const ScratchDir& d) {
         std::remove(d.file("b-1.00mm.txt").c_str());
         std::filesystem::create_directory(d.file("b-1.00mm.txt"));
       }, "b-1.00mm.txt: is a directory, not a regular file"},
      {"a hole file beyond the limits, planned so", [](const ScratchDir& d) {
         TwoJobPlan q;
         q.large = "D 1.00mm 1\nX+40000Y+00500\n";
         d.write("b-1.00mm.txt", q.large);
         d.write("b.plan.json", q.plan());
       }, "b-1.00mm.txt: line 2: X value 40000 is above 32767"},
      {"a plan without hashes", [](const ScratchDir& d) { d.write("b.plan.json", "{\"unit_mm\": 0.01, \"jobs\": [{\"file\": \"b-0.60mm.txt\"}]}"); },
       "b.plan.json: jobs[0].sha256 is not a SHA-256 of 64 hex digits"},
      {"a plan of no job", [](const ScratchDir& d) { d.write("b.plan.json", "{\"unit_mm\": 0.01, \"jobs\": [{\"file\": null}]}"); },
       "b.plan.json: no job with a hole file"},
      {"a hole file named twice", [&](const ScratchDir& d) {
         std::string twice = p.plan();
         twice.replace(twice.find("b-1.00mm.txt"), 12, "./b-0.60mm.txt");
         d.write("b.plan.json", twice);
       }, "b.plan.json: jobs[2].file names the hole file of jobs[0] again: each is bored once"},
      {"a hole file named twice, once with a NUL after its name", [&](const ScratchDir& d) {
         std::string twice = p.plan();
         twice.replace(twice.find("b-1.00mm.txt"), 12, "b-0.60mm.txt\\u0000.old");
         twice.replace(twice.find(sha256_hex(p.large)), 64, sha256_hex(p.small));
         d.write("b.plan.json", twice);
       }, "b.plan.json: jobs[2].file is not a file name: it holds a NUL"},
  };
  for (const auto& c : cases) {
    Disk disk;
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.write("b-0.60mm.txt", p.small);
    dir.write("b-1.00mm.txt", p.large);
    dir.write("b.plan.json", p.plan());
    c.change(dir);
    Board board;
    const Outcome loaded = load_board(disk, dir.file("b.plan.json"), board);
    if (!c.refusal.empty()) {
      ASSERT_FALSE(loaded.ok());
      EXPECT_EQ(loaded.report().rfind(dir.path() + "/" + c.refusal, 0), 0u) << loaded.report();
      continue;
    }
    ASSERT_TRUE(loaded.ok()) << loaded.report();
    ASSERT_EQ(board.jobs.size(), 2u);
    EXPECT_EQ(board.jobs[0].bytes, p.small);
    EXPECT_EQ(board.jobs[0].drill, "D 0.60mm");
    EXPECT_EQ(board.jobs[0].holes, 2);
    EXPECT_DOUBLE_EQ(board.jobs[0].time_s, 2.5);
    EXPECT_EQ(board.jobs[1].bytes, p.large);
    EXPECT_EQ(board.jobs[1].drill, "D 1.00mm");
    EXPECT_EQ(board.jobs[1].time_s, -1);
    EXPECT_EQ(board.sha256, sha256sum(dir.file("b.plan.json")));
  }
}

// Plans by their content: a JSON object, whatever the name; a hole file
// never begins with a brace.
TEST(BoardPlanKind, APlanIsKnownByItsFirstCharacter) {
  EXPECT_TRUE(looks_like_plan("{\"jobs\": []}"));
  EXPECT_TRUE(looks_like_plan(" \r\n\t{"));
  EXPECT_FALSE(looks_like_plan("D 0.80mm 3\nX+00100Y+00100\n"));
  EXPECT_FALSE(looks_like_plan("%\nX+00100Y+00100\n"));
  EXPECT_FALSE(looks_like_plan(""));
  EXPECT_FALSE(looks_like_plan("  \n"));
}

#if !defined(__SANITIZE_ADDRESS__)
// The most memory any child of this test has taken so far, in megabytes.
long children_peak_mb() {
  struct rusage u {};
  getrusage(RUSAGE_CHILDREN, &u);
  return u.ru_maxrss / 1024;
}
#endif

// Given a plan far larger than any board's, one nested deeper than a plan
// ever is, and one of more values than a plan ever holds, vexul and
// vexul-view refuse each alike with status 1, naming why, and neither takes
// 100 MB of memory for it; nothing moves.
TEST(BoardPlanBounds, APlanBeyondWhatAPlanEverIsIsRefusedBeforeMemoryGrows) {
  const auto values = [](size_t n) {
    std::string s = "{\"unit_mm\": 0.01, \"jobs\": [], \"warnings\": [0";
    s.reserve(2 * n + 64);
    for (size_t i = 1; i < n; ++i) s += ",0";
    return s + "]}";
  };
  const struct {
    const char* what;
    std::function<std::string()> plan;
    std::string reason;
  } cases[] = {
      {"60 MB", [&] { return values(30u << 20); }, "more than 16"},
      {"nested 1.5 million deep in 9 MB",
       [] { return "{\"unit_mm\": 0.01, \"x\": " + std::string(1500000, '[') + std::string(1500000, ']') + "}"; },
       "nested deeper, or holding more values, than a plan ever does"},
      {"7 million values in 14 MB", [&] { return values(7000000); },
       "nested deeper, or holding more values, than a plan ever does"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.write("vexul.cfg", "1 20 20 0.004 0.004 80 4 30 4 6 10 4 4\n");
    dir.write("b.plan.json", c.plan());
    RunOptions run;
    run.args = {"b.plan.json"};
    run.keys = "x";
    const RunResult board = run_vexul(dir, run);
    EXPECT_EQ(board.status, 1);
    EXPECT_NE(board.err.find("b.plan.json: " + c.reason), std::string::npos) << board.err;
    run.args = {"b.plan.json", "-o", "b.svg"};
    run.program = VEXUL_BUILD_DIR "/vexul-view";
    const RunResult view = run_vexul(dir, run);
    EXPECT_EQ(view.status, 1);
    EXPECT_NE(view.err.find("b.plan.json: "), std::string::npos) << view.err;
    EXPECT_NE(view.err.find(c.reason), std::string::npos) << view.err;
#if !defined(__SANITIZE_ADDRESS__)
    // The programs as built; AddressSanitizer's allocator and its quarantine
    // of freed blocks hold far more than the program asks for.
    EXPECT_LT(children_peak_mb(), 100);
#endif
    EXPECT_FALSE(dir.exists("machine.json"));
  }
}

// Given a plan through a pipe, vexul cannot find its hole files: it is
// refused, named, with status 1, and nothing is bored.
TEST(BoardPlanBounds, APlanThroughAPipeIsRefused) {
  ScratchDir dir;
  dir.write("vexul.cfg", "1 20 20 0.004 0.004 80 4 30 4 6 10 4 4\n");
  dir.write("b.plan.json", "{\"unit_mm\": 0.01, \"jobs\": [{\"file\": \"b-0.60mm.txt\"}]}\n");
  RunOptions run;
  run.program = "/bin/sh";
  run.args = {"-c", "cat b.plan.json | " VEXUL_BINARY " /dev/stdin"};
  const RunResult r = run_vexul(dir, run);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("/dev/stdin: a board's plan through a pipe: name the plan's file"), std::string::npos) << r.err;
  EXPECT_TRUE(!dir.exists("machine.json") || machine_state(dir)["plunges"].empty());
}

}  // namespace
}  // namespace vexul::test
