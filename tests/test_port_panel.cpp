// vexul-port's panel in this process on the simulated machine and the virtual
// clock: hand steps that move the rotors by exactly the keys pressed, motors
// held at their switches, the inputs and registers as drawn, the refresh, and
// the step period from the settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fake_ppdev.h"
#include "motion/drive.h"
#include "motion/wiring.h"
#include "platform/cp866.h"
#include "platform/report.h"
#include "port/panel.h"
#include "port/session.h"
#include "run_support.h"
#include "sim/machine.h"
#include "sim_job.h"

namespace vexul::test {
namespace {

// The glyphs of a screen row from column col (from 1), trailing blanks dropped.
std::string row_text(const ScreenImage& image, int row, int col = 1, int len = kScreenCols) {
  std::string s;
  for (int c = col; c < col + len && c <= kScreenCols; ++c) s += cp866_glyph(image.cells[row - 1][c - 1].ch);
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// Rows 4-7 of the blue window: the four inputs, X home, Y home, tool top, plunge end.
bool shown_pressed(const ScreenImage& image, int input) {
  return row_text(image, 4 + input).find("НАЖАТ / PRESSED") != std::string::npos;
}

class PanelTest : public SimJobTest {
 protected:
  // The panel on a machine standing at (x, y, tool) half steps, every motor
  // holding the pattern of phase index 0: its switches trip at phase 0, and
  // the places are whole phase cycles from them.
  sim::Machine& machine_at(int32_t x, int32_t y, int32_t tool) {
    sim::Params p;
    p.x_switch_phase = p.y_switch_phase = p.tool_switch_phase = 0;
    p.start_x = x;
    p.start_y = y;
    p.start_tool = tool;
    p.start_pattern_x = p.start_pattern_y = p.start_pattern_tool = 10;
    return install_machine<sim::Machine>(p);
  }
  // Runs the panel over the keys, q last; the port's start-up first, as the
  // program runs it. The panel of the case's first run serves its later
  // ones, with the phase indices it holds.
  Panel& run(const std::vector<int>& keys, int16_t period_ms = 10) {
    if (!panel) panel = std::make_unique<Panel>(pc(), image, period_ms);
    term->keys.assign(keys.begin(), keys.end());
    term->keys.push_back('q');
    port_startup(pc().port());
    panel->run();
    return *panel;
  }
  static std::vector<int> times(int n, int key) { return std::vector<int>(n, key); }

  ScreenImage image;
  std::unique_ptr<Panel> panel;
};

struct StepCase {
  const char* what;
  std::vector<int> keys;
  int32_t x, y, tool;  // where the rotors stand after, in half steps
  long steps_x, steps_y, steps_tool;
};

// Given keys pressed for each motor, away and back, each rotor should move
// by exactly two half steps a key, the counts should stand on the screen, and
// every step should wait the period after it: nothing slips or stalls.
TEST_F(PanelTest, HandStepsMoveEachRotorByExactlyTheStepsPressed) {
  auto keys = [](std::initializer_list<std::vector<int>> parts) {
    std::vector<int> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const std::vector<StepCase> cases = {
      {"X right", times(5, kKeyRight), 10, 0, 0, 5, 0, 0},
      {"X right then left", keys({times(7, kKeyRight), times(3, kKeyLeft)}), 8, 0, 0, 4, 0, 0},
      {"Y up", times(6, kKeyUp), 0, 12, 0, 0, 6, 0},
      {"Y up then down", keys({times(4, kKeyUp), times(4, kKeyDown)}), 0, 0, 0, 0, 0, 0},
      {"tool down", times(9, kKeyPageDown), 0, 0, 18, 0, 0, 9},
      {"all three in turn", keys({times(2, kKeyRight), times(3, kKeyUp), times(4, kKeyPageDown), {kKeyPageUp}}), 4,
       6, 6, 2, 3, 3},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_platform();
    panel.reset();
    sim::Machine& m = machine_at(0, 0, 0);
    const int64_t start = clock().monotonic_ns();
    const Panel& p = run(c.keys, 7);
    EXPECT_EQ(m.x(), c.x);
    EXPECT_EQ(m.y(), c.y);
    EXPECT_EQ(m.tool(), c.tool);
    EXPECT_TRUE(m.faults().empty()) << m.faults().front().kind;
    EXPECT_EQ(p.state().steps[kMotorX], c.steps_x);
    EXPECT_EQ(p.state().steps[kMotorY], c.steps_y);
    EXPECT_EQ(p.state().steps[kMotorTool], c.steps_tool);
    for (auto [row, count] : {std::pair{12, c.steps_x}, {13, c.steps_y}, {14, c.steps_tool}}) {
      const std::string shown = row_text(image, row, 20);
      char want[24];
      std::snprintf(want, sizeof want, "%+ld", count);
      EXPECT_EQ(shown.substr(shown.rfind(' ') + 1), want) << shown;
    }
    EXPECT_EQ(clock().monotonic_ns() - start, static_cast<int64_t>(c.keys.size()) * 7'000'000)
        << "one period of 7 ms behind every step";
  }
}

// Given a motor left holding any of the four full-step patterns (as a run
// or its switch's phase leaves it), the first two presses may go anywhere
// within a step each (a pattern opposite the one held pulls both ways), and
// from the third on every press should be exactly one step in its own
// direction, with no slip.
TEST_F(PanelTest, FromTheThirdPressOnEveryPressIsOneStepWhateverPatternTheMotorHeld) {
  constexpr int kFullPatterns[4] = {10, 6, 5, 9};  // at electrical positions 0, 2, 4, 6
  for (int held = 0; held < 4; ++held) {
    for (int first : {kKeyRight, kKeyLeft}) {
      SCOPED_TRACE(std::to_string(held) + (first == kKeyRight ? " right" : " left"));
      fresh_platform();
      panel.reset();
      sim::Params p;  // the switches at their own phases
      p.start_x = 40 + 2 * held - p.x_switch_phase;  // where the pattern it holds has pulled it
      p.start_pattern_x = kFullPatterns[held];
      sim::Machine& m = install_machine<sim::Machine>(p);
      run({first, first});
      const int32_t after_two = m.x();
      EXPECT_LE(std::abs(after_two - p.start_x), 4);
      const size_t faults = m.faults().size();
      run(times(4, kKeyRight));
      EXPECT_EQ(m.x(), after_two + 8);
      run(times(3, kKeyLeft));
      EXPECT_EQ(m.x(), after_two + 2);
      EXPECT_EQ(m.faults().size(), faults);
    }
  }
}

struct HoldCase {
  const char* what;
  int away_key, home_key;
  int input;  // the row of the axis's switch
  std::string notice;
};

// Given an axis stepped onto its switch, the switch should show pressed, the
// next step towards it be refused with a notice and no write to the port,
// and a step away still go.
TEST_F(PanelTest, MotorAtItsSwitchTakesNoStepTowardsIt) {
  const std::vector<HoldCase> cases = {
      {"X", kKeyRight, kKeyLeft, 0, "X: home switch pressed, no step towards it"},
      {"Y", kKeyUp, kKeyDown, 1, "Y: home switch pressed, no step towards it"},
      {"tool", kKeyPageDown, kKeyPageUp, 2, "Tool: top switch pressed, no step up"},
  };
  for (const HoldCase& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_platform();
    panel.reset();
    sim::Machine& m = machine_at(16, 16, 16);  // every axis 8 full steps off its switch
    const auto position = [&] { return c.input == 0 ? m.x() : c.input == 1 ? m.y() : m.tool(); };
    run(times(7, c.home_key));
    EXPECT_EQ(position(), 2);
    EXPECT_FALSE(shown_pressed(image, c.input));
    run({c.home_key});
    EXPECT_EQ(position(), 0);
    EXPECT_TRUE(shown_pressed(image, c.input));
    EXPECT_EQ(row_text(image, 23, 20), "");
    const int64_t before = clock().monotonic_ns();
    run(times(3, c.home_key));
    EXPECT_EQ(position(), 0) << "held at the switch";
    EXPECT_EQ(clock().monotonic_ns(), before) << "no step, no step period";
    EXPECT_EQ(row_text(image, 23, 20), " " + c.notice);
    EXPECT_TRUE(m.faults().empty());
    run({c.away_key});
    EXPECT_EQ(position(), 2);
    EXPECT_FALSE(shown_pressed(image, c.input));
    EXPECT_EQ(row_text(image, 23, 20), "") << "the notice goes with the next step";
  }
}

// Given the tool stepped down to the sensor's depth, the plunge-end sensor
// should show pressed there and not a step before.
TEST_F(PanelTest, SensorShowsWhenTheToolReachesItsDepth) {
  sim::Machine& m = machine_at(0, 0, 0);
  const int presses = m.params().sensor / 2;
  run(times(presses - 1, kKeyPageDown));
  EXPECT_FALSE(shown_pressed(image, 3));
  EXPECT_FALSE(shown_pressed(image, 2)) << "the tool is below its top switch";
  run({kKeyPageDown});
  EXPECT_EQ(m.tool(), m.params().sensor);
  EXPECT_TRUE(shown_pressed(image, 3));
}

// Given the keys that end the panel (q on either layout, ESC) and some that
// do not, only the first should end it, with no step made either way.
TEST_F(PanelTest, QAndEscEndThePanelAndNothingElseDoes) {
  sim::Machine& m = machine_at(0, 0, 0);
  Panel p(pc(), image, 10);
  for (int key : std::initializer_list<int>{'q', 'Q', kEsc, 0xA9, 0x89}) EXPECT_FALSE(p.take_key(key)) << key;
  for (int key : std::initializer_list<int>{'x', 'p', ' ', '\r', 0x1B5, kKeyLeft}) EXPECT_TRUE(p.take_key(key)) << key;
  EXPECT_EQ(m.x() + m.y() + m.tool(), 0);
}

struct DrawCase {
  uint8_t status;
  bool x, y, top, sensor;  // shown pressed
};

// Given each input's line at its pressed level alone (the switches at 0,
// the sensor at 1), only that input should show pressed, whatever bits 0-3
// hold; the raw byte and its bits stand beside them.
TEST(PanelDrawing, EachInputShowsPressedAtItsOwnLevel) {
  const std::vector<DrawCase> cases = {
      {0xD0, false, false, false, false}, {0x90, true, false, false, false}, {0x5F, false, true, false, false},
      {0xC0, false, false, true, false},  {0xF3, false, false, false, true}, {0x20, true, true, true, true},
      {0x0F, true, true, true, false},
  };
  for (const DrawCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.status));
    PanelState s;
    s.status = c.status;
    ScreenImage image;
    draw_panel(s, image);
    EXPECT_EQ(shown_pressed(image, 0), c.x);
    EXPECT_EQ(shown_pressed(image, 1), c.y);
    EXPECT_EQ(shown_pressed(image, 2), c.top);
    EXPECT_EQ(shown_pressed(image, 3), c.sensor);
    char hex[8];
    std::snprintf(hex, sizeof hex, " 0x%02X", c.status);
    EXPECT_EQ(row_text(image, 2, 1, 19), hex);
    std::string bits;
    for (int b = 7; b >= 0; --b) bits += (c.status >> b & 1) ? '1' : '0';
    EXPECT_EQ(row_text(image, 4, 1, 19), "     " + bits);
  }
}

// Given control register values, each switched line should show its own bit.
TEST(PanelDrawing, ControlLinesShowTheirBits) {
  for (uint8_t control : {0x00, 0x02, 0x04, 0x08, 0x0E, 0xF1}) {
    SCOPED_TRACE(static_cast<int>(control));
    PanelState s;
    s.control = control;
    ScreenImage image;
    draw_panel(s, image);
    EXPECT_EQ(row_text(image, 11, 1, 19), std::string(" 1 AutoFeed 14: ") + ((control & 2) ? "1" : "0"));
    EXPECT_EQ(row_text(image, 12, 1, 19), std::string(" 2 Init     16: ") + ((control & 4) ? "1" : "0"));
    EXPECT_EQ(row_text(image, 13, 1, 19), std::string(" 3 SelectIn 17: ") + ((control & 8) ? "1" : "0"));
  }
}

// The screen in the house's windows: white on green, blue and red.
TEST(PanelDrawing, WindowsInTheHouseColours) {
  PanelState s;
  ScreenImage image;
  draw_panel(s, image);
  for (int r = 1; r <= kScreenRows; ++r)
    for (int c = 1; c <= kScreenCols; ++c) {
      const int bg = c <= 19 ? 2 : r <= 10 ? 1 : 4;
      ASSERT_EQ(image.cells[r - 1][c - 1].attr, bg << 4 | 15) << "row " << r << " col " << c;
    }
}

// A terminal that has no key for a number of waits before each key, and
// records the longest wait asked for.
class SlowKeys : public ScriptedTerminal {
 public:
  bool wait_key(int timeout_ms) override {
    longest_wait = std::max(longest_wait, timeout_ms);
    if (idle_waits > 0) {
      --idle_waits;
      if (on_idle) on_idle();
      return false;
    }
    return true;
  }
  int idle_waits = 0;
  int longest_wait = 0;
  std::function<void()> on_idle;
};

// Given a switch pressed by hand while no key comes, the panel should show it
// at the next refresh, and never wait more than a twentieth of a second
// between two.
TEST_F(SimJobTest, PanelShowsASwitchPressedByHandWithoutAKey) {
  auto slow = std::make_unique<SlowKeys>();
  SlowKeys& keys = *slow;
  use_terminal(std::move(slow));
  RecordingPort& port = install_machine<RecordingPort>();
  port.status = 0xD0;  // everything free
  ScreenImage image;
  Panel panel(pc(), image, 10);
  keys.idle_waits = 3;
  std::vector<bool> shown;
  keys.on_idle = [&] {
    shown.push_back(shown_pressed(image, 0));
    port.status = 0x90;  // X home pressed by hand
  };
  keys.keys = {'q'};
  panel.run();
  EXPECT_EQ(shown, (std::vector<bool>{false, true, true}));
  EXPECT_TRUE(shown_pressed(image, 0));
  EXPECT_GT(keys.longest_wait, 0);
  EXPECT_LE(keys.longest_wait, 50);
  EXPECT_TRUE(port.data().empty()) << "no key, no step";
}

struct WayOut {
  const char* what;
  std::vector<int> keys;  // then the input ends
  int signal;             // raised before the run, 0: none
  int status;
  int32_t x;  // where X stands after, in half steps
};

// Given each way out of the panel, the status should say which it was, the
// terminal be put back once, and the control lines be left as the
// controller's end leaves them (0x0C at the start: Select In and Initialize
// set by the start-up, then Select In cleared and Initialize pulsed).
TEST_F(PanelTest, EveryWayOutPutsTheTerminalBackAndReleasesTheLines) {
  const std::vector<WayOut> cases = {
      {"q", {kKeyRight, 'q'}, 0, 0, 2},
      {"ESC", {kKeyRight, kKeyRight, kEsc}, 0, 0, 4},
      {"Ctrl-C", {kKeyRight, kKeyRight}, SIGINT, 130, 0},
      {"input that ends", {kKeyRight}, 0, 1, 2},
  };
  for (const WayOut& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_platform();
    sim::Machine& m = machine_at(0, 0, 0);
    term->keys.assign(c.keys.begin(), c.keys.end());
    request_stop(c.signal);
    EXPECT_EQ(run_panel(pc(), image, 10), c.status);
    request_stop(0);
    EXPECT_EQ(term->restores, 1);
    EXPECT_EQ(m.x(), c.x);
    EXPECT_EQ(m.read_control(), 0x04);
    EXPECT_EQ(pc().reports().waiting(), "");
  }
}

// Given a real port that fails at the first step, the panel should end with
// status 1 and the report naming the device, the access and the reason, and
// write nothing more: the lines stay as the start-up set them.
TEST(PanelPort, PortThatFailsEndsThePanelWithNothingMoreWritten) {
  std::vector<Call> log;
  PcParts parts;
  parts.clock = make_virtual_clock(1700000000);
  sim::Machine m(*parts.clock);
  auto backend = fake_backend(m, log, "PPWDATA", 2, ENODEV);  // the start-up's data write, then the step's first
  ASSERT_TRUE(backend->start().ok());
  PpdevPort& ppdev = *backend;
  parts.port = std::move(backend);
  auto scripted = std::make_unique<ScriptedTerminal>();
  ScriptedTerminal& term = *scripted;
  term.keys = {kKeyRight, kKeyRight, 'q'};
  parts.terminal = std::move(scripted);
  auto pc = std::make_unique<Pc>(std::move(parts));
  request_stop(0);
  ScreenImage image;
  EXPECT_EQ(run_panel(*pc, image, 10), 1);
  EXPECT_EQ(log.back().name, "PPWDATA") << "no call after the failure";
  EXPECT_EQ(term.restores, 1);
  EXPECT_EQ(m.x(), 0);
  EXPECT_EQ(m.read_control(), 0x0C);
  EXPECT_EQ(pc->reports().waiting(),
            "vexul-port: /dev/parport0: cannot write the data register of the parallel port: No such device\n");
  EXPECT_THROW(ppdev.read_status(), PortFailed);
  const size_t calls = log.size();
  pc.reset();  // the backend goes before the machine and the log it uses
  EXPECT_EQ(names({log.begin() + calls, log.end()}), (std::vector<std::string>{"PPRELEASE", "close"}));
}

struct RefusalCase {
  const char* what;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  const char* config;  // nullptr: no vexul.cfg
  std::string err;     // standard error begins with it
};

// Given what the program cannot work with, it should say what and end with
// status 1 before it takes the terminal or the port, and write nothing.
TEST(PanelProgram, RefusesWhatItCannotWorkWith) {
  const std::vector<RefusalCase> cases = {
      {"an argument", {"board.drl"}, {}, nullptr, "Usage: vexul-port\n"},
      {"a device that is not there", {}, {{"VEXUL_PORT", "/dev/vexul-no-such-port"}}, nullptr,
       "vexul-port: /dev/vexul-no-such-port: cannot open the parallel port: No such file or directory\n"},
      {"a setting that cannot work", {}, {}, "1 20 20 0.004 0.004 80 0 30 4 6 10 4 4\n",
       "vexul-port: vexul.cfg: setting speedd"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    if (c.config != nullptr) dir.write("vexul.cfg", c.config);
    RunOptions o;
    o.program = std::string(VEXUL_BUILD_DIR) + "/vexul-port";
    o.args = c.args;
    o.env = c.env;
    const RunResult r = run_vexul(dir, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
    EXPECT_EQ(r.out, "");
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      if (e.path().filename().string()[0] != '.') names.push_back(e.path().filename());
    EXPECT_EQ(names, c.config ? std::vector<std::string>{"vexul.cfg"} : std::vector<std::string>{});
  }
}

struct PeriodCase {
  const char* what;
  const char* config;  // nullptr: no vexul.cfg
  bool ok;
  int16_t period_ms;
  std::string report;
};

// Given the settings file or its absence, the hand step should take the
// slowest start period of the settings or 10 ms; a file that is there but
// cannot serve is refused with vexul's own report.
TEST(HandStepPeriod, FromTheSettingsOrTenMilliseconds) {
  const std::vector<PeriodCase> cases = {
      {"no file", nullptr, true, 10, ""},
      {"the probe slowest", "1 20 20 0.004 0.004 80 4 30 4 6 10 4 4\n", true, 6, ""},
      {"the first descent slowest", "1 20 20 0.004 0.004 80 12 30 3 7 10 4 4\n", true, 12, ""},
      {"the second descent slowest", "1 20 20 0.004 0.004 80 2 30 25 7 10 4 4\n", true, 25, ""},
      {"all at the least", "1 20 20 0.004 0.004 80 1 30 1 2 10 4 4\n", true, 2, ""},
      {"a setting that cannot work", "1 20 20 0.004 0.004 80 0 30 4 6 10 4 4\n", false, 0, "speedd"},
  };
  Disk disk;
  for (const PeriodCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    if (c.config != nullptr) dir.write("vexul.cfg", c.config);
    int16_t period = -1;
    const Outcome o = hand_step_period(disk, dir.file("vexul.cfg").c_str(), period);
    EXPECT_EQ(o.ok(), c.ok) << o.report();
    if (c.ok) EXPECT_EQ(period, c.period_ms);
    else EXPECT_NE(o.report().find(c.report), std::string::npos) << o.report();
  }
  ScratchDir dir;
  int16_t period = -1;
  const Outcome o = hand_step_period(disk, dir.path().c_str(), period);  // a folder is no settings file
  EXPECT_FALSE(o.ok());
  EXPECT_EQ(o.report().rfind("File CFG", 0), 0u) << o.report();
}

}  // namespace
}  // namespace vexul::test
