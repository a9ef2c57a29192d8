// Whole jobs through the execution loop on the simulated machine and the
// virtual clock: the machine's own record of where the tool went down and of
// every fault is the judge, not what the program believes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/delay.h"
#include "console/layout.h"
#include "console/screen.h"
#include "fakes.h"
#include "job/config.h"
#include "job/execution.h"
#include "job/holes.h"
#include "job/resume.h"
#include "job/state.h"
#include "motion/drive.h"
#include "motion/homing.h"
#include "motion/wiring.h"
#include "pc/pc.h"
#include "platform/report.h"
#include "run_support.h"
#include "sim/machine.h"
#include "sim_job.h"

namespace vexul::test {
namespace {

// The machine, with a trace of every position change and plunge in the order
// the port writes made them, stamped with the virtual time.
class TracingMachine : public PortBackend {
 public:
  struct Event {
    char what;    // 'X', 'Y', 'T' (tool) move, or 'P' plunge
    int32_t at;   // the new position, half steps
    int64_t ns;
  };

  // A creep that never finds its switch would run the test for ever; far
  // more moves than any job here makes ends it as a failure instead.
  static constexpr size_t kMaxEvents = 2000000;

  TracingMachine(Clock& clock, const sim::Params& p) : machine(clock, p), clock_(clock) {}

  void write_data(uint8_t v) override {
    if (events.size() > kMaxEvents) throw std::runtime_error("the machine never stops moving");
    if (before_write) before_write(v);
    const int32_t x0 = machine.x(), y0 = machine.y(), t0 = machine.tool();
    const size_t p0 = machine.plunges().size();
    machine.write_data(v);
    const int64_t ns = clock_.monotonic_ns();
    if (machine.x() != x0) events.push_back({'X', machine.x(), ns});
    if (machine.y() != y0) events.push_back({'Y', machine.y(), ns});
    if (machine.tool() != t0) events.push_back({'T', machine.tool(), ns});
    if (machine.plunges().size() == p0) return;
    events.push_back({'P', 0, ns});
    if (on_plunge) on_plunge();
  }
  uint8_t read_status() override { return machine.read_status(); }
  uint8_t read_control() override { return machine.read_control(); }
  void write_control(uint8_t v) override { machine.write_control(v); }

  // The events after plunge k (k = 0: from the start) up to the next plunge.
  std::vector<Event> leg(size_t k) const {
    std::vector<Event> out;
    size_t seen = 0;
    for (const Event& e : events) {
      if (e.what == 'P') {
        if (seen++ == k) break;
        continue;
      }
      if (seen == k) out.push_back(e);
    }
    return out;
  }

  sim::Machine machine;
  std::vector<Event> events;
  std::function<void()> on_plunge;  // called as the tool reaches the board
  std::function<void(uint8_t)> before_write;  // called with every data write before the machine takes it

 private:
  Clock& clock_;
};

// The table axes of a leg in their order, as "XYXY...".
std::string table_order(const std::vector<TracingMachine::Event>& leg) {
  std::string s;
  for (const auto& e : leg)
    if (e.what == 'X' || e.what == 'Y') s += e.what;
  return s;
}

// Virtual time from the first to the last step of an axis in a leg.
double span_ms(const std::vector<TracingMachine::Event>& leg, char axis) {
  int64_t first = -1, last = -1;
  for (const auto& e : leg) {
    if (e.what != axis) continue;
    if (first < 0) first = e.ns;
    last = e.ns;
  }
  return first < 0 ? 0 : (last - first) / 1e6;
}

std::string job_line(int x, int y) {
  char text[32];
  std::snprintf(text, sizeof text, "X+%5dY+%5d\n", x, y);
  return text;
}

struct Point {
  int x, y;
};

std::string job_of(const std::vector<Point>& holes) {
  std::string s;
  for (const Point& p : holes) s += job_line(p.x, p.y);
  return s;
}

// Settings made for the default machine: 5 hole-file units per X full step
// and 2.5 per Y half step; the plunge goes 80 full steps, then 40 half steps
// to the board's surface at 200, then probes to the sensor at 260. The ramps
// (A 10) are ones its rotors follow.
constexpr const char* kConfig = "1 20 20 0.004 0.004 80 10 40 10 10 10 4 4";

// The machine as the start-up homing leaves it: every axis on its switch,
// held by the pattern of its switch's phase (by electrical position below).
constexpr uint8_t kPatternAt[8] = {10, 2, 6, 4, 5, 1, 9, 8};

sim::Params homed_machine() {
  sim::Params p;
  p.start_pattern_x = kPatternAt[p.x_switch_phase];
  p.start_pattern_y = kPatternAt[p.y_switch_phase];
  p.start_pattern_tool = kPatternAt[p.tool_switch_phase];
  return p;
}

// The indices the start-up homing leaves the job on such a machine: X and
// the tool in full step (their switches stand on two-coil phases), Y in half.
void hold_switch_patterns(JobState& job, const sim::Params& p) {
  job.index[kMotorX] = static_cast<int16_t>(p.x_switch_phase / 2);
  job.index[kMotorY] = static_cast<int16_t>(p.y_switch_phase);
  job.index[kMotorTool] = static_cast<int16_t>(p.tool_switch_phase / 2);
  job.tool_mode = kFullStep;
}

class ExecutionTest : public SimJobTest {
 protected:
  void SetUp() override { prepare(); }
  void TearDown() override {
    if (job) job->resume_file.close();
    SimJobTest::TearDown();
  }

