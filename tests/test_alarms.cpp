// A plunge-end sensor or a home switch that never answers: the probe and the
// creeps stop at their bounds, the job ends with the machine safe, status 1
// and a message naming what failed, and the resume file keeps its number.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "console/layout.h"
#include "fakes.h"
#include "job/execution.h"
#include "job/sequence.h"
#include "motion/wiring.h"
#include "motion/settings.h"
#include "run_support.h"
#include "sim/machine.h"

namespace vexul::test {
namespace {

// cof 20/20; descents of 80 full and 30 half steps (190 half steps), so the
// probe's bound is 380 half steps and the tool's reach 285 full steps.
constexpr const char* kConfig = "1 20 20 0.004 0.004 80 4 30 4 6 10 4 4\n";
constexpr const char* kHoles = "X+01012Y+00507\nX+01030Y+00520\nX+01041Y+00497\n";

size_t faults_of(const nlohmann::json& m, const std::string& kind) {
  size_t n = 0;
  for (const auto& f : m["faults"]) n += f["kind"] == kind;
  return n;
}

void inject(const ScratchDir& dir, const nlohmann::json& faults) {
  nlohmann::json m = dir.exists("machine.json") ? machine_state(dir) : nlohmann::json::object();
  m["params"]["inject"] = faults;
  dir.write("machine.json", m.dump());
}

// Given a sensor that never answers, hole 2 (resumed at) is where the job
// ends: the probe stops at its bound, the tool is raised before the table
// goes home, nothing is dragged, and the resume file keeps 2, so a restart
// with Y bores hole 2 and the rest as a clean resumed run does.
TEST(Alarms, SilentSensorEndsTheJobAtTheHoleAndARestartBoresItAndTheRest) {
  ScratchDir clean;
  clean.write("vexul.cfg", kConfig);
  clean.write("board.drl", kHoles);
  clean.write("vexul.pos", "2");
  ASSERT_EQ(run_vexul(clean, {{"board.drl"}, "NY"}).status, 0);
  const Points want = plunges(machine_state(clean));
  ASSERT_EQ(want.size(), 2u);

  ScratchDir dir;
  dir.write("vexul.cfg", kConfig);
  dir.write("board.drl", kHoles);
  dir.write("vexul.pos", "2");
  inject(dir, {{"sensor", "never"}});
  RunResult r = run_vexul(dir, {{"board.drl"}, "NY"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "the plunge-end sensor did not answer at hole 2\nvexul: board.drl stopped by the alarm above at hole 2 of "
            "3: once its cause is mended, run it again and answer Y to go on from there\n");
  EXPECT_EQ(dir.read("vexul.pos"), "2");
  nlohmann::json m = machine_state(dir);
  EXPECT_EQ(plunges(m), Points{want[0]}) << "the tool went into the board at hole 2 only";
  EXPECT_EQ(m["state"]["tool"], 0);
  EXPECT_EQ(m["state"]["x"], 0);
  EXPECT_EQ(m["state"]["y"], 0);
  // 190 + 380 half steps down on a travel of 400: the rest is held by the stop.
  const size_t stops = faults_of(m, "hard_stop");
  EXPECT_GT(stops, 0u);
  EXPECT_LE(stops, 380u - (400 - 190));
  // The stop holds the rotor back, so it slips there too; nothing else.
  EXPECT_LE(m["faults"].size(), 380u);
  for (const auto& f : m["faults"]) {
    EXPECT_EQ(f["motor"], 2) << "the file's number of the tool " << f.dump();
    EXPECT_EQ(f["tool"], 400) << "at the stop below the board " << f.dump();
  }
  EXPECT_EQ(m["params"]["control_start"], 0x04) << "the control lines end as after a normal end";

  inject(dir, {{"sensor", "normal"}});
  r = run_vexul(dir, {{"board.drl"}, "NY"});
  ASSERT_EQ(r.status, 0) << r.err;
  m = machine_state(dir);
  EXPECT_EQ(plunges(m), (Points{want[0], want[0], want[1]}));
  EXPECT_EQ(dir.read("vexul.pos"), "0");
}

// The probe's bound is the last half step it may make: given a sensor that
// answers at the depth that step reaches, the job is bored; given one that
// answers one half step deeper, the probe stops at its bound with the alarm
// rather than making that half step. Descents of 190 half steps and a bound
// of 380; the tool's travel is long enough that no stop holds it.
TEST(Alarms, TheProbeStopsAtItsBoundAndNotAHalfStepPast) {
  const struct {
    int sensor;
    int status;
    size_t plunges;
  } cases[] = {{190 + 380, 0, 3}, {190 + 380 + 1, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "sensor at " << c.sensor);
    ScratchDir dir;
    dir.write("vexul.cfg", kConfig);
    dir.write("board.drl", kHoles);
    dir.write("machine.json", nlohmann::json{{"params", {{"tool_travel", 1000}, {"sensor", c.sensor}}}}.dump());
    const RunResult r = run_vexul(dir, {{"board.drl"}, "N"});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(without_end_line(r.err), c.status ? "the plunge-end sensor did not answer at hole 1\n" : "");
    const nlohmann::json m = machine_state(dir);
    EXPECT_EQ(m["plunges"].size(), c.plunges);
    EXPECT_TRUE(m["faults"].empty()) << m["faults"].dump();
    EXPECT_EQ(m["state"]["tool"], 0);
  }
}

struct DeadCase {
  const char* what;
  const char* fault;
  std::string message;
  int at_switch_x, at_switch_y, at_switch_tool;  // 1: the axis must end on its switch
  size_t most_stops;                             // the creep's bound, in the machine's half steps
};

// Given a dead switch at start-up, the creep stops at its bound (the largest
// coordinate in steps, the start-up move and the margin), every other axis
// that can be homed is, and the table stays put while the tool cannot be
// known to be up. The resume file is not touched.
TEST(Alarms, DeadSwitchAtStartUpStopsTheCreepAndNamesTheAxis) {
  const std::vector<DeadCase> cases = {
      {"X", "x_switch_dead", "the home switch of X did not answer after 9054 full steps towards it\n", 0, 1, 1,
       2 * 9054},
      {"Y", "y_switch_dead", "the home switch of Y did not answer after 16107 half steps towards it\n", 1, 0, 1,
       16107},
      {"top", "top_switch_dead",
       "the top switch of the tool axis did not answer after 385 full steps up; the table stays where it is\n", 0,
       0, 0, 2 * 385},
  };
  for (const DeadCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.write("vexul.cfg", kConfig);
    dir.write("board.drl", kHoles);
    dir.write("vexul.pos", "7");
    dir.write("machine.json", nlohmann::json{{"state", {{"x", 300}, {"y", 500}, {"tool", 40}}}}.dump());
    inject(dir, {{c.fault, true}});
    RunResult r = run_vexul(dir, {{"board.drl"}, "NY"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message + "vexul: board.drl stopped by the alarm above before the first hole: once its cause "
                                 "is mended, run it again\n");
    EXPECT_EQ(dir.read("vexul.pos"), "7");
    nlohmann::json m = machine_state(dir);
    EXPECT_TRUE(m["plunges"].empty());
    if (c.at_switch_x) {
      EXPECT_EQ(m["state"]["x"], 0);
    }
    if (c.at_switch_y) {
      EXPECT_EQ(m["state"]["y"], 0);
    }
    if (c.at_switch_tool) {
      EXPECT_EQ(m["state"]["tool"], 0);
    }
    if (!c.at_switch_tool) {
      EXPECT_EQ(m["state"]["x"], 300) << "the table does not move under a tool that may be down";
      EXPECT_EQ(m["state"]["y"], 500);
    }
    const size_t stops = m["faults"].size() + m["faults_dropped"].get<size_t>();
    EXPECT_GT(stops, 0u);
    EXPECT_LE(stops, c.most_stops);
    EXPECT_EQ(faults_of(m, "dragged_tool"), 0u);
    EXPECT_EQ(m["params"]["control_start"], 0x04);
  }
}

// The simulated machine with one switch that dies once the boring run has
// begun (control bit 1 set): it then reads away from home for ever.
class DyingSwitch : public PortBackend {
 public:
  DyingSwitch(sim::Machine& m, uint8_t bit) : machine_(m), bit_(bit) {}
  void write_data(uint8_t v) override { machine_.write_data(v); }
  uint8_t read_status() override {
    const uint8_t s = machine_.read_status();
    return dead_ ? static_cast<uint8_t>(s | bit_) : s;
  }
  uint8_t read_control() override { return machine_.read_control(); }
  void write_control(uint8_t v) override {
    if (v & kControlAutoFeed) dead_ = true;
    machine_.write_control(v);
  }

 private:
  sim::Machine& machine_;
  uint8_t bit_;
  bool dead_ = false;
};

struct DyingCase {
  const char* what;
  const char* config;
  uint8_t bit;
  std::string message;
  std::string resume;  // what the resume file holds after
  size_t plunges;
};

// Given a switch that dies during the job, the re-homing (X before hole 3, Y
// before hole 2 with a threshold of 0) or the tool's homing after the first
// plunge stops at its bound from the bookkeeping (the travel since the
// switch plus the margin), the message stands in the prompt window and on
// standard error, and the resume file keeps the last hole bored.
TEST(Alarms, SwitchThatDiesInTheJobStopsAtItsBound) {
  const std::vector<DyingCase> cases = {
      {"X re-homing", kConfig, kStatusXHome,
       "the home switch of X did not answer after 705 full steps towards it", "2", 2},
      {"Y re-homing", "1 20 20 0.004 0 80 4 30 4 6 10 4 4\n", kStatusYHome,
       "the home switch of Y did not answer after 1202 half steps towards it", "1", 1},
      {"tool after the plunge", kConfig, kStatusToolTop,
       "the top switch of the tool axis did not answer after 385 full steps up; the table stays where it is", "1",
       1},
  };
  const std::string here = std::filesystem::current_path();
  for (const DyingCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.write("vexul.cfg", c.config);
    dir.write("board.drl", kHoles);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    sim::Params p;
    p.start_pattern_x = p.start_pattern_y = p.start_pattern_tool = 10;
    PcParts parts;
    parts.clock = make_virtual_clock(1700000000);
    sim::Machine machine(*parts.clock, p);
    parts.port = std::make_unique<DyingSwitch>(machine, c.bit);
    auto terminal = std::make_unique<ScriptedTerminal>();
    terminal->keys = {'N'};
    parts.terminal = std::move(terminal);
    Pc pc(std::move(parts));
    testing::internal::CaptureStderr();
    const int status = run_job(pc, "board.drl");
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(chdir(here.c_str()), 0);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(without_end_line(err), c.message + "\n");
    EXPECT_EQ(prompt_text(pc.screen()), c.message) << "the rows of the prompt window, broken at blanks";
    EXPECT_EQ(dir.read("vexul.pos"), c.resume);
    EXPECT_EQ(machine.plunges().size(), c.plunges);
    size_t stops = 0, dragged = 0;
    for (const sim::Fault& f : machine.faults()) {
      stops += f.kind == "hard_stop";
      dragged += f.kind == "dragged_tool";
    }
    EXPECT_GT(stops, 0u);
    EXPECT_EQ(dragged, 0u);
    if (c.bit != kStatusXHome) {
      EXPECT_EQ(machine.x(), c.bit == kStatusToolTop ? 404 : 0);
    }
    if (c.bit != kStatusYHome) {
      EXPECT_EQ(machine.y(), c.bit == kStatusToolTop ? 202 : 0);
    }
    if (c.bit != kStatusToolTop) {
      EXPECT_EQ(machine.tool(), 0);
    }
  }
}

class ProbeStopTest : public PlatformTest {};

// Given a probe whose step period is 0, so that no wait runs and only the
// status read sees a stop, Ctrl-C ends it at the next step.
TEST_F(ProbeStopTest, CtrlCStopsAZeroPeriodProbeAtOnce) {
  ScratchDir dir;
  dir.write("vexul.tmp", "X+    0Y+    0\n");
  auto job = std::make_unique<JobState>();
  job->motion.cycle3 = 0;  // every period 0
  job->motion.A = 10;
  job->motion.AD1 = job->motion.AD2 = 4;
  job->motion.speedd = job->motion.speedd2 = job->motion.speedd3 = 4;
  job->settings.cycle_travel[kMotorX] = job->settings.cycle_travel[kMotorY] = 20;
  job->settings.h_hod = 1000;  // 3000 writes down; the probe's bound is 4000 half steps
  ASSERT_TRUE(job->resume_file.open(pc().disk(), dir.file("vexul.pos"), false).ok());
  constexpr size_t kRequestAt = 3 * 1000 + 3 * 50;  // at the 50th probe step
  // Table at home, tool below its top switch, the sensor silent.
  port->status_fn = [](size_t writes) {
    if (writes >= kRequestAt) request_stop(SIGINT);
    return kStatusToolTop;
  };
  status_window(screen());
  EXPECT_THROW(execution_loop(pc(), *job, dir.file("vexul.tmp").c_str()), Stop);
  EXPECT_LE(port->data_writes(), kRequestAt + 3) << "one strobe at most after the request";
  job->resume_file.close();
}

}  // namespace
}  // namespace vexul::test
