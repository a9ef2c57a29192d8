// The machine file: defaults, round trip across runs, refusal of bad files,
// the save inside the plunge, and a run killed with SIGKILL.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "run_support.h"
#include "sim/machine.h"
#include "sim_strobes.h"

namespace vexul::sim {
namespace {

using nlohmann::json;
using test::EnvSetting;
using test::ScratchDir;

using namespace strobes;

class SimFile : public ClockedTest {};

// The machine of the file at path, which must open.
std::unique_ptr<Machine> opened(Clock& clock, const std::string& path) {
  std::unique_ptr<Machine> m;
  const Outcome o = Machine::open(clock, path, m);
  EXPECT_TRUE(o.ok()) << o.report();
  return m;
}

// What opening the file at path reports; empty when it opens.
std::string refusal_of(Clock& clock, const std::string& path) {
  std::unique_ptr<Machine> m;
  const Outcome o = Machine::open(clock, path, m);
  EXPECT_EQ(m == nullptr, !o.ok()) << "a machine only when the file opens";
  return o.report();
}

json parsed(const ScratchDir& dir) { return json::parse(dir.read("machine.json")); }

std::vector<std::string> names_in(const ScratchDir& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) out.push_back(e.path().filename());
  return out;
}

TEST_F(SimFile, AMissingFileIsCreatedWithTheDefaults) {
  ScratchDir dir;
  auto m = opened(clock(), dir.file("machine.json"));
  ASSERT_TRUE(dir.exists("machine.json")) << "created at once, not only at the end";
  const json f = parsed(dir);
  const json expect = json::parse(R"({
    "params": {"x_travel": 40000, "y_travel": 40000, "tool_travel": 400, "beyond_switch": 20,
               "x_switch_phase": 4, "y_switch_phase": 3, "tool_switch_phase": 2, "surface": 200, "sensor": 260, "control_start": 12, "status_low": 7,
               "start_period_us": 500, "fastest_period_us": 100, "acceleration_us": 200,
               "inject": {"x_switch_dead": false, "y_switch_dead": false, "top_switch_dead": false,
                          "sensor": "normal", "cut_after_writes": 0, "cut": "power"}},
    "state": {"x": 0, "y": 0, "tool": 0, "patterns": {"x": null, "y": null, "tool": null}, "time_s": 0.0},
    "faults_dropped": 0, "plunges": [], "faults": []})");
  EXPECT_EQ(f, expect) << f.dump(2);
  EXPECT_EQ(m->read_control(), 0x0C);
}

TEST_F(SimFile, APlungeIsOnFileWhenThePortWriteThatMadeItReturns) {
  ScratchDir dir;
  auto m = opened(clock(), dir.file("machine.json"));
  strobe(clock(), *m, kMotorTool, at(m->params(), kMotorTool, 0));  // first pattern: holds the rotor at 0
  walk(clock(), *m, kMotorTool, 0, 199);
  EXPECT_TRUE(parsed(dir)["plunges"].empty());
  strobe(clock(), *m, kMotorTool, at(m->params(), kMotorTool, 200));
  const json f = parsed(dir);
  ASSERT_EQ(f["plunges"].size(), 1u);
  EXPECT_EQ(f["state"]["tool"], 200);
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"machine.json"}) << "no temporary file left";
}

