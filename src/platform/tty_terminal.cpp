// The screen drawn on the operator's terminal, and the terminal put back as
// it was found at every way out.
#include "platform/tty_terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/cp866.h"

namespace vexul {
namespace {

// How long the rest of a key sequence may lag behind its ESC. A terminal
// sends a sequence in one write; the wait only covers a slow line, and it is
// short enough that a lone ESC still acts at once.
constexpr int kTtyEscWaitMs = 25;
// A script's bytes come through a pipe or a file; a sequence written in one
// piece is there at once.
constexpr int kStreamEscWaitMs = 50;

void append_number(std::string& out, int n) {
  char digits[12];
  const int len = std::snprintf(digits, sizeof digits, "%d", n);
  out.append(digits, static_cast<size_t>(len));
}

int terminal_rows(int fd) {
  struct winsize ws {};
  return ioctl(fd, TIOCGWINSZ, &ws) == 0 ? ws.ws_row : 0;
}

}  // namespace

int sgr_colour(int pc, bool background) {
  // PC bits: 1 blue, 2 green, 4 red, 8 bright. ANSI: 1 red, 2 green, 4 blue.
  constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  const int base = (pc & 8) ? (background ? 100 : 90) : (background ? 40 : 30);
  return base + kAnsiOfPc[pc & 7];
}

void ScreenRenderer::forget() {
  valid_ = false;
  at_row_ = at_col_ = -1;
  attr_ = -1;
}

void ScreenRenderer::set_cursor(int col, int row, bool visible) {
  want_col_ = col - 1;
  want_row_ = row - 1;
  want_shown_ = visible;
}

void ScreenRenderer::move_to(int row, int col, std::string& out) {
  if (row == at_row_ && col == at_col_) return;
  out += "\x1b[";
  append_number(out, row + 1);
  out += ';';
  append_number(out, col + 1);
  out += 'H';
  at_row_ = row;
  at_col_ = col;
}

void ScreenRenderer::set_attr(uint8_t attr, std::string& out) {
  if (attr == attr_) return;
  out += "\x1b[0;";
  append_number(out, sgr_colour(attr & 0x0F, false));
  out += ';';
  append_number(out, sgr_colour(attr >> 4, true));
  out += 'm';
  attr_ = attr;
}

void ScreenRenderer::render_cells(const ScreenImage& image, std::string& out) {
  for (int r = 0; r < kScreenRows; ++r) {
    for (int c = 0; c < kScreenCols; ++c) {
      const Cell& cell = image.cells[r][c];
      if (valid_ && cell == shown_.cells[r][c]) continue;
      if (term_cursor_shown_) {  // no cursor flickering over the windows
        out += "\x1b[?25l";
        term_cursor_shown_ = false;
      }
      move_to(r, c, out);
      set_attr(cell.attr, out);
      out += cp866_glyph(cell.ch);
      shown_.cells[r][c] = cell;
      // Past the last column terminals differ in where the cursor stands.
      at_col_ = c + 1 < kScreenCols ? c + 1 : -1;
    }
  }
  valid_ = true;
}

void ScreenRenderer::render_cursor(std::string& out) {
  if (want_shown_) {
    move_to(want_row_, want_col_, out);
    if (!term_cursor_shown_) out += "\x1b[?25h";
  } else if (term_cursor_shown_) {
    out += "\x1b[?25l";
  }
  term_cursor_shown_ = want_shown_;
}

void ScreenRenderer::render(const ScreenImage& image, std::string& out) {
  out.clear();
  out.append(bells_, '\a');
  bells_ = 0;
  render_cells(image, out);
  render_cursor(out);
}

TtyTerminal::TtyTerminal(int in_fd, int out_fd, bool draw, bool raw)
    : out_fd_(out_fd), draw_(draw), keys_(in_fd, raw ? kTtyEscWaitMs : kStreamEscWaitMs) {
  out_.reserve(16384);  // a full screen of Cyrillic in changing colours
  if (!raw || tcgetattr(in_fd, &saved_) != 0) return;
  struct termios t = saved_;
  // No line editing and no echo; ISIG stays, so Ctrl-C raises SIGINT. No
  // XON/XOFF either: Ctrl-S must not freeze the screen of a running job.
  t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN));
  t.c_iflag &= static_cast<tcflag_t>(~IXON);
  // Ctrl-Z and Ctrl-\ would suspend or dump the program with the motors
  // mid-move and the terminal raw; only Ctrl-C stops it.
  t.c_cc[VSUSP] = _POSIX_VDISABLE;
  t.c_cc[VQUIT] = _POSIX_VDISABLE;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(in_fd, TCSANOW, &t) == 0) tty_fd_ = in_fd;
}

TtyTerminal::~TtyTerminal() { restore(); }

void TtyTerminal::write_out(const std::string& bytes) {
  std::fflush(stdout);  // "Wait..." and the like go out before the screen
  size_t done = 0;
  while (done < bytes.size() && !write_failed_) {
    const ssize_t n = write(out_fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      struct pollfd p{out_fd_, POLLOUT, 0};
      poll(&p, 1, 100);
    } else if (!(n < 0 && errno == EINTR)) {
      write_failed_ = true;  // the terminal is gone; the job runs on
    }
  }
}

void TtyTerminal::clear_terminal() {
  if (!draw_) return;
  write_out("\x1b[0m\x1b[2J\x1b[H");
  renderer_.forget();
  cleared_ = true;
}

void TtyTerminal::draw(const ScreenImage& image) {
  last_image_ = &image;
  if (!draw_) return;
  renderer_.render(image, out_);
  if (!out_.empty()) write_out(out_);
}

void TtyTerminal::set_cursor(int col, int row, bool visible) {
  renderer_.set_cursor(col, row, visible);
}

void TtyTerminal::restore() {
  if (draw_ && last_image_ != nullptr) {
    renderer_.render(*last_image_, out_);
    // Colours of the terminal, the cursor shown, the shell's prompt on the
    // line below the windows. A terminal of exactly 25 rows has no line
    // below them: a line feed there would scroll row 1 (the hole count and
    // the clock) away, so the prompt takes the last row, blanked.
    out_ += "\x1b[0m\x1b[?25h\x1b[25;1H";
    out_ += terminal_rows(out_fd_) == kScreenRows ? "\x1b[2K" : "\r\n";
    write_out(out_);
  } else if (draw_ && cleared_) {
    write_out("\x1b[0m\x1b[?25h\r\n");  // below "Wait..."
  }
  last_image_ = nullptr;
  cleared_ = false;
  if (tty_fd_ >= 0) tcsetattr(tty_fd_, TCSANOW, &saved_);
  tty_fd_ = -1;
}

std::unique_ptr<Terminal> make_terminal() {
  return std::make_unique<TtyTerminal>(STDIN_FILENO, STDOUT_FILENO, isatty(STDOUT_FILENO) == 1,
                                       isatty(STDIN_FILENO) == 1);
}

std::string terminal_size_problem() {
  struct winsize ws {};
  if (isatty(STDOUT_FILENO) != 1 || ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) return {};
  if (ws.ws_col == 0 || ws.ws_row == 0) return {};  // size unknown: try anyway
  if (ws.ws_col >= kScreenCols && ws.ws_row >= kScreenRows) return {};
  return "vexul: the terminal is " + std::to_string(ws.ws_col) + " x " +
         std::to_string(ws.ws_row) + "; it needs at least 80 x 25";
}

}  // namespace vexul
