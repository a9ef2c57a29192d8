// Whole jobs through the bridge backend against the board's real firmware in
// simavr, wired to the simulated machine, on the chip's own clock: the holes
// and every motor's patterns against the direct backend's run, the fast
// steps' periods while the PC stops, a frame corrupted on the line, a board
// reset mid-job and a firmware of another version.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "board/board_plan.h"
#include "bridge_rig.h"
#include "chip_line.h"
#include "fakes.h"
#include "job/sequence.h"
#include "latency/latency.h"
#include "motion/drive.h"
#include "platform/stop.h"
#include "motion/wiring.h"
#include "platform/terminal.h"
#include "port/panel.h"
#include "platform/bridge_port.h"
#include "plan_support.h"
#include "run_support.h"
#include "sim/machine.h"
#include "sim/timeline.h"
#include "bridge_sim/cable.h"

namespace vexul::test {
namespace {

constexpr int64_t kMs = 1000000;
// cof 20/20, descents of 80 full and 30 half steps, A 10, AD1 and AD2 4: the
// table ramps down to 0.3 ms a step, below the machine's start-stop rate.
constexpr const char* kConfig = "1 20 20 0.004 0.004 80 4 30 4 6 10 4 4\n";
constexpr const char* kHoles = "X+01012Y+00507\nX+01030Y+00520\nX+00541Y+00997\nX+00200Y+00150\n";

sim::Params machine_params() {
  sim::Params p;
  p.start_pattern_x = p.start_pattern_y = p.start_pattern_tool = 10;
  return p;
}

// A pattern a motor took, and when.
struct Taken {
  double t_us;
  int pattern;
};
using Timeline = std::map<int, std::vector<Taken>>;  // by motor

Timeline read_timeline(const std::string& path) {
  Timeline t;
  std::ifstream in(path);
  double at;
  int motor, pattern;
  while (in >> at >> motor >> pattern) t[motor].push_back({at, pattern});
  return t;
}

// The machine as the port, kept by the test.
class MachinePort : public PortBackend {
 public:
  explicit MachinePort(sim::Machine& m) : m_(m) {}
  void write_data(uint8_t v) override { m_.write_data(v); }
  uint8_t read_status() override { return m_.read_status(); }
  uint8_t read_control() override { return m_.read_control(); }
  void write_control(uint8_t v) override { m_.write_control(v); }

 private:
  sim::Machine& m_;
};

struct JobRun {
  int status = -1;
  std::string err;
  std::vector<sim::Plunge> plunges;
  std::vector<sim::Fault> faults;
  std::string resume;
  std::string prompt;  // the prompt window's rows, joined by a blank
  Timeline timeline;
};

// One run of the job in dir, the PC's parts from make (the port and its
// clock), the machine and its timeline given.
// plan: the board of a plan in dir in place of its hole file.
JobRun run_in(ScratchDir& dir, std::unique_ptr<Clock> clock, sim::Machine& machine, std::deque<int> keys,
              const std::function<void(PcParts&)>& make, const ::vexul::Board* plan = nullptr) {
  const std::string timeline = dir.file("timeline.txt");
  std::unique_ptr<sim::Timeline> file;
  Disk disk;
  EXPECT_TRUE(sim::Timeline::open(disk, timeline, file).ok());
  machine.record_timeline(std::move(file));
  PcParts parts;
  parts.clock = std::move(clock);
  auto terminal = std::make_unique<ScriptedTerminal>();
  terminal->keys = std::move(keys);
  parts.terminal = std::move(terminal);
  parts.real_machine = true;
  make(parts);
  const std::string here = std::filesystem::current_path();
  EXPECT_EQ(chdir(dir.path().c_str()), 0);
  request_stop(0);
  JobRun r;
  ::testing::internal::CaptureStderr();
  {
    Pc pc(std::move(parts));
    r.status = run_job(pc, plan != nullptr ? plan->path.c_str() : "board.drl", plan);
    r.prompt = prompt_text(pc.screen());
  }
  r.err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(chdir(here.c_str()), 0);
  machine.record_timeline(nullptr);
  r.plunges = machine.plunges();
  r.faults = machine.faults();
  r.resume = dir.exists("vexul.pos") ? dir.read("vexul.pos") : "";
  r.timeline = read_timeline(timeline);
  return r;
}

ScratchDir job_dir() {
  ScratchDir dir;
  dir.write("vexul.cfg", kConfig);
  dir.write("board.drl", kHoles);
  return dir;
}

JobRun run_direct(ScratchDir& dir, std::deque<int> keys = {'N'}, const ::vexul::Board* plan = nullptr,
                  const sim::Params& machine_as = machine_params()) {
  auto clock = make_virtual_clock(1700000000);
  sim::Machine machine(*clock, machine_as);
  return run_in(
      dir, std::move(clock), machine, std::move(keys),
      [&](PcParts& parts) { parts.port = std::make_unique<MachinePort>(machine); }, plan);
}

JobRun run_direct() {
  ScratchDir dir = job_dir();
  return run_direct(dir);
}

// The board in simavr, wired to its machine, and the PC's end of its line.
struct Board {
  explicit Board(const std::string& elf = vexul::bridge_test::firmware_path(), const sim::Params& p = machine_params())
      : rig(p, elf) {}
  vexul::bridge_test::BridgeRig rig;
  ChipLine* line = nullptr;
  // The chip before the last power cycle: the machine's clock until the
  // machine is switched on again.
  std::unique_ptr<bridge_sim::Chip> switched_off;