TEST_F(SimFile, ALaterRunFindsTheMachineWhereItStoppedAndTheRecordGrows) {
  ScratchDir dir;
  const std::string path = dir.file("machine.json");
  const Params d;  // the machine the missing file is made with
  {
    auto m = opened(clock(), path);
    strobe(clock(), *m, kMotorX, at(d, kMotorX, 0));
    m->read_status();  // X on a pattern of this run at its switch, seen: the slip below is one of a homed axis
    walk(clock(), *m, kMotorX, 0, 30);
    walk(clock(), *m, kMotorY, 0, 7);  // the first pattern pulls Y from 0 to 1
    walk(clock(), *m, kMotorTool, 0, 210);
    walk(clock(), *m, kMotorTool, 210, 100);
    strobe(clock(), *m, kMotorX, at(d, kMotorX, 34));  // four away: a slip
  }
  const json f = parsed(dir);
  EXPECT_EQ(f["state"]["x"], 30);
  EXPECT_EQ(f["state"]["y"], 7);
  EXPECT_EQ(f["state"]["tool"], 100);
  EXPECT_EQ(f["state"]["patterns"]["x"], at(d, kMotorX, 34));
  // Strobes 2 ms apart; the clock starts at the first: the plunge is strobe
  // 238, the last strobe 359.
  EXPECT_EQ(f["plunges"], json::parse(R"([{"x": 30, "y": 7, "t": 0.474}])"));
  EXPECT_DOUBLE_EQ(f["state"]["time_s"].get<double>(), 0.716);
  ASSERT_EQ(f["faults"].size(), 1u);
  EXPECT_EQ(f["faults"][0], json::parse(R"({"kind": "slip", "motor": 1, "x": 30, "y": 7, "tool": 100,
                                              "detail": 4})"));
  auto m = opened(clock(), path);
  EXPECT_EQ(m->x(), 30);
  EXPECT_EQ(m->y(), 7);
  EXPECT_EQ(m->tool(), 100);
  EXPECT_EQ(m->pattern(kMotorX), at(d, kMotorX, 34));
  EXPECT_EQ(m->pattern(kMotorY), at(d, kMotorY, 7));
  ASSERT_EQ(m->faults().size(), 1u);
  EXPECT_EQ(m->faults()[0].kind, "slip");
  // The rotors are still held: a step counts from where each stands.
  walk(clock(), *m, kMotorTool, 100, 200);
  ASSERT_TRUE(m->save().ok());
  const json g = parsed(dir);
  // The machine's time goes on from where the first run left it.
  EXPECT_EQ(g["plunges"], json::parse(R"([{"x": 30, "y": 7, "t": 0.474}, {"x": 30, "y": 7, "t": 0.914}])"));
  EXPECT_DOUBLE_EQ(g["state"]["time_s"].get<double>(), 0.914);
  EXPECT_EQ(g["faults"], f["faults"]);
}

TEST_F(SimFile, EveryParameterAndInjectedFaultIsReadAndWrittenBack) {
  ScratchDir dir;
  const std::string text = R"({
    "params": {"x_travel": 5000, "y_travel": 6000, "tool_travel": 500, "beyond_switch": 4,
               "x_switch_phase": 7, "y_switch_phase": 0, "tool_switch_phase": 1, "surface": 150, "sensor": 170, "control_start": 236, "status_low": 3,
               "start_period_us": 900, "fastest_period_us": 30, "acceleration_us": 70,
               "inject": {"x_switch_dead": true, "y_switch_dead": false, "top_switch_dead": true,
                          "sensor": "always", "cut_after_writes": 90000, "cut": "ctrl_c"}},
    "state": {"x": -4, "y": 6000, "tool": 12, "patterns": {"x": 5, "y": null, "tool": 9}, "time_s": 12.5},
    "faults_dropped": 3,
    "plunges": [{"x": 1, "y": 2}, {"x": 3, "y": 4, "t": 3.25}],
    "faults": [{"kind": "hard_stop", "motor": 0, "x": 1, "y": 2, "tool": 3, "detail": -1},
               {"kind": "stall", "motor": 2, "x": 1, "y": 2, "tool": 3, "detail": 150000}]})";
  dir.write("machine.json", text);
  {
    auto m = opened(clock(), dir.file("machine.json"));
    const Params& p = m->params();
    EXPECT_EQ(p.x_travel, 5000);
    EXPECT_EQ(p.y_travel, 6000);
    EXPECT_EQ(p.tool_travel, 500);
    EXPECT_EQ(p.beyond_switch, 4);
    EXPECT_EQ(p.x_switch_phase, 7);
    EXPECT_EQ(p.y_switch_phase, 0);
    EXPECT_EQ(p.tool_switch_phase, 1);
    // -4 half steps from a switch at phase 7: electrical position 3.
    EXPECT_EQ(m->phase(kMotorX), 3);
    EXPECT_EQ(m->phase(kMotorY), 0);
    EXPECT_EQ(m->phase(kMotorTool), 5);
    EXPECT_EQ(p.surface, 150);
    EXPECT_EQ(p.sensor, 170);
    EXPECT_EQ(p.start_period_us, 900);
    EXPECT_EQ(p.fastest_period_us, 30);
    EXPECT_EQ(p.acceleration_us, 70);
    EXPECT_EQ(m->time_ns(), 12500000000);
    EXPECT_EQ(m->plunges()[1].t_ns, 3250000000);
    EXPECT_TRUE(p.x_switch_dead);
    EXPECT_FALSE(p.y_switch_dead);
    EXPECT_TRUE(p.top_switch_dead);
    EXPECT_EQ(p.sensor_fault, SensorFault::always);
    EXPECT_EQ(m->read_control(), 236);
    EXPECT_EQ(m->read_status(), 0x40 | 0x80 | 0x10 | 0x20 | 3);
    EXPECT_EQ(m->faults_dropped(), 3u);
  }
  EXPECT_EQ(parsed(dir), json::parse(text));
}

