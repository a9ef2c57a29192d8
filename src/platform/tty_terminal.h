// The operator's terminal on standard input and output: the screen drawn in
// UTF-8 and the PC colours, keys from a raw tty or from a script's bytes.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include <pthread.h>
#include <termios.h>

#include <condition_variable>
#include <thread>

#include "platform/outcome.h"
#include "platform/terminal.h"

namespace vexul {

// Draws only when standard output is a terminal; takes keys from standard
// input, in raw mode when it is a terminal (Ctrl-C still raises SIGINT).
std::unique_ptr<Terminal> make_terminal(KeySet keys = KeySet::letters);

// Refused with "vexul: the terminal is 70 x 20; it needs at least 80 x 25"
// when standard output is a terminal too small for the screen.
Outcome terminal_size_check();

// The SGR parameter of a PC palette colour (0-15) as text or background
// colour: PC blue is ANSI 34, PC red 31 (the PC orders its bits BGR, ANSI
// RGB); 8-15 are the bright 90-97 and 100-107.
int sgr_colour(int pc, bool background);

// Keys from one file descriptor. A UTF-8 letter arrives as its code page 866
// code; the sequences of function keys are dropped whole, and so are those of
// the cursor keys unless the key set takes them (kKeyUp and the rest).
class KeyReader {
 public:
  // esc_wait_ms: how long the rest of a key sequence may take to follow its
  // ESC; a lone ESC is the ESC key once that time has passed.
  KeyReader(int fd, int esc_wait_ms, KeySet set = KeySet::letters);
  // Is a whole key waiting? Never blocks but for the ESC wait.
  bool kbhit();
  // Waits up to timeout_ms for a whole key; true when one waits or input has
  // ended (getch then throws InputEnded). Throws Stop on a signal.
  bool wait_key(int timeout_ms);
  // Waits for one key. Throws InputEnded at the end of input (its report
  // says so, for standard error), Stop when a signal ends the wait.
  int getch();

 private:
  static constexpr int kEnd = -1, kNothing = -2;
  int next_byte(int timeout_ms);
  bool fill(int timeout_ms);
  void unread() { --head_; }
  int decode(int first);
  int decode_escape();
  int decode_utf8(int lead);
  int cursor_key(char final_byte, int parameter) const;

  int fd_;
  int esc_wait_ms_;
  KeySet set_;
  uint8_t buf_[256];
  int head_ = 0, tail_ = 0;
  bool ended_ = false;
  int pending_ = kNothing;  // a key that kbhit decoded
};

// Turns screen images into terminal output: absolute cursor addressing from
// the top-left corner, SGR colours, one glyph per cell. Only the cells that
// changed since the last render are sent. No byte of a cell can reach the
// terminal as a control code.
class ScreenRenderer {
 public:
  // Replaces out with the bytes that bring the terminal to image.
  void render(const ScreenImage& image, std::string& out);
  // The terminal was cleared behind the renderer's back: draw all next time.
  void forget();
  void set_cursor(int col, int row, bool visible);
  void ring_bell() { ++bells_; }

 private:
  void render_cells(const ScreenImage& image, std::string& out);
  void render_cursor(std::string& out);
  void move_to(int row, int col, std::string& out);
  void set_attr(uint8_t attr, std::string& out);

  ScreenImage shown_;
  bool valid_ = false;        // shown_ is what the terminal holds
  int at_row_ = -1, at_col_ = -1;  // the terminal's cursor, from 0; -1 unknown
  int attr_ = -1;             // the terminal's current colours; -1 unknown
  bool term_cursor_shown_ = true;
  int want_row_ = 0, want_col_ = 0;
  bool want_shown_ = true;
  unsigned bells_ = 0;
};

// A mutex whose holder runs at the priority of whoever waits for it: the
// motion thread, at a real-time priority, may wait for the drawing thread to
// let go of a frame, and must not wait for that thread's turn on the CPU.
class InheritingMutex {
 public:
  InheritingMutex();
  ~InheritingMutex();
  InheritingMutex(const InheritingMutex&) = delete;
  InheritingMutex& operator=(const InheritingMutex&) = delete;
  void lock();
  void unlock();

 private:
  pthread_mutex_t m_;
};

// The terminal on a pair of descriptors, standard input and output in the
// program. draw: output is a terminal to draw on. raw: input is a terminal to
// put in raw mode. The screen is drawn by a thread of its own: draw() hands it
// a copy of the screen and returns, so a slow terminal (a serial console, an
// SSH session) never holds up the caller; the drawing thread sends the latest
// screen when the terminal has taken the last one.
class TtyTerminal : public Terminal {
 public:
  TtyTerminal(int in_fd, int out_fd, bool draw, bool raw, KeySet keys = KeySet::letters);
  ~TtyTerminal() override;
  TtyTerminal(const TtyTerminal&) = delete;
  TtyTerminal& operator=(const TtyTerminal&) = delete;

  void clear_terminal() override;
  void draw(const ScreenImage& image) override;
  bool kbhit() override { return keys_.kbhit(); }
  bool wait_key(int timeout_ms) override { return keys_.wait_key(timeout_ms); }
  int getch() override { return keys_.getch(); }
  // Waits until the drawing thread has sent the last screen, then draws it
  // once more, complete, and puts the terminal back.
  void restore() override;
  void set_cursor(int col, int row, bool visible) override;
  void ring_bell() override { ++extras_.bells; }

  // Waits until every screen handed over has been written to the terminal.
  void flush();

 private:
  // The cursor and the bells that go with a screen.
  struct Extras {
    int col = 1, row = 1;
    bool visible = true;
    unsigned bells = 0;
  };
  // What one draw hands over.
  struct Frame {
    ScreenImage image;
    Extras extras;
  };
  void start_drawer();
  void stop_drawer();
  void drawer_loop();
  void render(const Frame& frame);
  void write_out(const std::string& bytes);

  int out_fd_;
  bool draw_;
  KeyReader keys_;
  ScreenRenderer renderer_;  // the drawing thread's, but while it is stopped or idle
  std::string out_;          // kept between draws: its buffer is reused
  // The console hands over its own image, which lives for the whole run; the
  // last one is drawn once more when the terminal is put back.
  const ScreenImage* last_image_ = nullptr;
  bool cleared_ = false;
  bool write_failed_ = false;
  int tty_fd_ = -1;  // input in raw mode; -1 once put back or never raw
  struct termios saved_ {};

  Extras extras_;  // the caller's, for the next draw
  InheritingMutex mutex_;
  std::condition_variable_any wake_;  // the thread should end
  std::condition_variable_any idle_;  // the thread has written all it was given
  Frame handed_;                      // under mutex_
  bool handed_fresh_ = false;         // under mutex_
  bool drawing_ = false;              // under mutex_: a frame is being written
  bool ending_ = false;               // under mutex_
  std::thread drawer_;
};

}  // namespace vexul