  // A fresh machine (p), clock, terminal, screen and job; a table of cases
  // calls it before each case.
  void prepare(const sim::Params& p = homed_machine()) {
    fresh_platform();
    start_machine(p);
    fresh_loop_state(screen());
    dir.write("vexul.cfg", kConfig);
    job = std::make_unique<JobState>();
    hold_switch_patterns(*job, homed_machine());
    job->motion.cycle3 = 1.0;
    ASSERT_TRUE(read_config(pc().disk(), dir.file("vexul.cfg").c_str(), job->settings, job->motion).ok());
    job->tm = clock().seconds();
  }

  // The disk the resume file is written through by run: the PC's, unless a test gives one.
  Disk* resume_disk = nullptr;

  void start_machine(const sim::Params& p) {
    sim = &install_machine<TracingMachine>(p);
    if (job) hold_switch_patterns(*job, p);
    sim->on_plunge = [this] { resume_at_plunge.push_back(resume_file()); };
    resume_at_plunge.clear();
  }

  // Writes the job file and runs the loop on it. point3 counts its lines
  // that begin with X or Y; the resume file holds `resume_text` before.
  LoopEnd run(const std::string& text, uint16_t resume_from = 0, std::deque<int> keys = {},
              const std::string& resume_text = "") {
    dir.write("vexul.tmp", text);
    dir.write("vexul.pos", resume_text);
    EXPECT_TRUE(job->resume_file.open(resume_disk != nullptr ? *resume_disk : pc().disk(), dir.file("vexul.pos"), false).ok());
    int16_t holes = 0;
    for (size_t i = 0; i < text.size(); ++i)
      if ((i == 0 || text[i - 1] == '\n') && (text[i] == 'X' || text[i] == 'Y')) ++holes;
    job->point3 = holes;
    job->resume_from = resume_from;
    term->keys = std::move(keys);
    yw_before = screen().echo_counter();
    descriptors_before = open_descriptors();
    return execution_loop(pc(), *job, dir.file("vexul.tmp").c_str());
  }

  std::string resume_file() const { return dir.read("vexul.pos"); }

  void expect_plunges(const std::vector<sim::Plunge>& want) const {
    const auto& got = sim->machine.plunges();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].x, want[i].x) << "plunge " << i + 1;
      EXPECT_EQ(got[i].y, want[i].y) << "plunge " << i + 1;
    }
  }

  void expect_no_faults() const {
    const auto& f = sim->machine.faults();
    EXPECT_TRUE(f.empty()) << f.size() << " faults, the first " << f[0].kind << " of motor " << f[0].motor
                           << " at x " << f[0].x << " y " << f[0].y << " tool " << f[0].tool;
  }

  void expect_at(int32_t want_x, int32_t want_y) const {
    EXPECT_EQ(sim->machine.x(), want_x);
    EXPECT_EQ(sim->machine.y(), want_y);
    EXPECT_EQ(sim->machine.tool(), 0) << "the tool stands at its top switch";
  }

  // The homing of the end sequence, with what the loop leaves it.
  void home_as_the_end_sequence_does() {
    job->index[kMotorX] = homex(motors(), job->motion, job->steps.axis[kMotorX].travel, job->index[kMotorX]);
    job->index[kMotorY] = homey(motors(), job->motion, job->steps.axis[kMotorY].travel, job->index[kMotorY]);
  }

  bool table_moved() const {
    for (const auto& e : sim->events)
      if (e.what == 'X' || e.what == 'Y') return true;
    return false;
  }

  ScratchDir dir;
  std::unique_ptr<JobState> job;
  TracingMachine* sim = nullptr;
  uint16_t yw_before = 0;
  size_t descriptors_before = 0;

  // The descriptors the process holds open.
  static size_t open_descriptors() {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) n += entry.is_symlink() ? 1 : 0;
    return n;
  }
  std::vector<std::string> resume_at_plunge;  // the resume file as each plunge reached the board
};

