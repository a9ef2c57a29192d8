// The screen model behind the console operations, and when it is sent to the
// terminal. Every write lands in the model; the terminal only sees present().
#include "console/screen.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "platform/terminal_extras.h"

namespace vexul {
namespace {

using Steady = std::chrono::steady_clock;

// A draw at most every 1/30 s: fast enough that the clock and the counts
// look live, rare enough that a terminal over a slow line keeps up.
constexpr Steady::duration kFrame = std::chrono::milliseconds(33);

// Longest formatted text of one cprintf; longer output is cut. The whole
// screen is 2000 cells, the longest operator text about 150 bytes.
constexpr int kFormatBuffer = 2048;

struct Console {
  ScreenImage image;
  int left = 1, top = 1, right = kScreenCols, bottom = kScreenRows;  // screen coordinates
  int col = 1, row = 1;  // cursor inside the window
  uint8_t attr = 0x07;   // background << 4 | text colour
  bool cursor_shown = true;
  bool dirty = false;  // the model changed since the last draw
  unsigned bells = 0, bells_sent = 0;
  Steady::time_point last_draw{};
};

Console g;

int width() { return g.right - g.left + 1; }
int height() { return g.bottom - g.top + 1; }

Cell& cell_at_cursor() { return g.image.cells[g.top + g.row - 2][g.left + g.col - 2]; }

void blank_rows(int first, int last) {
  for (int r = first; r <= last; ++r)
    for (int c = g.left; c <= g.right; ++c) g.image.cells[r - 1][c - 1] = Cell{' ', g.attr};
}

// The active window alone moves up by one row; its bottom row is blanked.
void scroll_window() {
  const size_t bytes = sizeof(Cell) * static_cast<size_t>(width());
  for (int r = g.top; r < g.bottom; ++r)
    std::memmove(&g.image.cells[r - 1][g.left - 1], &g.image.cells[r][g.left - 1], bytes);
  blank_rows(g.bottom, g.bottom);
}

void line_feed() {
  if (g.row < height()) {
    ++g.row;
  } else {
    scroll_window();
  }
}

void put_byte(uint8_t b) {
  switch (b) {
    case '\r': g.col = 1; return;
    case '\n': line_feed(); return;
    case '\b': if (g.col > 1) --g.col; return;
    case 7: ++g.bells; return;
    default: break;
  }
  cell_at_cursor() = Cell{b, g.attr};
  if (++g.col > width()) {
    g.col = 1;
    line_feed();
  }
}

int put_text(const char* text, int n) {
  for (int i = 0; i < n; ++i) put_byte(static_cast<uint8_t>(text[i]));
  if (n > 0) g.dirty = true;
  present();
  return n;
}

// The cursor and the bells since the last draw, for a terminal that shows them.
void tell_extras() {
  auto* extras = dynamic_cast<TerminalExtras*>(&terminal());
  if (extras == nullptr) return;
  extras->set_cursor(g.left + g.col - 1, g.top + g.row - 1, g.cursor_shown);
  for (unsigned b = g.bells_sent; b != g.bells; ++b) extras->ring_bell();
}

}  // namespace

void window(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || right > kScreenCols || bottom > kScreenRows || left > right ||
      top > bottom)
    return;
  g.left = left;
  g.top = top;
  g.right = right;
  g.bottom = bottom;
  g.col = g.row = 1;
  if (g.cursor_shown) g.dirty = true;
}

void textcolor(int colour) { g.attr = static_cast<uint8_t>((g.attr & 0xF0) | (colour & 0x0F)); }

void textbackground(int colour) {
  g.attr = static_cast<uint8_t>((g.attr & 0x0F) | (colour & 0x0F) << 4);
}

void clrscr() {
  blank_rows(g.top, g.bottom);
  g.col = g.row = 1;
  g.dirty = true;
  present();
}

void clreol() {
  for (int c = g.left + g.col - 1; c <= g.right; ++c) g.image.cells[g.top + g.row - 2][c - 1] = Cell{' ', g.attr};
  g.dirty = true;
}

void gotoxy(int col, int row) {
  if (col < 1 || col > width() || row < 1 || row > height()) return;
  g.col = col;
  g.row = row;
  if (g.cursor_shown) g.dirty = true;
}

int cprintf(const char* format, ...) {
  char buf[kFormatBuffer];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  if (n < 0) return 0;
  if (n >= kFormatBuffer) n = kFormatBuffer - 1;
  return put_text(buf, n);
}

int cputs(const char* text) { return put_text(text, static_cast<int>(std::strlen(text))); }

bool skip_shown(const char* text) {
  const int n = static_cast<int>(std::strlen(text));
  if (g.col + n > width()) return false;
  const Cell* from = &cell_at_cursor();
  for (int i = 0; i < n; ++i)
    if (from[i] != Cell{static_cast<uint8_t>(text[i]), g.attr}) return false;
  g.col += n;
  if (g.cursor_shown) g.dirty = true;
  return true;
}

void _setcursortype(int type) {
  const bool shown = type != 0;
  if (shown != g.cursor_shown) g.dirty = true;
  g.cursor_shown = shown;
}

int kbhit() {
  present();
  return terminal().kbhit() ? 1 : 0;
}

int getch() {
  present(true);
  return terminal().getch();
}

const ScreenImage& screen_image() { return g.image; }
int cursor_col() { return g.col; }
int cursor_row() { return g.row; }
bool cursor_visible() { return g.cursor_shown; }
unsigned bells_rung() { return g.bells; }

void present(bool force) {
  if (!g.dirty && g.bells_sent == g.bells) return;
  const Steady::time_point now = Steady::now();
  if (!force && now - g.last_draw < kFrame) return;
  tell_extras();
  terminal().draw(g.image);
  g.dirty = false;
  g.bells_sent = g.bells;
  g.last_draw = now;
}

void reset_screen() {
  g = Console{};
}

}  // namespace vexul
