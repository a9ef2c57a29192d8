// vexul-plan's side of a whole board: the order of its jobs, the content
// hash of every hole file, and the machine time it foretells against the
// simulated machine's clock.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "board/sha256.h"
#include "board_support.h"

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
    if (timed) {
      EXPECT_EQ(plan["tool_changes"], 3);
    }
  }
}

// Given a fresh simulated machine, one job bored alone takes the start-up
// and the job's time of plan.json: the machine's clock agrees within 5 % in
// every move mode, with the re-homings of dropped fractions on the way. A
// machine whose sensor sits deeper probes further, which --probe-steps says.
TEST_F(BoardPlan, EachJobsTimeIsTheMachinesWithinFivePercent) {
  const struct {
    int xy_steps;
    int sensor;            // the simulated machine's
    const char* probe;     // --probe-steps, or the default machine's
  } cases[] = {{0, 260, nullptr}, {1, 260, nullptr}, {2, 260, nullptr}, {1, 300, "110"}};
  for (const auto& c : cases) {
    SCOPED_TRACE("xy_steps " + std::to_string(c.xy_steps) + ", sensor " + std::to_string(c.sensor));
    ScratchDir dir;
    std::vector<std::string> args;
    if (c.probe) args = {"--probe-steps", c.probe};
    const PlannedBoard b = plan_board(dir, board_cfg(c.xy_steps, false), args);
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
      EXPECT_NEAR(machine, job, 0.05 * job);
    }
  }
}

}  // namespace
}  // namespace vexul::test