// The rounding example: X drops 0.4 and 0.6 of a step, is then above its
// threshold and homed before hole 3, which it reaches from the switch.
TEST_F(ExecutionTest, WorkedExamplePlungesWhereTheWholeStepsLead) {
  EXPECT_EQ(run(job_of({{1012, 507}, {1030, 520}, {1041, 497}})), LoopEnd::normal);
  expect_plunges({{404, 202}, {410, 207}, {416, 198}});
  expect_no_faults();

  int32_t lowest_x = 1 << 30, lowest_y = 1 << 30;
  for (const auto& e : sim->leg(2)) {
    if (e.what == 'X') lowest_x = std::min(lowest_x, e.at);
    if (e.what == 'Y') lowest_y = std::min(lowest_y, e.at);
  }
  EXPECT_EQ(lowest_x, 0) << "X is re-homed before the third hole";
  EXPECT_EQ(lowest_y, 198) << "Y goes straight on";

  expect_at(0, 0);  // the end pass: 208 X steps and 198 Y half steps back
  EXPECT_NEAR(job->steps.axis[kMotorX].steps_sum, 0, 1e-9);
  EXPECT_NEAR(job->steps.axis[kMotorY].steps_sum, 0, 1e-9);
  EXPECT_EQ(resume_at_plunge, (std::vector<std::string>{"1", "2", "3"})) << "written before each plunge";
  EXPECT_EQ(resume_file(), "3");
  EXPECT_EQ(open_descriptors(), descriptors_before) << "the job file is closed";
  EXPECT_TRUE(sim->machine.read_control() & kControlAutoFeed);
}

struct ModeCase {
  std::string name;
  uint16_t xy_steps;
  Point to;                // from (1000, 500): X 400, Y 200 half steps
  std::string order;       // the table steps on the way, in order
  bool one_call;           // each axis moved in one accelerated call
  sim::Plunge plunge;
  int32_t end_y;           // after the end pass: the fractions dropped on Y
};

// Each single-step call waits the full 1 ms start period after its step; a
// move made in one call shortens its period by 0.1 ms a step from 1 ms, so
// its steps lie closer than a millisecond apart on average.
TEST_F(ExecutionTest, MoveModes) {
  const std::vector<ModeCase> cases = {
      {"mode 0, diagonal 5 and 3: X whole, then Y whole", 0, {1025, 508}, "XXXXXYYY", true, {410, 203}, 0},
      {"mode 1, diagonal 5 and 3: X before Y in every pass", 1, {1025, 508}, "XYXYXYXX", false, {410, 203}, 0},
      {"mode 2, diagonal 5 and 3", 2, {1025, 508}, "XYXYXYXX", false, {410, 203}, 0},
      {"mode 1, diagonal towards home", 1, {975, 492}, "XYXYXYXX", false, {390, 197}, 1},
      {"mode 1, horizontal: one call", 1, {1025, 500}, "XXXXX", true, {410, 200}, 0},
      {"mode 2, horizontal: step by step", 2, {1025, 500}, "XXXXX", false, {410, 200}, 0},
      {"mode 1, vertical: one call", 1, {1000, 508}, "YYY", true, {400, 203}, 0},
      {"mode 1, the same place: no table step", 1, {1000, 500}, "", true, {400, 200}, 0},
      {"mode 2, the same place: no table step", 2, {1000, 500}, "", true, {400, 200}, 0},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.name);
    prepare();
    job->settings.xy_steps = c.xy_steps;
    EXPECT_EQ(run(job_of({{1000, 500}, c.to})), LoopEnd::normal);
    expect_plunges({{400, 200}, c.plunge});
    const auto leg = sim->leg(1);
    EXPECT_EQ(table_order(leg), c.order);
    for (char axis : {'X', 'Y'}) {
      const size_t n = std::count(c.order.begin(), c.order.end(), axis);
      if (n < 2) continue;
      if (c.one_call)
        EXPECT_LT(span_ms(leg, axis), n - 1.0) << axis;
      else
        EXPECT_GE(span_ms(leg, axis), n - 1.0) << axis;
    }
    expect_no_faults();
    expect_at(0, c.end_y);
  }
}

