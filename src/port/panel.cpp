// The commissioning panel: the inputs and registers drawn in the house's
// windows, and the hand steps, each refused towards a switch that is pressed.
#include "port/panel.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "console/screen.h"
#include "job/config.h"
#include "motion/drive.h"
#include "motion/wiring.h"
#include "platform/cp866.h"

namespace vexul {
namespace {

// The house's windows: echo (green), status (blue) and prompt (red), white text.
constexpr uint8_t kGreenWindow = kGreen << 4 | kBrightWhite;
constexpr uint8_t kBlueWindow = kBlue << 4 | kBrightWhite;
constexpr uint8_t kMarkOnBlue = kBlue << 4 | 14;  // yellow
constexpr uint8_t kRedWindow = kRed << 4 | kBrightWhite;
constexpr int kLeftCols = 19;   // the green column
constexpr int kBlueRows = 10;   // the blue window's rows; the red one below

// The four inputs on the status register, with the level they read when
// pressed (the switches pull their line to 0 at home, the sensor to 1).
//   input           bit  line (pin)       pressed reads
//   X home           6   Acknowledge (10)  0
//   Y home           7   Busy (11)         0
//   tool top         4   Select (13)       0
//   plunge end       5   Paper End (12)    1
struct Input {
  uint8_t mask;
  bool pressed_reads_set;
  int bit;
  const char* name;  // UTF-8, Russian / English
  const char* line;  // standard line name and connector pin
};
constexpr Input kInputs[] = {
    {kStatusXHome, false, 6, " Концевик X / X home", "Ack 10"},
    {kStatusYHome, false, 7, " Концевик Y / Y home", "Busy 11"},
    {kStatusToolTop, false, 4, " Концевик верха / tool top", "Select 13"},
    {kStatusPlungeEnd, true, 5, " Датчик глубины / plunge end", "Paper End 12"},
};

bool pressed(const Input& in, uint8_t status) { return ((status & in.mask) != 0) == in.pressed_reads_set; }

// The control lines the program switches: bit, standard name, pin.
struct ControlLine {
  uint8_t mask;
  int bit;
  const char* name;
  int pin;
};
constexpr ControlLine kControlLines[] = {
    {kControlAutoFeed, 1, "AutoFeed", 14},
    {kControlInit, 2, "Init", 16},
    {kControlSelectIn, 3, "SelectIn", 17},
};

// The motors stepped by hand: the key away from home (X to larger
// coordinates, Y likewise, the tool down) and the key towards it, and the
// input that is the motor's home switch (kInputs).
struct HandAxis {
  Motor motor;
  int away_key, home_key;
  int home_input;
  const char* name;     // UTF-8
  const char* keys;     // code page 866: the PC's arrow glyphs
  const char* held_ru;  // the notice when the switch holds the motor, UTF-8
  const char* held_en;
};
constexpr HandAxis kAxes[] = {
    {kMotorX, kKeyRight, kKeyLeft, 0, " X", "\x1b \x1a", " X: концевик нажат, шаг к нему не делается",
     " X: home switch pressed, no step towards it"},
    {kMotorY, kKeyUp, kKeyDown, 1, " Y", "\x18 \x19", " Y: концевик нажат, шаг к нему не делается",
     " Y: home switch pressed, no step towards it"},
    {kMotorTool, kKeyPageDown, kKeyPageUp, 2, " Инструмент / tool", "PgUp PgDn",
     " Инструмент: концевик верха нажат, шаг вверх не делается", " Tool: top switch pressed, no step up"},
};

// Writes code page 866 text at screen row and column (from 1) in attr,
// cut at the right edge of the screen.
void put_cp866(ScreenImage& image, int row, int col, const std::string& text, uint8_t attr) {
  for (size_t i = 0; i < text.size() && col + static_cast<int>(i) <= kScreenCols; ++i)
    image.cells[row - 1][col - 1 + static_cast<int>(i)] = Cell{static_cast<uint8_t>(text[i]), attr};
}

void put(ScreenImage& image, int row, int col, const std::string& utf8, uint8_t attr) {
  put_cp866(image, row, col, to_cp866(utf8), attr);
}

// Pads or cuts code page 866 text to width.
std::string field(const std::string& utf8, size_t width) {
  std::string s = to_cp866(utf8);
  s.resize(width, ' ');
  return s;
}

std::string bits(uint8_t value) {
  std::string s;
  for (int b = 7; b >= 0; --b) s += (value >> b & 1) ? '1' : '0';
  return s;
}

std::string hex(uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, " 0x%02X", value);
  return text;
}

void fill(ScreenImage& image) {
  for (int r = 1; r <= kScreenRows; ++r)
    for (int c = 1; c <= kScreenCols; ++c)
      image.cells[r - 1][c - 1] = Cell{' ', c <= kLeftCols ? kGreenWindow : r <= kBlueRows ? kBlueWindow : kRedWindow};
}

// The green column: both registers as bytes and bits, the control lines one
// a row (bit, name, pin: level).
void draw_registers(const PanelState& s, ScreenImage& image) {
  put(image, 1, 1, " Статус / status", kGreenWindow);
  put(image, 2, 1, hex(s.status), kGreenWindow);
  put(image, 3, 1, " бит 76543210", kGreenWindow);
  put(image, 4, 1, "     " + bits(s.status), kGreenWindow);
  put(image, 6, 1, " Управл. / control", kGreenWindow);
  put(image, 7, 1, hex(s.control), kGreenWindow);
  put(image, 8, 1, " бит 76543210", kGreenWindow);
  put(image, 9, 1, "     " + bits(s.control), kGreenWindow);
  int row = 11;
  for (const ControlLine& line : kControlLines) {
    char text[40];
    std::snprintf(text, sizeof text, " %d %-8s %2d: %d", line.bit, line.name, line.pin, (s.control & line.mask) ? 1 : 0);
    put(image, row++, 1, text, kGreenWindow);
  }
}

constexpr int kWindowCol = kLeftCols + 1;

void draw_inputs(const PanelState& s, ScreenImage& image) {
  put(image, 1, kWindowCol, " vexul-port: проверка станка / machine check", kBlueWindow);
  put_cp866(image, 3, kWindowCol, field(" Вход / input", 29) + field("бит", 4) + field("линия пин", 13) +
                                      to_cp866("сейчас / now"), kBlueWindow);
  int row = 4;
  for (const Input& in : kInputs) {
    const std::string state = pressed(in, s.status) ? "НАЖАТ / PRESSED" : "свободен / free";
    put_cp866(image, row++, kWindowCol,
              field(in.name, 29) + field(" " + std::to_string(in.bit), 4) + field(in.line, 13) + to_cp866(state),
              kBlueWindow);
  }
  put(image, 9, kWindowCol, " Нажмите каждый концевик рукой: его строка покажет НАЖАТ", kBlueWindow);
  put(image, 10, kWindowCol, " Press each switch by hand: its row should show PRESSED", kBlueWindow);
}

void draw_motors(const PanelState& s, ScreenImage& image) {
  put_cp866(image, 11, kWindowCol, field(" Двигатель / motor", 23) + field("клавиши / keys", 18) +
                                       to_cp866("шаги / steps"), kRedWindow);
  int row = 12;
  for (const HandAxis& axis : kAxes) {
    char count[24];
    std::snprintf(count, sizeof count, "%+ld", s.steps[axis.motor]);
    std::string keys = axis.keys;
    keys.resize(18, ' ');
    put_cp866(image, row++, kWindowCol, field(axis.name, 23) + keys + count, kRedWindow);
  }
  put(image, 16, kWindowCol, " + от концевика: X вправо, Y вверх, инструмент вниз", kRedWindow);
  put(image, 17, kWindowCol, " + away from the switch: X right, Y up, tool down", kRedWindow);
  char period[128];
  std::snprintf(period, sizeof period, " Полный шаг на клавишу, %d мс / one full step a key, %d ms", s.period_ms,
                s.period_ms);
  put(image, 18, kWindowCol, period, kRedWindow);
  put(image, 20, kWindowCol, " q, ESC - выход / quit", kRedWindow);
  put(image, 22, kWindowCol, s.notice_ru, kRedWindow);
  put(image, 23, kWindowCol, s.notice_en, kRedWindow);
}

bool is_quit(int key) {
  constexpr int kCyrillicShortI = 0xA9, kCyrillicCapitalShortI = 0x89;  // q on a Russian layout
  return key == 'q' || key == 'Q' || key == kEsc || key == kCyrillicShortI || key == kCyrillicCapitalShortI;
}

}  // namespace

