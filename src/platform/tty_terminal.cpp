// The screen drawn on the operator's terminal, and the terminal put back as
// it was found at every way out.
#include "platform/tty_terminal.h"

#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <mutex>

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

// How often the drawing thread looks for a new screen.
constexpr std::chrono::milliseconds kDrawerPoll(5);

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

InheritingMutex::InheritingMutex() {
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_setprotocol(&a, PTHREAD_PRIO_INHERIT);
  pthread_mutex_init(&m_, &a);
  pthread_mutexattr_destroy(&a);
}

InheritingMutex::~InheritingMutex() { pthread_mutex_destroy(&m_); }
void InheritingMutex::lock() { pthread_mutex_lock(&m_); }
void InheritingMutex::unlock() { pthread_mutex_unlock(&m_); }

TtyTerminal::TtyTerminal(int in_fd, int out_fd, bool draw, bool raw, KeySet keys)
    : out_fd_(out_fd), draw_(draw), keys_(in_fd, raw ? kTtyEscWaitMs : kStreamEscWaitMs, keys) {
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

void TtyTerminal::start_drawer() {
  // The stop signals go to the motion thread, whose waits turn them into a
  // stop; the drawing thread never sees one.
  sigset_t stops, old;
  sigemptyset(&stops);
  for (int signo : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, signo);
  pthread_sigmask(SIG_BLOCK, &stops, &old);
  ending_ = false;
  drawer_ = std::thread([this] { drawer_loop(); });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void TtyTerminal::drawer_loop() {
  // The motion thread may run at a real-time priority; drawing never does.
  struct sched_param normal {};
  pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
  Frame frame;
  std::unique_lock<InheritingMutex> lock(mutex_);
  for (;;) {
    // The caller does not wake this thread: a wake-up is a system call, and
    // on the motion path it costs tens of microseconds. The thread looks for
    // a frame every kDrawerPoll instead, well inside the console's throttle.
    while (!handed_fresh_ && !ending_) wake_.wait_for(lock, kDrawerPoll);
    if (!handed_fresh_) break;
    frame = handed_;
    handed_.extras.bells = 0;
    handed_fresh_ = false;
    drawing_ = true;
    lock.unlock();
    render(frame);
    lock.lock();
    drawing_ = false;
    if (!handed_fresh_) idle_.notify_all();
  }
}

void TtyTerminal::flush() {
  std::unique_lock<InheritingMutex> lock(mutex_);
  idle_.wait(lock, [this] { return !handed_fresh_ && !drawing_; });
}

void TtyTerminal::stop_drawer() {
  if (!drawer_.joinable()) return;
  {
    std::lock_guard<InheritingMutex> lock(mutex_);
    ending_ = true;  // after the frame that waits, if any
  }
  wake_.notify_all();
  drawer_.join();
}

void TtyTerminal::render(const Frame& frame) {
  for (unsigned b = 0; b < frame.extras.bells; ++b) renderer_.ring_bell();
  renderer_.set_cursor(frame.extras.col, frame.extras.row, frame.extras.visible);
  renderer_.render(frame.image, out_);
  if (!out_.empty()) write_out(out_);
}

void TtyTerminal::clear_terminal() {
  if (!draw_) return;
  flush();
  std::fflush(stdout);
  write_out("\x1b[0m\x1b[2J\x1b[H");
  renderer_.forget();
  cleared_ = true;
}

void TtyTerminal::draw(const ScreenImage& image) {
  last_image_ = &image;
  if (!draw_) return;
  if (!drawer_.joinable()) {
    std::fflush(stdout);  // "Wait..." and the like go out before the screen
    start_drawer();
  }
  {
    std::lock_guard<InheritingMutex> lock(mutex_);
    handed_.image = image;
    const unsigned bells = handed_.extras.bells;  // a frame not drawn yet keeps its bells
    handed_.extras = extras_;
    handed_.extras.bells += bells;
    handed_fresh_ = true;
  }
  extras_.bells = 0;
}

void TtyTerminal::set_cursor(int col, int row, bool visible) {
  extras_.col = col;
  extras_.row = row;
  extras_.visible = visible;
}

void TtyTerminal::restore() {
  stop_drawer();
  std::fflush(stdout);
  if (draw_ && last_image_ != nullptr) {
    handed_.image = *last_image_;
    handed_.extras = extras_;
    extras_.bells = 0;
    render(handed_);
    // Colours of the terminal, the cursor shown, the shell's prompt on the
    // line below the windows. A terminal of exactly 25 rows has no line
    // below them: a line feed there would scroll row 1 (the hole count and
    // the clock) away, so the prompt takes the last row, blanked.
    std::string end = "\x1b[0m\x1b[?25h\x1b[25;1H";
    end += terminal_rows(out_fd_) == kScreenRows ? "\x1b[2K" : "\r\n";
    write_out(end);
  } else if (draw_ && cleared_) {
    write_out("\x1b[0m\x1b[?25h\r\n");  // below "Wait..."
  }
  last_image_ = nullptr;
  cleared_ = false;
  if (tty_fd_ >= 0) tcsetattr(tty_fd_, TCSANOW, &saved_);
  tty_fd_ = -1;
}

std::unique_ptr<Terminal> make_terminal(KeySet keys) {
  return std::make_unique<TtyTerminal>(STDIN_FILENO, STDOUT_FILENO, isatty(STDOUT_FILENO) == 1,
                                       isatty(STDIN_FILENO) == 1, keys);
}

Outcome terminal_size_check() {
  struct winsize ws {};
  if (isatty(STDOUT_FILENO) != 1 || ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) return Outcome();
  if (ws.ws_col == 0 || ws.ws_row == 0) return Outcome();  // size unknown: try anyway
  if (ws.ws_col >= kScreenCols && ws.ws_row >= kScreenRows) return Outcome();
  return Outcome::refusal("vexul: the terminal is " + std::to_string(ws.ws_col) + " x " +
                          std::to_string(ws.ws_row) + "; it needs at least 80 x 25");
}

}  // namespace vexul