// Holes 1 to 4 are passed over where the table stands; hole 5 is reached from
// home and bored first.
TEST_F(ExecutionTest, ResumeFromHoleFive) {
  const std::string text = job_of({{100, 100}, {2000, 50}, {150, 3000}, {500, 500}, {1000, 500}, {1200, 600}});
  EXPECT_EQ(run(text, 5, {}, "5"), LoopEnd::normal);
  expect_plunges({{400, 200}, {480, 240}});
  const auto first = sim->leg(0);
  ASSERT_FALSE(first.empty());
  int32_t last_x = 0, last_y = 0;
  for (const auto& e : first) {
    if (e.what == 'X') {
      EXPECT_EQ(e.at, last_x + 2) << "X runs straight out from home";
      last_x = e.at;
    }
    if (e.what == 'Y') {
      EXPECT_EQ(e.at, last_y + 1) << "Y runs straight out from home";
      last_y = e.at;
    }
  }
  EXPECT_EQ(resume_at_plunge, (std::vector<std::string>{"5", "6"}));
  expect_no_faults();
  expect_at(0, 0);
}

// ESC at hole 6: hole 5 alone is bored and its number stays in the file; the
// estimate counts the one hole bored in this run, with one to come.
TEST_F(ExecutionTest, ResumeFromHoleFiveCancelledAtSix) {
  const std::string text = job_of({{100, 100}, {2000, 50}, {150, 3000}, {500, 500}, {1000, 500}, {1200, 600}});
  EXPECT_EQ(run(text, 5, {'a', 'a', 'a', 'a', 'a', kEsc}, "5"), LoopEnd::cancel);
  expect_plunges({{400, 200}});
  EXPECT_EQ(resume_file(), "5");
  EXPECT_GT(job->tm3, 0);
  EXPECT_EQ(job->tm4, job->tm3);
  expect_no_faults();
  expect_at(480, 240);
  home_as_the_end_sequence_does();
  expect_at(0, 0);
  expect_no_faults();
}

// A resume position beyond the job: every pass is skipped, the end pass too,
// and it brings the step sums back, so the end homing makes no fast move.
TEST_F(ExecutionTest, ResumeBeyondTheLastHoleMovesNothing) {
  EXPECT_EQ(run(job_of({{5000, 5000}, {6000, 7000}, {1041, 497}}), 10, {}, "10"), LoopEnd::normal);
  EXPECT_TRUE(sim->events.empty()) << "no motor moved";
  EXPECT_NEAR(job->steps.axis[kMotorX].steps_sum, 0, 1e-9);
  EXPECT_NEAR(job->steps.axis[kMotorY].steps_sum, 0, 1e-9);
  EXPECT_EQ(resume_file(), "10");
  home_as_the_end_sequence_does();
  expect_no_faults();
  expect_at(0, 0);
}

// ESC is read after the move to hole 3 and before its number is written.
TEST_F(ExecutionTest, CancelAtHoleThree) {
  EXPECT_EQ(run(job_of({{1000, 500}, {1100, 600}, {1200, 700}, {1300, 800}}), 0, {'a', 'b', kEsc}),
            LoopEnd::cancel);
  expect_plunges({{400, 200}, {440, 240}});
  expect_at(480, 280);
  EXPECT_EQ(resume_file(), "2");
  EXPECT_EQ(open_descriptors(), descriptors_before) << "the job file is closed";
  // Two holes bored of four, counted as three: the estimate's own rule,
  // multiplied before it is divided.
  EXPECT_GT(job->tm3, 0);
  EXPECT_EQ(job->tm4, job->tm3 * 2 / 3);
  home_as_the_end_sequence_does();
  expect_at(0, 0);
  expect_no_faults();
}

struct SkipCancelCase {
  std::string name;
  uint16_t resume;
  std::deque<int> keys;  // one key read per pass
};

// The holes lie 1000 full X steps and 2000 half Y steps out, well past the
// homing margins: with the nominal sums of the skipped moves the end homing
// would drive both axes into the near hard stops.
TEST_F(ExecutionTest, CancelWhileSkippingLeavesNothingToDriveBack) {
  const std::vector<SkipCancelCase> cases = {
      {"ESC at hole 2 of a resume from 3", 3, {'a', kEsc}},
      {"ESC at the 0xFF pass after the last hole, resume beyond it", 9, {'a', 'a', 'a', 'a', kEsc}},
  };
  for (const SkipCancelCase& c : cases) {
    SCOPED_TRACE(c.name);
    prepare();
    EXPECT_EQ(run(job_of({{5000, 5000}, {6000, 6000}, {7000, 7000}, {7000, 7500}}), c.resume, c.keys, "7"),
              LoopEnd::cancel);
    EXPECT_FALSE(table_moved());
    EXPECT_EQ(job->steps.axis[kMotorX].travel, 0);
    EXPECT_EQ(job->steps.axis[kMotorY].travel, 0);
    EXPECT_EQ(resume_file(), "7");
    home_as_the_end_sequence_does();
    expect_no_faults();
    expect_at(0, 0);
  }
}

