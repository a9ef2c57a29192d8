// A whole job in this process on a terminal that takes nothing while the job
// runs and then reads a few bytes at a time: the motors never wait for it,
// and what it shows at the end is the whole screen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "console/screen.h"
#include "job/sequence.h"
#include "platform/cp866.h"
#include "pc/pc.h"
#include "platform/tty_terminal.h"
#include "run_support.h"
#include "sim/machine.h"

namespace vexul::test {
namespace {

// A terminal model for the renderer's output: cursor addressing, SGR
// colours, clearing, glyphs. Cells hold code page 866 and the PC attribute.
class TerminalModel {
 public:
  TerminalModel() {
    for (int b = 1; b < 255; ++b) byte_of_[cp866_glyph(static_cast<uint8_t>(b))] = static_cast<uint8_t>(b);
    byte_of_[" "] = ' ';
  }
  void feed(const std::string& s) {
    for (size_t i = 0; i < s.size();) i = s[i] == '\x1b' ? escape(s, i) : glyph(s, i);
  }
  const ScreenImage& image() const { return image_; }
  bool cursor_shown = true;

 private:
  size_t escape(const std::string& s, size_t i) {
    size_t j = i + 2;  // past ESC [
    const bool priv = j < s.size() && s[j] == '?';
    if (priv) ++j;
    std::vector<int> p(1, 0);
    for (; j < s.size() && (isdigit(static_cast<unsigned char>(s[j])) || s[j] == ';'); ++j) {
      if (s[j] == ';') p.push_back(0);
      else p.back() = p.back() * 10 + (s[j] - '0');
    }
    const char op = s[j];
    if (priv) {
      cursor_shown = op == 'h';
    } else if (op == 'H') {
      row_ = p.size() > 1 ? p[0] - 1 : 0;
      col_ = p.size() > 1 ? p[1] - 1 : 0;
    } else if (op == 'J') {
      image_ = ScreenImage{};
    } else if (op == 'm' && p.size() == 3) {
      attr_ = static_cast<uint8_t>(pc_of(p[2] - 40) << 4 | pc_of(p[1] - 30));
    }
    return j + 1;
  }
  // 30-37 and 90-97 (less 30), or 40-47 and 100-107 (less 40): back to the PC palette.
  static int pc_of(int sgr) {
    constexpr int kPcOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return sgr >= 60 ? 8 | kPcOfAnsi[sgr - 60] : kPcOfAnsi[sgr];
  }
  size_t glyph(const std::string& s, size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\r') { col_ = 0; return i + 1; }
    if (c == '\n') { ++row_; return i + 1; }
    if (c == '\a') return i + 1;
    const size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    const auto it = byte_of_.find(s.substr(i, len));
    if (row_ < kScreenRows && col_ < kScreenCols)
      image_.cells[row_][col_] = Cell{it == byte_of_.end() ? uint8_t{'?'} : it->second, attr_};
    ++col_;
    return i + len;
  }

  std::map<std::string, uint8_t> byte_of_;
  ScreenImage image_;
  int row_ = 0, col_ = 0;
  uint8_t attr_ = 0x07;
};

// The program's terminal, with word to the test when the job has come to its
// end and the terminal is put back.
class EndTellingTerminal : public Terminal {
 public:
  EndTellingTerminal(std::unique_ptr<TtyTerminal> tty, std::function<void()> at_end)
      : tty_(std::move(tty)), at_end_(std::move(at_end)) {}
  void clear_terminal() override { tty_->clear_terminal(); }
  void draw(const ScreenImage& image) override { tty_->draw(image); }
  bool kbhit() override { return tty_->kbhit(); }
  int getch() override { return tty_->getch(); }
  void restore() override {
    if (at_end_) at_end_();
    at_end_ = nullptr;
    tty_->restore();
  }
  void set_cursor(int col, int row, bool visible) override { tty_->set_cursor(col, row, visible); }
  void ring_bell() override { tty_->ring_bell(); }

