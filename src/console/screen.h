// The 80 x 25 text screen and its console operations: one active window, one
// pair of current colours, a cursor. Output bytes are code page 866.
#pragma once
#include <cstdint>

#include "platform/terminal.h"

namespace vexul {

// Palette numbers of the PC text screen that the program uses.
constexpr int kBlack = 0, kBlue = 1, kGreen = 2, kRed = 4, kBrightWhite = 15;

// Makes the rectangle (screen coordinates from 1) the active window, cursor at
// its top-left corner.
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
int cprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// 0 hides the cursor; anything else shows it.
void _setcursortype(int type);

// Blanks the active window's row from the cursor to its right edge, in the
// current colours; the cursor stays.
void clreol();

// Writes a NUL-terminated text as cprintf does, without formatting it.
int cputs(const char* text);
// When the cells from the cursor on already hold text in the current colours
// and the text ends before the window's right edge, moves the cursor behind it
// and returns true; otherwise changes nothing and returns false. The clock
// uses it to leave a time that stands already.
bool skip_shown(const char* text);
// Bells written since the last reset_screen.
unsigned bells_rung();

// Keys through the terminal: is one waiting, and read one without echo.
// getch draws the screen first, so the operator sees what is asked.
int kbhit();
int getch();

// The screen as it stands, for the terminal and for tests.
const ScreenImage& screen_image();
int cursor_col();  // inside the active window, from 1
int cursor_row();
bool cursor_visible();

// Sends the screen to the terminal when it changed, at most a few dozen times
// a second of real time; with force, at once.
void present(bool force = false);

// Back to the state of a program start: blank screen in light grey on black,
// the whole screen as window, cursor shown.
void reset_screen();

}  // namespace vexul