  // The board switched off and on again, its machine and its line kept: a
  // new chip boots the firmware.
  void power_cycle() {
    rig.cable.reset();
    switched_off = std::move(rig.chip);
    ASSERT_TRUE(bridge_sim::Chip::load(vexul::bridge_test::firmware_path(), rig.chip).ok());
    rig.cable = std::make_unique<bridge_sim::Cable>(*rig.chip, *rig.machine);
  }
  // The machine switched on again as it stands, on the board's clock, as its
  // file brings it back for the next run.
  void machine_switched_on() {
    const sim::Params standing = rig.machine->now();
    rig.cable.reset();
    rig.machine = std::make_unique<sim::Machine>(rig.chip->clock(), standing);
    rig.cable = std::make_unique<bridge_sim::Cable>(*rig.chip, *rig.machine);
  }

  // A bridge port on the board's line, handshake made.
  Outcome connect(PcParts& parts, std::function<int64_t(std::vector<uint8_t>&)> before_write = {}) {
    auto l = std::make_unique<ChipLine>(rig.chip);
    line = l.get();
    line->before_write = std::move(before_write);
    parts.step_clock = make_planning_clock(*parts.clock);
    auto port = std::make_unique<BridgePort>(std::move(l), "/dev/ttyUSB0", *parts.step_clock);
    Outcome started = port->start(3000 * kMs);
    parts.port = std::move(port);
    return started;
  }
};

JobRun run_bridged(Board& board, ScratchDir& dir, std::deque<int> keys,
                   std::function<int64_t(std::vector<uint8_t>&)> before_write = {},
                   const ::vexul::Board* plan = nullptr) {
  return run_in(
      dir, make_virtual_clock(1700000000), *board.rig.machine, std::move(keys),
      [&](PcParts& parts) {
        const Outcome started = board.connect(parts, std::move(before_write));
        EXPECT_TRUE(started.ok()) << started.report();
      },
      plan);
}

bool same_places(const std::vector<sim::Plunge>& a, const std::vector<sim::Plunge>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].x != b[i].x || a[i].y != b[i].y) return false;
  return true;
}

std::string places(const std::vector<sim::Plunge>& v) {
  std::string out;
  for (const sim::Plunge& p : v) out += "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ") ";
  return out;
}

// The faults of a run but a slip before the first homing of an axis: a rotor
// that jumps to the program's first pattern there, as on any machine
// switched on again, is put right by that homing.
std::vector<sim::Fault> real_faults(const std::vector<sim::Fault>& faults) {
  std::vector<sim::Fault> out;
  for (const sim::Fault& f : faults)
    if (!f.before_homing) out.push_back(f);
  return out;
}

std::vector<int> patterns(const std::vector<Taken>& taken) {
  std::vector<int> out;
  for (const Taken& t : taken) out.push_back(t.pattern);
  return out;
}