TEST_F(SimFile, MissingKeysTakeTheDefaults) {
  struct Case {
    const char* text;
    int32_t x, y, tool, x_travel;
  };
  const std::vector<Case> cases = {
      {"{}", 0, 0, 0, 40000},
      {R"({"state": {"x": 39000}})", 39000, 0, 0, 40000},
      {R"({"state": {"y": -20, "patterns": {}}, "params": {"inject": {}}})", 0, -20, 0, 40000},
      {R"({"params": {"x_travel": 100}, "state": {"x": 100, "tool": 400}})", 100, 0, 400, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ScratchDir dir;
    dir.write("machine.json", c.text);
    auto m = opened(clock(), dir.file("machine.json"));
    EXPECT_EQ(m->x(), c.x);
    EXPECT_EQ(m->y(), c.y);
    EXPECT_EQ(m->tool(), c.tool);
    EXPECT_EQ(m->params().x_travel, c.x_travel);
    EXPECT_EQ(m->params().surface, 200);
    EXPECT_EQ(m->pattern(kMotorX), kNoPattern);
    EXPECT_TRUE(m->plunges().empty());
  }
}

TEST_F(SimFile, AFileThatCannotBeUsedIsRefusedByKeyAndLeftAsItWas) {
  struct Case {
    const char* text;
    const char* names;  // what the message must name
  };
  const std::vector<Case> cases = {
      {"{\"state\": {\"x\": 1,}}", "not valid JSON"},
      {"", "not valid JSON"},
      {"[1, 2]", "(whole file)"},
      {R"({"state": [1]})", "state: must be an object"},
      {R"({"params": {"x_travel": "40000"}})", "params.x_travel: must be a whole number"},
      {R"({"params": {"x_travel": 0}})", "params.x_travel: 0 is out of range"},
      {R"({"params": {"surface": 2.5}})", "params.surface: must be a whole number"},
      {R"({"params": {"sensor": 401}})", "params.sensor: 401 is out of range"},
      {R"({"params": {"tool_travel": 4}})", "params.surface: the default 200 is out of range (1 to 4)"},
      {R"({"params": {"tool_travel": 250, "surface": 100}})", "params.sensor: the default 260 is out of range (1 to 250)"},
      {R"({"params": {"control_start": 256}})", "params.control_start"},
      {R"({"params": {"status_low": 16}})", "params.status_low"},
      {R"({"params": {"start_period_us": 1000001}})", "params.start_period_us: 1000001 is out of range"},
      {R"({"params": {"start_period_us": 300, "fastest_period_us": 400}})",
       "params.fastest_period_us: 400 is out of range (0 to 300)"},
      {R"({"params": {"acceleration_us": -1}})", "params.acceleration_us"},
      {R"({"params": {"x_switch_phase": 8}})", "params.x_switch_phase: 8 is out of range (0 to 7)"},
      {R"({"params": {"tool_switch_phase": -1}})", "params.tool_switch_phase: -1 is out of range (0 to 7)"},
      {R"({"state": {"time_s": -0.5}})", "state.time_s: -0.5 is out of range"},
      {R"({"state": {"time_s": "soon"}})", "state.time_s: must be a number of seconds"},
      {R"({"plunges": [{"x": 1, "y": 2, "t": -1}]})", "plunges[0].t"},
      {R"({"params": {"inject": {"x_switch_dead": 1}}})", "params.inject.x_switch_dead: must be true or false"},
      {R"({"params": {"inject": {"sensor": "sometimes"}}})", "params.inject.sensor: must be one of"},
      {R"({"params": {"inject": {"x_swich_dead": true}}})", "params.inject.x_swich_dead: is not a key"},
      {R"({"state": {"x": 40001}})", "state.x: 40001 is out of range (-20 to 40000)"},
      {R"({"state": {"y": -21}})", "state.y: -21 is out of range"},
      {R"({"state": {"tool": 401}})", "state.tool"},
      {R"({"state": {"x": 18446744073709551615}})", "state.x"},
      {R"({"state": {"patterns": {"tool": 3}}})", "state.patterns.tool: 3 is not a pattern"},
      {R"({"plunges": {"x": 1}})", "plunges: must be a list"},
      {R"({"plunges": [{"x": 1, "y": 2}, {"x": 1}]})", "plunges[1].y: is missing"},
      {R"({"faults": [{"kind": "wobble", "motor": 0, "x": 0, "y": 0, "tool": 0}]})", "faults[0].kind"},
      {R"({"faults": [{"kind": "slip", "motor": 3, "x": 0, "y": 0, "tool": 0}]})", "faults[0].motor"},
      {R"({"faults_dropped": -1})", "faults_dropped"},
      {R"({"plunges": [{"x": 1, "y": 2}], "runs": [{"plunges": 2}]})", "runs[0].plunges: 2 is out of range"},
      {R"({"plunges": [{"x": 1, "y": 2}], "runs": [{"plunges": 1}, {"plunges": 0}]})", "runs[1].plunges"},
      {R"({"runs": [{"faults": 0, "when": 1}]})", "runs[0].when: is not a key"},
      {R"({"plunge": []})", "plunge: is not a key"},
      // Numbers beyond every type fail inside the parser; the key is named all the same.
      {R"({"params": {"x_travel": 1e400}})", "params.x_travel: 1e400 is out of range"},
      {R"({"state": {"x": -1e400}})", "state.x: -1e400 is out of range"},
      {R"({"plunges": [{"x": 1, "y": 2}, {"x": 1, "y": 1e999}]})", "plunges[1].y: 1e999 is out of range"},
      {R"({"faults": [1e400]})", "faults[0]: 1e400 is out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ScratchDir dir;
    const std::string path = dir.file("machine.json");
    dir.write("machine.json", c.text);
    const std::string what = refusal_of(clock(), path);
    ASSERT_FALSE(what.empty()) << "accepted";
    EXPECT_NE(what.find(path), std::string::npos) << what;
    EXPECT_NE(what.find(c.names), std::string::npos) << what;
    EXPECT_EQ(dir.read("machine.json"), c.text);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"machine.json"});
  }
}