// ESC during the end pass: the table is back at (0, 0) already.
TEST_F(ExecutionTest, CancelDuringTheEndPass) {
  EXPECT_EQ(run(job_of({{1000, 500}, {1100, 600}}), 0, {'a', 'a', 'a', kEsc}), LoopEnd::cancel);
  expect_plunges({{400, 200}, {440, 240}});
  expect_at(0, 0);
  EXPECT_EQ(resume_file(), "2");
  expect_no_faults();
}

struct PauseCase {
  std::string name;
  std::deque<int> keys;
};

TEST_F(ExecutionTest, PauseThenAnyKeyGoesOn) {
  const std::vector<PauseCase> cases = {
      {"P, then a", {'P', 'a'}},
      {"p, then ESC", {'p', kEsc}},
      {"cyrillic capital Ze, then ESC", {0x87, kEsc}},
      {"cyrillic small ze, then P", {0xA7, 'P'}},
      {"a key dropped, then P and ESC at hole 2", {'q', 'P', kEsc}},
  };
  for (const PauseCase& c : cases) {
    SCOPED_TRACE(c.name);
    prepare();
    EXPECT_EQ(run(job_of({{1000, 500}, {1100, 600}, {1200, 700}}), 0, c.keys), LoopEnd::normal);
    expect_plunges({{400, 200}, {440, 240}, {480, 280}});
    EXPECT_TRUE(term->keys.empty());
    expect_no_faults();
    expect_at(0, 0);
  }
}

// Input ends while the loop waits for the key that ends a pause: the job
// ends as a cancel would, before the plunge, and says the keys ran out.
TEST_F(ExecutionTest, InputEndedDuringAPauseCancels) {
  EXPECT_EQ(run(job_of({{1000, 500}, {1100, 600}}), 0, {'a', 'P'}), LoopEnd::input_ended);
  expect_plunges({{400, 200}});
  expect_at(440, 240);
  EXPECT_EQ(resume_file(), "1");
  EXPECT_EQ(open_descriptors(), descriptors_before) << "the job file is closed";
}

struct EndingCase {
  std::string name;
  std::string text;
  std::vector<sim::Plunge> plunges;
  uint16_t echoes;  // lines convert wrote into the echo window
};

TEST_F(ExecutionTest, JobFileEndings) {
  const std::string two = job_line(1000, 500) + job_line(1100, 600);
  const std::vector<EndingCase> cases = {
      {"line end after the last hole: one pass with 0xFF", two, {{400, 200}, {440, 240}}, 1},
      {"no line end: the last line is still a hole", two.substr(0, two.size() - 1), {{400, 200}, {440, 240}}, 0},
      {"CR LF line ends", "X+ 1000Y+  500\r\nX+ 1100Y+  600\r\n", {{400, 200}, {440, 240}}, 1},
      {"empty job: one pass with 0xFF, then the end pass", "", {}, 1},
      {"a text line between holes is echoed, not bored", job_line(1000, 500) + "M30\n" + job_line(1100, 600),
       {{400, 200}, {440, 240}}, 2},
  };
  for (const EndingCase& c : cases) {
    SCOPED_TRACE(c.name);
    prepare();
    EXPECT_EQ(run(c.text), LoopEnd::normal);
    expect_plunges(c.plunges);
    EXPECT_EQ(static_cast<uint16_t>(screen().echo_counter() - yw_before), c.echoes);
    if (c.echoes > 0) {
      EXPECT_EQ(screen().image().cells[screen().echo_counter() - 1][1].ch, 0xFF)
          << "the last echo: the end of file stored as a character";
    }
    if (c.plunges.empty()) {
      EXPECT_TRUE(sim->events.empty());
    }
    EXPECT_EQ(job->point, c.plunges.size());
    expect_no_faults();
    expect_at(0, 0);
  }
}

// The tail of a line past 17 characters is passed over, not read as a line
// of its own, even when it looks like one.
TEST_F(ExecutionTest, OverlongLineIsCut) {
  const std::string text = "X+ 1000Y+  500;;;X+ 2000Y+ 1000\n" + job_line(1100, 600);
  EXPECT_EQ(run(text), LoopEnd::normal);
  expect_plunges({{400, 200}, {440, 240}});
  EXPECT_EQ(job->point, 2);
  expect_no_faults();
  expect_at(0, 0);
}