int16_t slowest_start_period(const MotionSettings& ms) {
  return static_cast<int16_t>(std::max<int>({speedx, speedy, ms.speedd, ms.speedd2, ms.speedd3}));
}

Outcome hand_step_period(Disk& disk, const char* path, int16_t& period_ms) {
  JobSettings js;
  MotionSettings ms;
  Outcome read = read_config(disk, path, js, ms);
  if (!read.ok() && read.errnum() == ENOENT) {
    period_ms = kDefaultHandPeriodMs;
    return Outcome();
  }
  if (!read.ok()) return read;
  Outcome usable = check_config(js, ms);
  if (!usable.ok()) return usable;
  period_ms = slowest_start_period(ms);
  return Outcome();
}

void draw_panel(const PanelState& state, ScreenImage& image) {
  fill(image);
  draw_registers(state, image);
  draw_inputs(state, image);
  draw_motors(state, image);
  // At the right of the title row, clear of the title.
  put(image, 1, 71, state.machine_mark, kMarkOnBlue);
}

Panel::Panel(Pc& pc, ScreenImage& image, int16_t period_ms)
    : terminal_(pc.terminal()), motors_(pc.motors()), image_(image) {
  state_.period_ms = period_ms;
  state_.machine_mark = pc.machine_mark();
  motion_.cycle3 = 1;
  motion_.A = motion_.AD1 = motion_.AD2 = 1;
}

