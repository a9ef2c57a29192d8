// The screen model behind the console operations, and when it is sent to the
// terminal. Every write lands in the model; the terminal only sees present().
#include "console/screen.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>


namespace vexul {
namespace {

// A draw at most every 1/30 s: fast enough that the clock and the counts
// look live, rare enough that a terminal over a slow line keeps up.
constexpr std::chrono::steady_clock::duration kFrame = std::chrono::milliseconds(33);

// Longest formatted text of one cprintf; longer output is cut. The whole
// screen is 2000 cells, the longest operator text about 150 bytes.
constexpr int kFormatBuffer = 2048;


}  // namespace

void Screen::blank_rows(int first, int last) {
  for (int r = first; r <= last; ++r)
    for (int c = s_.left; c <= s_.right; ++c) s_.image.cells[r - 1][c - 1] = Cell{' ', s_.attr};
}

// The active window alone moves up by one row; its bottom row is blanked.
void Screen::scroll_window() {
  const size_t bytes = sizeof(Cell) * static_cast<size_t>(width());
  for (int r = s_.top; r < s_.bottom; ++r)
    std::memmove(&s_.image.cells[r - 1][s_.left - 1], &s_.image.cells[r][s_.left - 1], bytes);
  blank_rows(s_.bottom, s_.bottom);
}

void Screen::line_feed() {
  if (s_.row < height()) {
    ++s_.row;
  } else {
    scroll_window();
  }
}

void Screen::put_byte(uint8_t b) {
  switch (b) {
    case '\r': s_.col = 1; return;
    case '\n': line_feed(); return;
    case '\b': if (s_.col > 1) --s_.col; return;
    case 7: ++s_.bells; return;
    default: break;
  }
  cell_at_cursor() = Cell{b, s_.attr};
  if (++s_.col > width()) {
    s_.col = 1;
    line_feed();
  }
}

int Screen::put_text(const char* text, int n) {
  for (int i = 0; i < n; ++i) put_byte(static_cast<uint8_t>(text[i]));
  if (n > 0) s_.dirty = true;
  present();
  return n;
}

// The cursor and the bells since the last draw, for a terminal that shows them.
void Screen::tell_extras() {
  Terminal& t = terminal_;
  t.set_cursor(s_.left + s_.col - 1, s_.top + s_.row - 1, s_.cursor_shown);
  for (unsigned b = s_.bells_sent; b != s_.bells; ++b) t.ring_bell();
}


void Screen::window(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || right > kScreenCols || bottom > kScreenRows || left > right ||
      top > bottom)
    return;
  s_.left = left;
  s_.top = top;
  s_.right = right;
  s_.bottom = bottom;
  s_.col = s_.row = 1;
  if (s_.cursor_shown) s_.dirty = true;
}

void Screen::textcolor(int colour) { s_.attr = static_cast<uint8_t>((s_.attr & 0xF0) | (colour & 0x0F)); }

void Screen::textbackground(int colour) {
  s_.attr = static_cast<uint8_t>((s_.attr & 0x0F) | (colour & 0x0F) << 4);
}

void Screen::clrscr() {
  blank_rows(s_.top, s_.bottom);
  s_.col = s_.row = 1;
  s_.dirty = true;
  present();
}

void Screen::clreol() {
  for (int c = s_.left + s_.col - 1; c <= s_.right; ++c) s_.image.cells[s_.top + s_.row - 2][c - 1] = Cell{' ', s_.attr};
  s_.dirty = true;
}

void Screen::gotoxy(int col, int row) {
  if (col < 1 || col > width() || row < 1 || row > height()) return;
  s_.col = col;
  s_.row = row;
  if (s_.cursor_shown) s_.dirty = true;
}

int Screen::cprintf(const char* format, ...) {
  char buf[kFormatBuffer];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  if (n < 0) return 0;
  if (n >= kFormatBuffer) n = kFormatBuffer - 1;
  return put_text(buf, n);
}

int Screen::cputs(const char* text) { return put_text(text, static_cast<int>(std::strlen(text))); }

bool Screen::skip_shown(const char* text) {
  const int n = static_cast<int>(std::strlen(text));
  if (s_.col + n > width()) return false;
  const Cell* from = &cell_at_cursor();
  for (int i = 0; i < n; ++i)
    if (from[i] != Cell{static_cast<uint8_t>(text[i]), s_.attr}) return false;
  s_.col += n;
  if (s_.cursor_shown) s_.dirty = true;
  return true;
}

void Screen::_setcursortype(int type) {
  const bool shown = type != 0;
  if (shown != s_.cursor_shown) s_.dirty = true;
  s_.cursor_shown = shown;
}

int Screen::kbhit() {
  present();
  return terminal_.kbhit() ? 1 : 0;
}

int Screen::getch() {
  present(true);
  return terminal_.getch();
}


void Screen::pin(int col, int row, const std::string& text, int colour) {
  s_.pinned = State::Pinned{col, row, colour, text};
  stamp_pinned();
  s_.dirty = true;
}

// Into the model itself, so that what the terminal shows and what a test
// reads of the screen agree; the windows' own texts never reach the place.
void Screen::stamp_pinned() {
  const State::Pinned& p = s_.pinned;
  if (p.row < 1 || p.row > kScreenRows) return;
  for (size_t i = 0; i < p.text.size() && p.col + static_cast<int>(i) <= kScreenCols; ++i) {
    Cell& cell = s_.image.cells[p.row - 1][p.col - 1 + static_cast<int>(i)];
    cell = Cell{static_cast<uint8_t>(p.text[i]), static_cast<uint8_t>((cell.attr & 0xF0) | (p.colour & 0x0F))};
  }
}

void Screen::present(bool force) {
  stamp_pinned();
  if (!s_.dirty && s_.bells_sent == s_.bells) return;
  const Steady::time_point now = Steady::now();
  if (!force && now - s_.last_draw < kFrame) return;
  tell_extras();
  terminal_.draw(s_.image);
  s_.dirty = false;
  s_.bells_sent = s_.bells;
  s_.last_draw = now;
}

void Screen::reset() {
  s_ = State{};
  shown_time_ = ShownTime{};
}

}  // namespace vexul