struct ToolCase {
  std::string name;
  int32_t sensor;   // depth at which the plunge-end sensor answers, half steps
  double h_hod;     // first descent, full steps
  double h_hodlow;  // second descent, half steps
  int32_t deepest;  // the descents' 2 h_hod + h_hodlow, or the sensor's depth when deeper
};

// The tool's moves split into plunge cycles, each from the top switch down
// and back up to it.
std::vector<std::vector<TracingMachine::Event>> tool_cycles(const std::vector<TracingMachine::Event>& events) {
  std::vector<std::vector<TracingMachine::Event>> cycles(1);
  for (const auto& e : events) {
    if (e.what != 'T') continue;
    cycles.back().push_back(e);
    if (e.at == 0) cycles.emplace_back();
  }
  cycles.pop_back();
  return cycles;
}

// Straight down to the deepest point and straight back up, never a step the
// wrong way; the first 30 steps up are half steps, the first of them followed
// by the retract's start period, half the probe's 10 ms.
void expect_plunge_cycle(const std::vector<TracingMachine::Event>& cycle, int32_t deepest) {
  const size_t d = std::max_element(cycle.begin(), cycle.end(),
                                    [](const auto& a, const auto& b) { return a.at < b.at; }) -
                   cycle.begin();
  ASSERT_EQ(cycle[d].at, deepest);
  for (size_t i = 1; i < cycle.size(); ++i) {
    if (i <= d)
      ASSERT_GT(cycle[i].at, cycle[i - 1].at) << "down, step " << i;
    else
      ASSERT_LT(cycle[i].at, cycle[i - 1].at) << "up, step " << i;
  }
  ASSERT_GT(cycle.size(), d + 30);
  EXPECT_EQ(cycle[d + 30].at, deepest - 30) << "the retract is 30 half steps";
  EXPECT_EQ(cycle[d + 2].ns - cycle[d + 1].ns, 5000000) << "retract start period, ns";
}

// The tool changes step mode four times per hole: a first descent that ends
// off a phase cycle hands the half-step calls an index that is not theirs,
// and odd stopping depths leave a one-coil pattern for the full-step homing.
// Twenty-five holes each.
TEST_F(ExecutionTest, ToolIndexStaysTrueThroughManyPlunges) {
  const std::vector<ToolCase> cases = {
      {"sensor at 260, second descent to the surface", 260, 80, 40, 260},
      {"sensor at 261: the retract ends on an odd half step", 261, 80, 40, 261},
      {"odd second descent, sensor at 263", 263, 80, 41, 263},
      {"first descent ends on full index 1", 260, 81, 40, 260},
      {"first descent ends on full index 3, odd second descent", 265, 79, 43, 265},
      {"sensor reached by the descents: no probe step", 201, 80, 41, 201},
      {"sensor above the end of the descents: no probe step", 190, 80, 41, 201},
  };
  std::vector<Point> holes;
  std::vector<sim::Plunge> want;
  for (int i = 0; i < 25; ++i) {
    holes.push_back({1000 + 35 * i, 500 + 20 * (i % 7)});
    want.push_back({2 * holes.back().x / 5, 2 * holes.back().y / 5});
  }
  for (const ToolCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Params p = homed_machine();
    p.sensor = c.sensor;
    prepare(p);
    job->settings.h_hod = c.h_hod;
    job->settings.h_hodlow = c.h_hodlow;
    EXPECT_EQ(run(job_of(holes)), LoopEnd::normal);
    expect_plunges(want);
    expect_no_faults();
    expect_at(0, 0);
    EXPECT_EQ(resume_file(), "25");
    const auto cycles = tool_cycles(sim->events);
    ASSERT_EQ(cycles.size(), 25u);
    for (const auto& cycle : cycles) expect_plunge_cycle(cycle, c.deepest);
  }
}

// The motor a data write selects (select code 1, 2, 3 on bits 4-6: Y, X,
// the tool), or -1 for none.
int selected_motor(uint8_t v) {
  constexpr int kBySelect[8] = {-1, kMotorY, kMotorX, kMotorTool, -1, -1, -1, -1};
  return kBySelect[(v >> 4) & 7];
}