class BridgeJob : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { direct_ = new JobRun(run_direct()); }
  static void TearDownTestSuite() { delete direct_; }
  static const JobRun& direct() { return *direct_; }

  void expect_same_job(const JobRun& got) const {
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_TRUE(same_places(got.plunges, direct().plunges)) << got.plunges.size() << " holes";
    EXPECT_TRUE(got.faults.empty()) << got.faults.size() << " faults, the first " << got.faults.front().kind
                                    << " of motor " << got.faults.front().motor << " at " << got.faults.front().x << ","
                                    << got.faults.front().y << "," << got.faults.front().tool << ", detail "
                                    << got.faults.front().detail << "; " << got.err;
    for (int motor = 0; motor < 3; ++motor) {
      SCOPED_TRACE("motor " + std::to_string(motor));
      EXPECT_EQ(patterns(got.timeline.at(motor)), patterns(direct().timeline.at(motor)));
    }
  }

 private:
  static JobRun* direct_;
};
JobRun* BridgeJob::direct_ = nullptr;

// Given the same machine, the board bores the holes the direct backend
// bores, at the same places, every motor taking the same patterns in the
// same order, and the run ends with the board's own figures.
TEST_F(BridgeJob, BoresTheSameHolesWithEveryMotorsPatternsInTheSameOrder) {
  ASSERT_EQ(direct().status, 0) << direct().err;
  ASSERT_EQ(direct().plunges.size(), 4u);
  ASSERT_TRUE(direct().faults.empty());
  Board board;
  ScratchDir dir = job_dir();
  const JobRun got = run_bridged(board, dir, {'N'});
  expect_same_job(got);
  EXPECT_NE(got.err.find("vexul: /dev/ttyUSB0: the board replayed "), std::string::npos) << got.err;
  EXPECT_EQ(got.err.find("ran dry"), std::string::npos) << got.err;
}

// Given a PC that stops for 30 ms at a time, every step faster than the
// machine's start-stop rate keeps the direct run's period within 4 us: the
// board's queue carries the motors through.
TEST_F(BridgeJob, FastStepsKeepTheirPeriodWhileThePcStops) {
  Board board;
  ScratchDir dir = job_dir();
  int64_t next_stop_ns = 0;
  int stops = 0;
  const JobRun got = run_bridged(board, dir, {'N'}, [&](std::vector<uint8_t>&) -> int64_t {
    if (board.line->now_ns() < next_stop_ns) return 0;
    next_stop_ns = board.line->now_ns() + 60 * kMs;  // 30 ms stopped, then at least 30 running
    ++stops;
    return 30 * kMs;
  });
  expect_same_job(got);
  EXPECT_GT(stops, 20);
  const double start_stop_us = machine_params().start_period_us;
  size_t fast = 0;
  for (int motor = 0; motor < 3; ++motor) {
    const std::vector<Taken>& want = direct().timeline.at(motor);
    const std::vector<Taken>& have = got.timeline.at(motor);
    ASSERT_EQ(have.size(), want.size());
    for (size_t k = 1; k < want.size(); ++k) {
      const double period = want[k].t_us - want[k - 1].t_us;
      if (period >= start_stop_us) continue;
      ++fast;
      ASSERT_NEAR(have[k].t_us - have[k - 1].t_us, period, 4.0) << "motor " << motor << ", pattern " << k;
    }
  }
  EXPECT_GT(fast, 1000u);
}

// Given frames corrupted on their way to the board (a byte of every
// fortieth flipped), none is executed: each is sent again and the job is
// the direct one.
TEST_F(BridgeJob, FramesCorruptedOnTheLineAreSentAgain) {
  Board board;
  ScratchDir dir = job_dir();
  int frames = 0, corrupted = 0;
  const JobRun got = run_bridged(board, dir, {'N'}, [&](std::vector<uint8_t>& bytes) -> int64_t {
    if (bytes.size() > 8 && ++frames % 40 == 0) {
      bytes[bytes.size() / 2] ^= 0x24;
      ++corrupted;
    }
    return 0;
  });
  expect_same_job(got);
  EXPECT_GT(corrupted, 5);
}

enum class Cut { reset_line, power, cable, silence };

struct CutCase {
  const char* name;
  Cut cut;
  const char* report;  // the message begins so
  const char* reason;  // and says this
};