 private:
  std::unique_ptr<TtyTerminal> tty_;
  std::function<void()> at_end_;
};

// The simulated machine; its first write (after the start-up screen was
// cleared) fills the terminal's pipe, so that nothing drawn later fits in.
class FillingPort : public PortBackend {
 public:
  FillingPort(Clock& clock, int pipe_fd, size_t& filled) : machine_(clock), fd_(pipe_fd), filled_(filled) {}
  void write_data(uint8_t v) override {
    if (filled_ == 0) fill();
    machine_.write_data(v);
  }
  uint8_t read_status() override { return machine_.read_status(); }
  uint8_t read_control() override { return machine_.read_control(); }
  void write_control(uint8_t v) override { machine_.write_control(v); }
  sim::Machine machine_;

 private:
  void fill() {
    const int flags = fcntl(fd_, F_GETFL);
    fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    const std::string block(512, 'J');
    for (ssize_t n; (n = write(fd_, block.data(), block.size())) > 0;) filled_ += static_cast<size_t>(n);
    fcntl(fd_, F_SETFL, flags);
  }
  int fd_;
  size_t& filled_;
};

TEST(SlowTerminal, TheJobNeverWaitsForTheTerminalAndTheScreenIsCompleteAfter) {
  ScratchDir dir;
  dir.write("vexul.cfg", "1 20 20 0.004 0.004 80 4 30 4 6 10 4 4\n");
  std::string holes = "%\nM48 slow terminal\n";
  for (int k = 0; k < 30; ++k) holes += "X+0" + std::to_string(1000 + 37 * k) + "Y+0" + std::to_string(1500 - 23 * k) + "\n";
  dir.write("board.drl", holes + "M30\n");
  int out[2], in[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(in), 0);
  fcntl(out[1], F_SETPIPE_SZ, 4096);
  ASSERT_EQ(write(in[1], "N", 1), 1);
  close(in[1]);  // then the end of input

  std::mutex m;
  std::condition_variable cv;
  bool job_ended = false, gave_up = false;
  size_t filled = 0;
  std::string received;
  std::thread reader([&] {
    std::unique_lock<std::mutex> lock(m);
    // A terminal that hangs until the job has ended; a job that waited for
    // it would never end, so after a while the reader gives up waiting.
    gave_up = !cv.wait_for(lock, std::chrono::seconds(10), [&] { return job_ended; });
    lock.unlock();
    char buf[7];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) {
      received.append(buf, static_cast<size_t>(n));
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  });

  const std::string here = std::filesystem::current_path();
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  PcParts parts;
  parts.clock = make_virtual_clock(1700000000);
  auto port = std::make_unique<FillingPort>(*parts.clock, out[1], filled);
  sim::Machine& machine = port->machine_;
  parts.port = std::move(port);
  parts.terminal = std::make_unique<EndTellingTerminal>(
      std::make_unique<TtyTerminal>(in[0], out[1], true, false), [&] {
        std::lock_guard<std::mutex> lock(m);
        job_ended = true;
        EXPECT_EQ(machine.plunges().size(), 30u);  // every hole bored while the terminal took nothing
        cv.notify_all();
      });
  Pc pc(std::move(parts));
  EXPECT_EQ(run_job(pc, "board.drl"), 0);
  EXPECT_EQ(chdir(here.c_str()), 0);
  close(out[1]);
  reader.join();
  close(out[0]);
  close(in[0]);
  EXPECT_FALSE(gave_up) << "the job waited for the terminal";

  ASSERT_GT(filled, 0u);
  const size_t junk = received.find(std::string(filled, 'J'));
  ASSERT_NE(junk, std::string::npos);
  received.erase(junk, filled);
  TerminalModel shown;
  shown.feed(received);
  const ScreenImage& want = pc.screen().image();
  for (int r = 0; r < kScreenRows; ++r) {
    for (int c = 0; c < kScreenCols; ++c) {
      Cell w = want.cells[r][c];
      if (w.ch == 0 || w.ch == 0xFF) w.ch = ' ';  // shown as blanks
      ASSERT_EQ(shown.image().cells[r][c], w) << "row " << r + 1 << " column " << c + 1;
    }
  }
  EXPECT_TRUE(shown.cursor_shown);
  EXPECT_NE(received.find("\x1b[25;1H\r\n"), std::string::npos);
}

}  // namespace
}  // namespace vexul::test