// Given switches off phase 0 (X and the tool on odd phases too, where their
// full-step homings end half a step beyond the switch), a job whose dropped
// fractions re-home X and Y on the way and whose sensor leaves the retract on
// one-coil patterns: whenever one motor is strobed, the index the job holds
// for each other motor, in its step mode, names where that rotor stands, and
// so after the last hole. A homing that hands back a wrong index or mode is
// seen at the next strobe of another motor.
TEST_F(ExecutionTest, EveryIndexTheJobHoldsNamesItsRotorsPhase) {
  const struct {
    int32_t x, y, tool;  // switch phases
    int32_t sensor;
  } cases[] = {{4, 3, 2, 260}, {2, 5, 6, 261}, {6, 7, 4, 263}, {1, 1, 3, 261}, {7, 6, 5, 260}, {0, 0, 0, 261}};
  const std::vector<Point> holes = {{1012, 507}, {1030, 520}, {1041, 497}, {1003, 611}, {1100, 600}, {1097, 433}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "switch phases X " << c.x << ", Y " << c.y << ", tool " << c.tool);
    sim::Params p;
    p.x_switch_phase = c.x, p.y_switch_phase = c.y, p.tool_switch_phase = c.tool;
    p.sensor = c.sensor;
    // Where the start-up's homings leave X and the tool: on the even
    // electrical position at or just beyond the switch.
    p.start_x = -(c.x % 2), p.start_tool = -(c.tool % 2);
    p.start_pattern_x = kPatternAt[c.x + p.start_x];
    p.start_pattern_y = kPatternAt[c.y];
    p.start_pattern_tool = kPatternAt[c.tool + p.start_tool];
    prepare(p);
    job->index[kMotorX] = static_cast<int16_t>((c.x + p.start_x) / 2);
    job->index[kMotorY] = static_cast<int16_t>(c.y);
    job->index[kMotorTool] = static_cast<int16_t>((c.tool + p.start_tool) / 2);
    job->tool_mode = kFullStep;
    const auto named = [&](int motor) {
      if (motor == kMotorX) return 2 * job->index[kMotorX];
      if (motor == kMotorY) return static_cast<int>(job->index[kMotorY]);
      return job->tool_mode == kHalfStep ? job->index[kMotorTool] : 2 * job->index[kMotorTool];
    };
    int wrong = 0;
    sim->before_write = [&](uint8_t v) {
      const int strobed = selected_motor(v);
      if (strobed < 0) return;
      for (int m = 0; m < kMotorCount; ++m) {
        if (m == strobed || named(m) == sim->machine.phase(m)) continue;
        if (wrong++ < 3) ADD_FAILURE() << "motor " << m << ": the job's index names electrical position " << named(m)
                                       << ", the rotor stands at " << sim->machine.phase(m) << " (motor " << strobed
                                       << " strobed)";
      }
    };
    EXPECT_EQ(run(job_of(holes)), LoopEnd::normal);
    sim->before_write = nullptr;
    home_as_the_end_sequence_does();
    EXPECT_EQ(wrong, 0);
    for (int m = 0; m < kMotorCount; ++m) EXPECT_EQ(named(m), sim->machine.phase(m)) << "motor " << m << " at the end";
    EXPECT_EQ(sim->machine.plunges().size(), holes.size());
    expect_no_faults();
  }
}

// Given a sensor so shallow that the retract ends above the top switch on an
// odd half step (sensor 25, surface 10, 10 + 7 half steps of descent, 30 up
// to -5), the homing makes no step: the index must stay the half-step one it
// names, or the next plunge's first full step is three half steps away.
TEST_F(ExecutionTest, RetractAboveTheTopSwitchOnAnOddHalfStepKeepsTheNextPlungeTrue) {
  sim::Params p = homed_machine();
  p.sensor = 25;
  p.surface = 10;
  prepare(p);
  job->settings.h_hod = 5;
  job->settings.h_hodlow = 7;
  EXPECT_EQ(run(job_of({{1000, 500}, {1100, 600}, {1200, 700}})), LoopEnd::normal);
  expect_plunges({{400, 200}, {440, 240}, {480, 280}});
  expect_no_faults();
  EXPECT_EQ(sim->machine.tool(), -5) << "30 half steps up from the sensor";
}

// 35000 half steps of Y do not fit a signed 16-bit count: the move is made
// in full in both the interleaved and the one-call modes.
TEST_F(ExecutionTest, StepCountsAbove32767AreMadeInFull) {
  for (uint16_t mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    prepare();
    job->settings.cycle_travel[kMotorY] = 4;  // 2 half steps per unit
    job->settings.xy_steps = mode;
    EXPECT_EQ(run(job_of({{100, 17500}})), LoopEnd::normal);
    expect_plunges({{40, 35000}});
    expect_no_faults();
    expect_at(0, 0);
  }
}