TEST_F(SimFile, WhatIsNotARegularFileIsNamedForWhatItIs) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.file("folder.json"));
  ASSERT_EQ(mkfifo(dir.file("fifo.json").c_str(), 0644), 0);
  const struct {
    std::string name, kind;
  } cases[] = {{"folder.json", "a directory"}, {"fifo.json", "a FIFO"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    EXPECT_EQ(refusal_of(clock(), path), "machine file " + path + ": (whole file): is " + c.kind + ", not a regular file");
  }
}

TEST_F(SimFile, AFileThatCannotBeCreatedIsRefusedWithoutAMessageAtTheEnd) {
  ScratchDir dir;
  const std::string path = dir.file("no-such-dir/machine.json");
  testing::internal::CaptureStderr();
  EXPECT_EQ(refusal_of(clock(), path), "machine file " + path + ": cannot save: No such file or directory");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(SimFile, TheProgramsMachineComesFromVexulMachineOrIsTheDefaultWithoutAFile) {
  ScratchDir dir;
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());  // where a stray save would land
  {
    EnvSetting unset("VEXUL_MACHINE", nullptr);
    std::unique_ptr<Machine> m;
    ASSERT_TRUE(machine_from_env(clock(), m).ok());
    EXPECT_EQ(m->params().x_travel, 40000);
    strobe(clock(), *m, kMotorTool, at(m->params(), kMotorTool, 0));
    walk(clock(), *m, kMotorTool, 0, 200);
    EXPECT_EQ(m->plunges().size(), 1u);
    EXPECT_TRUE(m->save().ok());
  }
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(names_in(dir).empty());
  dir.write("machine.json", R"({"state": {"x": 7}})");
  EnvSetting set("VEXUL_MACHINE", dir.file("machine.json").c_str());
  std::unique_ptr<Machine> from_file;
  ASSERT_TRUE(machine_from_env(clock(), from_file).ok());
  EXPECT_EQ(from_file->x(), 7);
  dir.write("machine.json", R"({"state": {"x": "7"}})");
  std::unique_ptr<Machine> refused;
  EXPECT_FALSE(machine_from_env(clock(), refused).ok());
  EXPECT_EQ(refused, nullptr);
}

