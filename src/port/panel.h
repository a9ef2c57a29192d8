// The commissioning panel of vexul-port: the machine's four inputs and the
// port's registers shown live, each motor stepped by hand one full step a key.
#pragma once
#include <cstdint>
#include <string>

#include "motion/drive.h"
#include "motion/settings.h"
#include "pc/pc.h"
#include "platform/outcome.h"
#include "platform/terminal.h"

namespace vexul {

// The hand step period without a vexul.cfg, in milliseconds.
constexpr int16_t kDefaultHandPeriodMs = 10;
// The panel reads the registers again at least this often, in milliseconds.
constexpr int kRefreshMs = 40;

// The slowest start period of the settings, in milliseconds: a motor follows
// it from standstill, whichever of the machine's moves it was set for.
int16_t slowest_start_period(const MotionSettings& ms);

// The hand step period from the settings file at path: kDefaultHandPeriodMs
// when there is no such file; a file that cannot be read or holds a setting
// that cannot work is refused with the report of vexul's own reading.
Outcome hand_step_period(Disk& disk, const char* path, int16_t& period_ms);

// What the panel shows: the registers as last read, the steps made by hand,
// and the last notice (a motor held at its switch), in UTF-8.
struct PanelState {
  uint8_t status = 0;
  uint8_t control = 0;
  long steps[kMotorCount] = {0, 0, 0};  // by motor: full steps since the start, + away from home
  int16_t period_ms = kDefaultHandPeriodMs;
  std::string notice_ru, notice_en;
  std::string machine_mark;  // the PC's: "SIMULATED", or nothing for a real port
};

// Draws the whole screen of the state.
void draw_panel(const PanelState& state, ScreenImage& image);

// The panel's run over the PC's port and clock, drawing on its terminal
// into image (which must outlive the terminal's restore: the terminal draws
// it once more then). The caller runs the port's start-up before and its
// closing lines after.
class Panel {
 public:
  Panel(Pc& pc, ScreenImage& image, int16_t period_ms);
  // Refreshes the screen at least every kRefreshMs and takes keys until q
  // or ESC. Stop, InputEnded and PortFailed pass through.
  void run();
  // Reads the registers and draws them.
  void refresh();
  // One key: a step, a motor held at its switch, or nothing. False for q and
  // ESC.
  bool take_key(int key);
  const PanelState& state() const { return state_; }

 private:
  Terminal& terminal_;
  Motors motors_;
  ScreenImage& image_;
  PanelState state_;
  MotionSettings motion_;  // one delay unit a millisecond, no ramp
  int16_t index_[kMotorCount] = {0, 0, 0};  // by motor: the full-step index each motor was given last
};

}  // namespace vexul
