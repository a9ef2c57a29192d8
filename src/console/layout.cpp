// The three windows of the operator's screen, their set-up and the echo of
// input lines in the left column.
#include "console/layout.h"

#include "console/screen.h"

namespace vexul {

namespace {

// Every switch to a window sets that window's colours: the console has one
// pair of current colours for all output.
void open_window(Screen& screen, int left, int top, int right, int bottom, int background) {
  screen.window(left, top, right, bottom);
  screen.textcolor(kBrightWhite);
  screen.textbackground(background);
}

}  // namespace

void status_window(Screen& screen) { open_window(screen, 20, 1, 80, 10, kBlue); }
void prompt_window(Screen& screen) { open_window(screen, 20, 11, 80, 25, kRed); }
void echo_window(Screen& screen) { open_window(screen, 1, 1, 19, 25, kGreen); }

void screen_setup(Screen& screen) {
  screen._setcursortype(0);
  screen.window(1, 1, kScreenCols, kScreenRows);
  screen.textcolor(kBrightWhite);
  screen.textbackground(kBlack);
  screen.clrscr();
  prompt_window(screen);
  screen.clrscr();
  echo_window(screen);
  screen.clrscr();
  status_window(screen);
  screen.clrscr();
  screen.present(true);  // the windows stand before the hole file is read
}

void show_machine_mark(Screen& screen, const std::string& mark) {
  constexpr int kMarkCol = 72, kMarkRow = 3;  // screen columns 72 to 80, below the clock's
  constexpr int kYellow = 14;
  screen.pin(kMarkCol, kMarkRow, mark, kYellow);
}

void echo_line(Screen& screen, const char* text) {
  echo_window(screen);
  const uint16_t yw = screen.next_echo_row();
  // Rows 26 to 255 of a cycle lie outside the window: gotoxy ignores them and
  // the line goes over row 1 from column 1.
  screen.gotoxy(2, yw % 256);
  screen.cprintf("%s", text);
  status_window(screen);
}

}  // namespace vexul