// Given the board reset, switched off and on, its cable pulled or the board
// silent, in the middle of the job, the run ends as a port failure does (the message naming the
// device, status 1, vexul.pos kept), and the next run, resumed, bores the
// rest from the hole the resume file names where a direct run resumed from
// the same machine bores it: none left out.
TEST_F(BridgeJob, ABoardCutOffMidJobEndsTheRunAndTheNextRunLosesNothing) {
  const std::vector<CutCase> cases = {
      {"board reset", Cut::reset_line, "vexul: /dev/ttyUSB0: the bridge board was reset (",
       "dropped the steps it held"},
      {"board switched off and on", Cut::power, "vexul: /dev/ttyUSB0: the bridge board was reset (power-on",
       "dropped the steps it held"},
      // The read or the write that comes first fails.
      {"cable pulled", Cut::cable, "vexul: /dev/ttyUSB0: cannot ", " the bridge board: Input/output error"},
      {"board silent", Cut::silence, "vexul: /dev/ttyUSB0: the bridge board is silent: no answer for 500 ms",
       "the cable pulled, or the board hangs"},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.name);
    Board board;
    ScratchDir dir = job_dir();
    bool done = false;
    // After the second hole, while the table moves to the third.
    const JobRun cut = run_bridged(board, dir, {'N'}, [&](std::vector<uint8_t>& bytes) -> int64_t {
      if (!done && board.rig.machine->plunges().size() == 2 && bytes[3] == BRIDGE_EVENTS &&
          board.rig.machine->tool() == 0) {
        done = true;
        if (c.cut == Cut::reset_line) board.rig.chip->reset();
        if (c.cut == Cut::power) board.power_cycle();
        if (c.cut == Cut::cable) board.line->broken = true;
        if (c.cut == Cut::silence) board.line->deaf = true;
      }
      return 0;
    });
    EXPECT_EQ(cut.status, 1);
    EXPECT_NE(cut.err.find(c.report), std::string::npos) << cut.err;
    EXPECT_NE(cut.err.find(c.reason), std::string::npos) << cut.err;
    EXPECT_NE(cut.err.find("the machine stays where it stopped"), std::string::npos) << cut.err;
    const auto bored = static_cast<std::ptrdiff_t>(cut.plunges.size());
    ASSERT_EQ(bored, 2);
    ASSERT_FALSE(cut.resume.empty());
    // The board left alone long enough to give the link up.
    board.rig.chip->run(bridge_sim::kChipHz);

    // The same resumed run on the direct backend, from the machine as it
    // stands: where the second run must bore.
    ScratchDir again = job_dir();
    again.write("vexul.pos", cut.resume);
    auto clock = make_virtual_clock(1700000000);
    sim::Machine standing(*clock, board.rig.machine->now());
    const JobRun want = run_in(again, std::move(clock), standing, {'N', 'Y'},
                               [&](PcParts& parts) { parts.port = std::make_unique<MachinePort>(standing); });
    ASSERT_EQ(want.status, 0) << want.err;
    const auto from = static_cast<std::ptrdiff_t>(std::stoi(cut.resume)) - 1;
    ASSERT_EQ(want.plunges.size(), direct().plunges.size() - static_cast<size_t>(from));

    board.machine_switched_on();
    const JobRun rest = run_bridged(board, dir, {'N', 'Y'});
    EXPECT_EQ(rest.status, 0) << rest.err;
    EXPECT_TRUE(real_faults(rest.faults).empty()) << rest.faults.size() << " faults";
    EXPECT_TRUE(same_places(cut.plunges, {direct().plunges.begin(), direct().plunges.begin() + bored}));
    EXPECT_TRUE(same_places(rest.plunges, want.plunges)) << places(rest.plunges) << "against " << places(want.plunges);
  }
}

// A board of two drills, two holes each, planned by vexul-plan in a folder
// of its own with the quick job's settings.
constexpr const char* kTwoDrills =
    "M48\nMETRIC\nT1C0.8\nT2C1.0\n%\nT1\nX2.50Y1.20\nX6.10Y3.40\nT2\nX1.30Y5.50\nX4.80Y2.00\nM30\n";

struct PlannedFolder {
  ScratchDir dir;
  ::vexul::Board plan;
};

PlannedFolder planned_board() {
  PlannedFolder f;
  f.dir.write("vexul.cfg", kConfig);
  f.dir.write("board.drl", kTwoDrills);
  const RunResult planned = run_plan(f.dir, {"board.drl"});
  EXPECT_EQ(planned.status, 0) << planned.err;
  Disk disk;
  const Outcome read = load_board(disk, f.dir.file("board.plan.json"), f.plan);
  EXPECT_TRUE(read.ok()) << read.report();
  return f;
}

