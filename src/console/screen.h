// The 80 x 25 text screen and its console operations: one active window, one
// pair of current colours, a cursor. Output bytes are code page 866.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/terminal.h"

namespace vexul {

// Palette numbers of the PC text screen that the program uses.
constexpr int kBlack = 0, kBlue = 1, kGreen = 2, kRed = 4, kBrightWhite = 15;

// The text screen of the PC: a model of its cells that the console
// operations write, sent to the terminal by present(). The clock display's
// last text is kept with it.
class Screen {
 public:
  explicit Screen(Terminal& terminal) : terminal_(terminal) {}

  // Makes the rectangle (screen coordinates from 1) the active window, cursor
  // at its top-left corner.
  void window(int left, int top, int right, int bottom);
  void textcolor(int colour);
  void textbackground(int colour);
  // Fills the active window with blanks in the current colours; cursor home.
  void clrscr();
  // Column and row inside the active window, from 1; outside it is ignored.
  void gotoxy(int col, int row);
  // Formats like printf and writes at the cursor inside the active window:
  // CR, LF, backspace and bell act, the right edge wraps, the bottom row
  // scrolls the active window alone. Returns the number of bytes written.
  int cprintf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // 0 hides the cursor; anything else shows it.
  void _setcursortype(int type);
  // Blanks the active window's row from the cursor to its right edge, in the
  // current colours; the cursor stays.
  void clreol();
  // Writes a NUL-terminated text as cprintf does, without formatting it.
  int cputs(const char* text);
  // When the cells from the cursor on already hold text in the current
  // colours and the text ends before the window's right edge, moves the
  // cursor behind it and returns true; otherwise changes nothing and returns
  // false. The clock uses it to leave a time that stands already.
  bool skip_shown(const char* text);
  // Bells written since the screen was made or reset.
  unsigned bells_rung() const { return s_.bells; }

  // Keys through the terminal: is one waiting, and read one without echo.
  // getch draws the screen first, so the operator sees what is asked.
  int kbhit();
  int getch();

  // The screen as it stands, for the terminal and for tests.
  const ScreenImage& image() const { return s_.image; }
  int cursor_col() const { return s_.col; }  // inside the active window, from 1
  int cursor_row() const { return s_.row; }
  bool cursor_visible() const { return s_.cursor_shown; }

  // Sends the screen to the terminal when it changed, at most a few dozen
  // times a second of real time; with force, at once.
  void present(bool force = false);

  // The echo window's row counter yw: raised before every echo and
  // returned, it wraps at 65536; only reset sets it back to 0.
  uint16_t next_echo_row() { return ++s_.yw; }
  uint16_t echo_counter() const { return s_.yw; }

  // The last calendar reading the clock display turned into text, and the
  // text: a reading of the same second is not converted again.
  struct ShownTime {
    bool valid = false;
    int32_t reading = 0;
    char text[16] = {};
  };
  ShownTime& shown_time() { return shown_time_; }

  // A text that stands at a place of the screen (screen column and row from
  // 1) from now on, over whatever the windows write there, in colour on the
  // background of the cells it covers: what the machine is, kept in the
  // operator's eye. Empty text pins nothing.
  void pin(int col, int row, const std::string& text, int colour);

  // Back to the state of a program start: blank screen in light grey on
  // black, the whole screen as window, cursor shown, nothing pinned.
  void reset();

 private:
  using Steady = std::chrono::steady_clock;
  struct State {
    ScreenImage image;
    int left = 1, top = 1, right = kScreenCols, bottom = kScreenRows;  // screen coordinates
    int col = 1, row = 1;  // cursor inside the window
    uint8_t attr = 0x07;   // background << 4 | text colour
    bool cursor_shown = true;
    bool dirty = false;  // the model changed since the last draw
    unsigned bells = 0, bells_sent = 0;
    Steady::time_point last_draw{};
    uint16_t yw = 0;  // the echo window's row counter: raised before every echo, never reset in a run
    struct Pinned {
      int col = 0, row = 0, colour = 0;
      std::string text;  // empty: none
    } pinned;
  };

  int width() const { return s_.right - s_.left + 1; }
  int height() const { return s_.bottom - s_.top + 1; }
  Cell& cell_at_cursor() { return s_.image.cells[s_.top + s_.row - 2][s_.left + s_.col - 2]; }
  void blank_rows(int first, int last);
  void scroll_window();
  void line_feed();
  void put_byte(uint8_t b);
  int put_text(const char* text, int n);
  void tell_extras();
  void stamp_pinned();

  Terminal& terminal_;
  State s_;
  ShownTime shown_time_;
};

}  // namespace vexul