// The estimate after the last hole: nothing left to come.
TEST_F(ExecutionTest, EstimateAfterTheLastHoleIsZero) {
  EXPECT_EQ(run(job_of({{1000, 500}, {1100, 600}})), LoopEnd::normal);
  EXPECT_GT(job->tm3, 0);
  EXPECT_EQ(job->tm4, 0);
  std::string shown;
  for (int col = 71; col < 79; ++col) shown += static_cast<char>(screen().image().cells[1][col].ch);
  EXPECT_EQ(shown, " 0: 0: 0");
}

TEST_F(ExecutionTest, JobFileMissing) {
  ASSERT_TRUE(job->resume_file.open(pc().disk(), dir.file("vexul.pos"), false).ok());
  descriptors_before = open_descriptors();
  EXPECT_EQ(execution_loop(pc(), *job, dir.file("no-such.tmp").c_str()), LoopEnd::not_opened);
  EXPECT_EQ(open_descriptors(), descriptors_before) << "nothing is left open";
  EXPECT_TRUE(sim->machine.read_control() & kControlAutoFeed) << "set before the open";
  EXPECT_EQ(pc().reports().waiting(), "File:: No such file or directory\n");
  EXPECT_TRUE(sim->events.empty());
}

}  // namespace
}  // namespace vexul::test

namespace vexul::test {
namespace {

// Holes of under a second each: the whole seconds they add up to are
// multiplied by the holes to come before they are divided by the holes
// bored, so the estimate is not 0 while the seconds are fewer than the holes.
TEST_F(ExecutionTest, TheEstimateWithHolesOfUnderASecond) {
  struct Seen {
    uint16_t point;
    int32_t tm3, tm4;
  };
  std::vector<Seen> seen;
  sim->on_plunge = [&] { seen.push_back({job->point, job->tm3, job->tm4}); };
  const int n = 40;
  ASSERT_EQ(run(job_of(std::vector<Point>(n, Point{1000, 500}))), LoopEnd::normal);
  ASSERT_EQ(seen.size(), static_cast<size_t>(n));
  bool fewer_seconds_than_holes = false;
  for (const Seen& s : seen) {
    if (s.point < 2) continue;
    // At the plunge of hole p the estimate stands as hole p - 1 left it.
    const int64_t bored = s.point - 1 + 1, to_come = n - (s.point - 1);
    SCOPED_TRACE(s.point);
    EXPECT_EQ(s.tm4, s.tm3 * to_come / bored);
    if (s.tm3 < bored && s.tm3 * to_come >= bored) {  // whole seconds per hole: 0
      fewer_seconds_than_holes = true;
      EXPECT_GT(s.tm4, 0);
    }
  }
  EXPECT_TRUE(fewer_seconds_than_holes) << "the holes here take under a second each";
}

// Prompt window row `row` from column 2, as long as `want`.
std::string prompt_row(const Screen& screen, int row, size_t length) {
  std::string text;
  for (size_t i = 0; i < length; ++i) text += static_cast<char>(screen.image().cells[10 + row - 1][20 + i].ch);
  return text;
}

TEST_F(ExecutionTest, AResumeWriteThatFailsIsShownAtOnceAndTheJobGoesOn) {
  const std::string shown = "vexul.pos: hole 2 not recorded: No space left on device";
  std::vector<std::string> prompt_at_plunge;
  sim->on_plunge = [&] {
    resume_at_plunge.push_back(resume_file());
    prompt_at_plunge.push_back(prompt_row(screen(), 4, shown.size()));
  };
  FillingDisk disk(1);
  resume_disk = &disk;
  const LoopEnd end = run(job_of({{1000, 500}, {1100, 600}, {1200, 700}}));
  EXPECT_EQ(end, LoopEnd::normal);
  expect_plunges({{400, 200}, {440, 240}, {480, 280}});
  EXPECT_EQ(resume_at_plunge, (std::vector<std::string>{"1", "1", "1"}));
  EXPECT_EQ(prompt_at_plunge[0], std::string(shown.size(), ' '));
  EXPECT_EQ(prompt_at_plunge[1], shown) << "said before the plunge of the hole it failed at";
  EXPECT_TRUE(job->resume_file.write_failed());
  EXPECT_EQ(job->resume_file.failed_number(), 2);
  EXPECT_EQ(job->resume_file.failed_errno(), ENOSPC);
  EXPECT_EQ(screen().image().cells[10 + 3][21].attr, kRed << 4 | kBrightWhite);
  job->resume_file.close();  // while the disk it writes through is still here
}

}  // namespace
}  // namespace vexul::test