// A key for each tool change (and the polls between the holes), after
// first: a board asks no ordering question.
std::deque<int> board_keys(std::deque<int> first = {}) {
  first.insert(first.end(), 40, 'x');
  return first;
}

class BridgeBoard : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    PlannedFolder f = planned_board();
    direct_ = new JobRun(run_direct(f.dir, board_keys(), &f.plan));
  }
  static void TearDownTestSuite() { delete direct_; }
  static const JobRun& direct() { return *direct_; }

 private:
  static JobRun* direct_;
};
JobRun* BridgeBoard::direct_ = nullptr;

// Given a whole board of two drills, its tool change answered, and a PC
// that stops for 30 ms at a time, the board bores every hole the direct
// backend bores, at the same places, job after job, every motor taking the
// same patterns in the same order with no fault, and every step faster than
// the start-stop rate keeps the direct run's period within 4 us.
TEST_F(BridgeBoard, IsBoredAsDirectlyWhileThePcStops) {
  ASSERT_EQ(direct().status, 0) << direct().err;
  ASSERT_EQ(direct().plunges.size(), 4u) << direct().err;
  ASSERT_TRUE(direct().faults.empty());
  PlannedFolder f = planned_board();
  Board board;
  int64_t next_stop_ns = 0;
  const JobRun got = run_bridged(
      board, f.dir, board_keys(),
      [&](std::vector<uint8_t>&) -> int64_t {
        if (board.line->now_ns() < next_stop_ns) return 0;
        next_stop_ns = board.line->now_ns() + 60 * kMs;
        return 30 * kMs;
      },
      &f.plan);
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_NE(got.err.find(" done: every hole bored"), std::string::npos) << got.err;
  EXPECT_TRUE(same_places(got.plunges, direct().plunges)) << places(got.plunges) << "against " << places(direct().plunges);
  EXPECT_TRUE(got.faults.empty()) << got.faults.size() << " faults";
  const double start_stop_us = machine_params().start_period_us;
  size_t fast = 0;
  for (int motor = 0; motor < 3; ++motor) {
    SCOPED_TRACE("motor " + std::to_string(motor));
    const std::vector<Taken>& want = direct().timeline.at(motor);
    const std::vector<Taken>& have = got.timeline.at(motor);
    ASSERT_EQ(patterns(have), patterns(want));
    for (size_t k = 1; k < want.size(); ++k) {
      const double period = want[k].t_us - want[k - 1].t_us;
      if (period >= start_stop_us) continue;
      ++fast;
      ASSERT_NEAR(have[k].t_us - have[k - 1].t_us, period, 4.0) << "pattern " << k;
    }
  }
  EXPECT_GT(fast, 1000u);
}

// Given the cable pulled in the second job, after its first hole, the run
// ends as a port failure does (status 1, the message naming the device),
// and the next run through the board resumes the board: every hole of the
// board is bored, at the direct run's place, none twice.
TEST_F(BridgeBoard, ACablePulledMidBoardLosesNoHole) {
  ASSERT_EQ(direct().plunges.size(), 4u) << direct().err;
  PlannedFolder f = planned_board();
  Board board;
  bool pulled = false;
  const JobRun cut = run_bridged(
      board, f.dir, board_keys(),
      [&](std::vector<uint8_t>& bytes) -> int64_t {
        if (!pulled && board.rig.machine->plunges().size() == 3 && bytes[3] == BRIDGE_EVENTS &&
            board.rig.machine->tool() == 0) {
          pulled = true;
          board.line->broken = true;
        }
        return 0;
      },
      &f.plan);
  ASSERT_TRUE(pulled);
  EXPECT_EQ(cut.status, 1);
  EXPECT_NE(cut.err.find("vexul: /dev/ttyUSB0: cannot "), std::string::npos) << cut.err;
  EXPECT_NE(cut.err.find(" the bridge board: Input/output error"), std::string::npos) << cut.err;
  ASSERT_EQ(cut.plunges.size(), 3u);
  board.rig.chip->run(bridge_sim::kChipHz);

  board.machine_switched_on();
  const JobRun rest = run_bridged(board, f.dir, board_keys({'Y'}), {}, &f.plan);
  EXPECT_EQ(rest.status, 0) << rest.err;
  EXPECT_NE(rest.err.find(" done: every hole bored"), std::string::npos) << rest.err;
  EXPECT_TRUE(real_faults(rest.faults).empty()) << rest.faults.size() << " faults";
  std::vector<sim::Plunge> both = cut.plunges;
  both.insert(both.end(), rest.plunges.begin(), rest.plunges.end());
  EXPECT_TRUE(same_places(both, direct().plunges)) << places(both) << "against " << places(direct().plunges);
}

