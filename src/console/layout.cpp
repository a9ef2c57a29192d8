// The three windows of the operator's screen, their set-up and the echo of
// input lines in the left column.
#include "console/layout.h"

#include "console/screen.h"

namespace vexul {

namespace {

// Every switch to a window sets that window's colours: the console has one
// pair of current colours for all output.
void open_window(int left, int top, int right, int bottom, int background) {
  window(left, top, right, bottom);
  textcolor(kBrightWhite);
  textbackground(background);
}

}  // namespace

void status_window() { open_window(20, 1, 80, 10, kBlue); }
void prompt_window() { open_window(20, 11, 80, 25, kRed); }
void echo_window() { open_window(1, 1, 19, 25, kGreen); }

void screen_setup() {
  _setcursortype(0);
  window(1, 1, kScreenCols, kScreenRows);
  textcolor(kBrightWhite);
  textbackground(kBlack);
  clrscr();
  prompt_window();
  clrscr();
  echo_window();
  clrscr();
  status_window();
  clrscr();
  present(true);  // the windows stand before the hole file is read
}

void echo_line(const char* text) {
  echo_window();
  const uint16_t yw = next_echo_row();
  // Rows 26 to 255 of a cycle lie outside the window: gotoxy ignores them and
  // the line goes over row 1 from column 1.
  gotoxy(2, yw % 256);
  cprintf("%s", text);
  status_window();
}

}  // namespace vexul