ino_t inode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Given a job of 3000 plunges, each save should cost the same at the last
// plunge as at the first: the file is written whole (a new file renamed over
// it) only when the room kept in its list runs out, which doubles each time,
// so a dozen times at most, and in place between. After each plunge the
// file holds every plunge so far and the state of the machine at it.
TEST_F(SimFile, ALongJobSavesInPlaceAndWritesTheFileWholeOnlyAsItsRoomRunsOut) {
  ScratchDir dir;
  const std::string path = dir.file("machine.json");
  dir.write("machine.json", R"({"state": {"tool": 190}})");
  auto m = opened(clock(), path);
  const Params& p = m->params();
  strobe(clock(), *m, kMotorX, at(p, kMotorX, 0));
  strobe(clock(), *m, kMotorTool, at(p, kMotorTool, 190));
  int whole = 0;
  ino_t inode = inode_of(path);
  for (int32_t k = 1; k <= 3000; ++k) {
    strobe(clock(), *m, kMotorX, at(p, kMotorX, k));
    walk(clock(), *m, kMotorTool, 190, 200);
    if (inode_of(path) != inode) ++whole, inode = inode_of(path);
    if (k % 277 == 0 || k == 3000) {
      const json f = parsed(dir);
      ASSERT_EQ(f["plunges"].size(), static_cast<size_t>(k));
      EXPECT_EQ(f["plunges"][k - 1]["x"], k);
      EXPECT_EQ(f["state"]["x"], k);
      EXPECT_EQ(f["state"]["tool"], 200);
    }
    walk(clock(), *m, kMotorTool, 200, 190);
  }
  EXPECT_LE(whole, 12);
  EXPECT_GE(whole, 2) << "the room was never used up: the test proves nothing";
  m.reset();
  EXPECT_EQ(refusal_of(clock(), path), "");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"machine.json"});
}

// The child plunges without end, once per half step of X, and tells the
// parent through the pipe when `after` plunges are done; the parent kills it
// there, most likely in the middle of a save.
[[noreturn]] void plunge_forever(Clock& clock, const std::string& path, int after, int tell_fd) {
  try {
    auto m = opened(clock, path);
    const Params& p = m->params();
    strobe(clock, *m, kMotorX, at(p, kMotorX, 0));
    strobe(clock, *m, kMotorTool, at(p, kMotorTool, 190));
    for (int32_t k = 1;; ++k) {
      strobe(clock, *m, kMotorX, at(p, kMotorX, k));
      walk(clock, *m, kMotorTool, 190, 200);
      walk(clock, *m, kMotorTool, 200, 190);
      if (k == after && write(tell_fd, "k", 1) != 1) _exit(3);
    }
  } catch (...) {
    _exit(2);
  }
}

TEST_F(SimFile, ARunKilledWithSigkillLeavesAValidFileWithAPrefixOfItsPlunges) {
  for (int after : {1, 40, 300}) {
    SCOPED_TRACE(testing::Message() << "killed after " << after << " plunges");
    ScratchDir dir;
    dir.write("machine.json", R"({"params": {"x_travel": 100000000}, "state": {"tool": 190}})");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      plunge_forever(clock(), dir.file("machine.json"), after, fds[1]);
    }
    close(fds[1]);
    char byte = 0;
    const ssize_t got = read(fds[0], &byte, 1);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(fds[0]);
    ASSERT_EQ(got, 1) << "the child ended with status " << status;
    ASSERT_TRUE(WIFSIGNALED(status));
    const json f = parsed(dir);
    ASSERT_GE(f["plunges"].size(), static_cast<size_t>(after));
    for (size_t i = 0; i < f["plunges"].size(); ++i)
      ASSERT_EQ(f["plunges"][i]["x"], i + 1) << "plunge " << i;
    EXPECT_TRUE(f["faults"].empty());
    EXPECT_EQ(refusal_of(clock(), dir.file("machine.json")), "");
  }
}

}  // namespace
}  // namespace vexul::sim