// Given a board whose firmware speaks another protocol version, the port a
// job's PC is built with refuses it, naming both versions and the firmware
// to flash.
TEST(BridgeHandshake, AFirmwareOfAnotherVersionIsRefusedForAJobsPc) {
  Board board(vexul::bridge_test::firmware_path("vexul-bridge-other-version.elf"));
  PcParts parts;
  parts.clock = make_virtual_clock(0);
  const Outcome started = board.connect(parts);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.report(),
            "vexul: /dev/ttyUSB0: the bridge board runs firmware of protocol version 2, and this vexul speaks "
            "version 1: flash the firmware built with it (build/firmware/vexul-bridge.hex, see "
            "scripts/firmware.sh)");
}

// Given Ctrl-C in the middle of a long move, the next access drops what the
// board still holds: the motor stops short of the steps already sent, as on
// the parallel port it stops at once, and the board stands from then on.
TEST(BridgeStop, CtrlCDropsTheStepsTheBoardStillHolds) {
  Board board;
  PcParts parts;
  parts.clock = make_virtual_clock(1700000000);
  int frames = 0;
  ASSERT_TRUE(board.connect(parts, [&](std::vector<uint8_t>& bytes) -> int64_t {
                     if (bytes[3] == BRIDGE_EVENTS && ++frames == 12) request_stop(SIGINT);
                     return 0;
                   }).ok());
  MotionSettings ms = example_motion_settings();
  ms.cycle3 = 1;
  LateSteps late;
  const MotorMove out{kMotorX, kAway, 3000, 1, kFullStep, ms.AD1};
  EXPECT_THROW(rotate({*parts.port, *parts.step_clock, late}, ms, out, 0), Stop);
  const uint64_t sent = late.steps;
  parts.port->read_control();
  const int32_t stopped_at = board.rig.machine->x();
  EXPECT_LT(stopped_at / 2, static_cast<int32_t>(sent) - 100) << "the queue's steps were dropped";
  board.rig.chip->run(bridge_sim::kChipHz / 10);
  EXPECT_EQ(board.rig.machine->x(), stopped_at) << "the board stands";
  request_stop(0);
}

// Given vexul-port's panel on the board, the machine's X axis 8 full steps
// off its switch: the steps towards it go until the switch is pressed, and
// those after it are refused, as the board tests the switch before each;
// the panel shows the switch and the lines the board reads.
TEST(BridgePanel, HandStepsTowardsASwitchStopAtItThroughTheBoard) {
  sim::Params p = machine_params();
  p.x_switch_phase = 0;
  p.start_x = 16;
  Board board(vexul::bridge_test::firmware_path(), p);
  PcParts parts;
  parts.clock = make_virtual_clock(1700000000);
  auto terminal = std::make_unique<ScriptedTerminal>();
  ScriptedTerminal* keys = terminal.get();
  parts.terminal = std::move(terminal);
  ASSERT_TRUE(board.connect(parts).ok());
  Pc pc(std::move(parts));
  static ScreenImage image;
  Panel panel(pc, image, 10);
  keys->keys.assign(11, kKeyLeft);
  keys->keys.push_back(kKeyRight);
  keys->keys.push_back('q');
  port_startup(pc.port());
  panel.run();
  EXPECT_EQ(board.rig.machine->x(), 2) << "8 steps to the switch, 3 refused, 1 away";
  EXPECT_EQ(panel.state().steps[kMotorX], -7);
  EXPECT_EQ(panel.state().status & kStatusXHome, kStatusXHome) << "away from the switch again";
  EXPECT_TRUE(board.rig.machine->faults().empty());
}

}  // namespace
}  // namespace vexul::test
