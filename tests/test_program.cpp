// The program's ways out before any hole is bored, run as the operator runs it.
#include <gtest/gtest.h>

#include <filesystem>

#include "run_support.h"

namespace vexul::test {
namespace {

constexpr const char* kConfig = "1 20 20 0.02 0.02 80 4 30 4 6 10 4 4\n";

TEST(Program, WithoutArgumentPrintsTheUsageTextOnlyAndEndsWithStatus1) {
  ScratchDir dir;
  // A real clock and a port that does not exist: had anything run after the
  // argument test, the port would have been refused or the calibration waited.
  RunResult r = run_vexul(dir, {{}, "", {{"VEXUL_CLOCK", "real"}, {"VEXUL_PORT", "/dev/parport9"}}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\nvexul - controller of the PCB boring machine\nError command:\nvexul filename");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(dir.exists("machine.json"));
}

TEST(Program, SettingsThatCannotBeHadEndTheRunBeforeTheCalibration) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string err_has;
  };
  const std::vector<Case> cases = {
      {{{"VEXUL_PORT", "/dev/parport9"}}, "/dev/parport9: cannot open the parallel port: No such file"},
      {{{"VEXUL_PORT", "lpt1"}}, "VEXUL_PORT=lpt1"},
      {{{"VEXUL_CLOCK", "fast"}}, "VEXUL_CLOCK=fast"},
      {{{"VEXUL_RT", "yes"}}, "VEXUL_RT=yes: must be 0 or 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err_has);
    ScratchDir dir;
    dir.write("vexul.cfg", kConfig);
    std::map<std::string, std::string> env = c.env;
    if (!env.count("VEXUL_CLOCK")) env["VEXUL_CLOCK"] = "real";  // a calibration would take 10 s
    RunResult r = run_vexul(dir, {{"board.drl"}, "", env, 5});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");  // no "Wait...": nothing started
  }
}

TEST(Program, ConfigurationThatCannotBeHadIsReportedAfterTheCalibrationAndNothingMoves) {
  for (bool directory : {false, true}) {
    SCOPED_TRACE(directory ? "a directory" : "missing");
    ScratchDir dir;
    if (directory) std::filesystem::create_directory(dir.file("vexul.cfg"));
    RunResult r = run_vexul(dir, {{"board.drl"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, directory ? "File CFG: Is a directory\n" : "File CFG: No such file or directory\n");
    EXPECT_EQ(r.out, "");
    nlohmann::json m = machine_state(dir);
    EXPECT_EQ(m["state"]["x"], 0);
    EXPECT_EQ(m["state"]["y"], 0);
    EXPECT_EQ(m["params"]["control_start"], 0x0C);
  }
}

TEST(Program, SettingsThatWouldDivideByZeroAreRefusedBeforeAnyPortAccess) {
  struct Case {
    std::string config, setting;
  };
  const std::vector<Case> cases = {
      {"1 20 20 0.02 0.02 80 4 30 4 6 0 4 4", "A"},
      {"1 20 20 0.02 0.02 80 4 30 4 6 10 0 4", "AD1"},
      {"1 20 20 0.02 0.02 80 4 30 4 6 10 4 0", "AD2"},
      {"1 0 20 0.02 0.02 80 4 30 4 6 10 4 4", "cof_pox"},
      {"1 20 0 0.02 0.02 80 4 30 4 6 10 4 4", "cof_poy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    ScratchDir dir;
    dir.write("vexul.cfg", c.config);
    RunResult r = run_vexul(dir, {{"board.drl"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("vexul.cfg"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" " + c.setting + " "), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(machine_state(dir)["params"]["control_start"], 0x0C);
  }
}

TEST(Program, MissingHoleFileEndsWithStatus1AfterTheStartUpHoming) {
  ScratchDir dir;
  dir.write("vexul.cfg", kConfig);
  RunResult r = run_vexul(dir, {{"missing.drl"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "File:: No such file or directory\n");
  EXPECT_EQ(r.out.rfind("Wait...", 0), 0u) << r.out;
  nlohmann::json m = machine_state(dir);
  EXPECT_EQ(m["state"]["x"], 0);
  EXPECT_EQ(m["state"]["y"], 0);
  EXPECT_EQ(m["state"]["tool"], 0);
  // The control lines stay as the start-up set them: bits 2 and 3.
  EXPECT_EQ(m["params"]["control_start"], 0x0C);
  EXPECT_EQ(m["faults"].size(), 0u) << m["faults"].dump();
  EXPECT_FALSE(dir.exists("vexul.tmp"));
}

}  // namespace
}  // namespace vexul::test
