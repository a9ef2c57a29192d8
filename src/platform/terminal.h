// The operator's terminal: shows the 80 x 25 screen and gives keys.
// Backends: a real terminal, a script on standard input, a test.
#pragma once
#include <cstdint>
#include <memory>

namespace vexul {

struct Cell {
  uint8_t ch = ' ';    // code page 866 character
  uint8_t attr = 0x07; // PC attribute: background << 4 | text colour
  bool operator==(const Cell& o) const { return ch == o.ch && attr == o.attr; }
  bool operator!=(const Cell& o) const { return !(*this == o); }
};

// The ESC key, as getch returns it.
constexpr int kEsc = 27;

// The cursor keys and Page Up/Down, for a terminal asked to report them, as
// the PC's keyboard names them: its scan code above the 256 character codes.
constexpr int kKeyUp = 0x148, kKeyPageUp = 0x149, kKeyLeft = 0x14B, kKeyRight = 0x14D, kKeyDown = 0x150,
              kKeyPageDown = 0x151;

// Which keys a terminal reports: the letters alone (function and cursor keys
// are dropped whole), or the cursor keys and Page Up/Down as well.
enum class KeySet { letters, with_cursor_keys };

constexpr int kScreenCols = 80;
constexpr int kScreenRows = 25;

struct ScreenImage {
  Cell cells[kScreenRows][kScreenCols];
};

class Terminal {
 public:
  virtual ~Terminal() = default;
  // At the start-up: clear the whole terminal in its own colours, cursor at
  // the top.
  virtual void clear_terminal() = 0;
  // Shows the screen image; draws only the cells that changed since the last
  // call. The console decides when to call it.
  virtual void draw(const ScreenImage& image) = 0;
  // Is a key waiting? Never blocks.
  virtual bool kbhit() = 0;
  // Waits up to timeout_ms for a key; true when getch answers at once (a key
  // waits, or input has ended and getch throws InputEnded). Throws Stop on a
  // signal. A terminal that cannot wait says true: its getch does the waiting.
  virtual bool wait_key(int /*timeout_ms*/) { return true; }
  // Waits for one key and returns its code (code page 866 for letters).
  // Throws InputEnded when input has ended, Stop on a signal.
  virtual int getch() = 0;
  // Puts the terminal back as it was found: line mode, echo, cursor shown,
  // colours reset, the cursor below the windows. Safe to call twice.
  virtual void restore() = 0;

  // What a terminal can show beside the cells of the screen; one that cannot
  // show them ignores them. Both take effect with the next draw.
  // Where the console's cursor stands (screen column and row from 1) and
  // whether it is shown.
  virtual void set_cursor(int /*col*/, int /*row*/, bool /*visible*/) {}
  // Sounds the bell.
  virtual void ring_bell() {}
};

}  // namespace vexul