void Panel::refresh() {
  state_.status = read_status(motors_.port);
  state_.control = read_control(motors_.port);
  draw_panel(state_, image_);
  terminal_.set_cursor(1, 1, false);
  terminal_.draw(image_);
}

bool Panel::take_key(int key) {
  if (is_quit(key)) return false;
  for (const HandAxis& axis : kAxes) {
    if (key != axis.away_key && key != axis.home_key) continue;
    const bool towards_home = key == axis.home_key;
    int16_t& index = index_[axis.motor];
    const MotorMove step{axis.motor, towards_home ? kTowardsHome : kAway, 1, state_.period_ms, kFullStep,
                         motion_.AD1};
    if (towards_home) {
      // Tested where the step goes out: the switch may have been pressed by
      // hand since the last refresh.
      const Input& home = kInputs[axis.home_input];
      const StatusTest closed{home.mask, static_cast<uint8_t>(home.pressed_reads_set ? home.mask : 0)};
      const Until moved = rotate_until(motors_, motion_, step, index, closed, 1);
      index = moved.index;
      if (moved.made == 0) {
        state_.notice_ru = axis.held_ru;
        state_.notice_en = axis.held_en;
        terminal_.ring_bell();
        return true;
      }
    } else {
      index = rotate(motors_, motion_, step, index);
    }
    state_.notice_ru.clear();
    state_.notice_en.clear();
    state_.steps[axis.motor] += towards_home ? -1 : 1;
  }
  return true;
}

void Panel::run() {
  for (;;) {
    refresh();
    if (terminal_.wait_key(kRefreshMs) && !take_key(terminal_.getch())) return;
  }
}

}  // namespace vexul
