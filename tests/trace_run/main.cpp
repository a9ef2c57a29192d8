// Runs one of the fixed runs of cases.h in the current folder, as the
// program would, on the simulated machine and the virtual clock, and writes
// its whole traffic to .trace: every port access and clock wait with its
// virtual time, every key asked for, every change drawn on the screen, and
// the machine as it stands at the end.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cases.h"
#include "console/screen.h"
#include "job/sequence.h"
#include "pc/pc.h"
#include "platform/cp866.h"
#include "platform/stop.h"
#include "platform/tty_terminal.h"

namespace vexul::trace {
namespace {

std::string hex(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02X", v);
  return b;
}

// The events of a run, each at its virtual time. Written out one line per
// instant ("+" the time since the line before, then what happened then), a
// block of lines that repeats at once written once with its count: a run of
// steps at a steady rate takes a few lines.
class Log {
 public:
  void at(int64_t t_ns, const std::string& what) {
    if (lines_.empty() || t_ns != last_ns_ || !open_) {
      lines_.push_back("+" + std::to_string(t_ns - last_ns_));
      last_ns_ = t_ns;
      open_ = true;
    }
    lines_.back() += " " + what;
  }
  void line(const std::string& text) {
    lines_.push_back(text);
    open_ = false;
  }
  std::string text() const {
    std::string out;
    for (size_t i = 0; i < lines_.size();) {
      size_t best_k = 0, best_n = 0;
      for (size_t k = 1; k <= kLongestBlock && i + 2 * k <= lines_.size(); ++k) {
        size_t n = 0;
        while (i + (n + 2) * k <= lines_.size() && same(i, i + (n + 1) * k, k)) ++n;
        if (n * k > best_n * best_k) best_k = k, best_n = n;
      }
      for (size_t j = 0; j < std::max<size_t>(best_k, 1); ++j) out += lines_[i + j] + "\n";
      if (best_n > 0) out += "= the " + std::to_string(best_k) + " lines above " + std::to_string(best_n) + " times more\n";
      i += std::max<size_t>(best_k, 1) * (best_n + 1);
    }
    return out;
  }

 private:
  static constexpr size_t kLongestBlock = 24;
  bool same(size_t a, size_t b, size_t k) const {
    for (size_t j = 0; j < k; ++j)
      if (lines_[a + j] != lines_[b + j]) return false;
    return true;
  }
  std::vector<std::string> lines_;
  int64_t last_ns_ = 0;
  bool open_ = false;  // the last line is an instant's, to which more may be added
};

// The virtual clock, each wait and each read of the calendar noted.
class TracingClock : public Clock {
 public:
  TracingClock(Clock& inner, Log& log) : inner_(inner), log_(log) {}
  int32_t seconds() override {
    const int32_t s = inner_.seconds();
    if (s != last_seconds_) log_.at(inner_.monotonic_ns(), "seconds " + std::to_string(s));
    last_seconds_ = s;
    ++seconds_reads_;
    return s;
  }
  int64_t monotonic_ns() override { return inner_.monotonic_ns(); }
  int64_t calendar_ms() override { return inner_.calendar_ms(); }
  void wait_until_ns(int64_t deadline_ns) override {
    const int64_t now = inner_.monotonic_ns();
    log_.at(now, "w" + std::to_string(deadline_ns - now));
    inner_.wait_until_ns(deadline_ns);
  }
  void measure_wakeups() override {
    log_.at(inner_.monotonic_ns(), "measure_wakeups");
    inner_.measure_wakeups();
  }
  void note_reads() { log_.line("calendar reads " + std::to_string(seconds_reads_)); }

 private:
  Clock& inner_;
  Log& log_;
  int32_t last_seconds_ = 0;
  long seconds_reads_ = 0;
};

// The simulated machine behind a port that notes every access.
class TracingPort : public PortBackend {
 public:
  TracingPort(const sim::Params& p, Clock& clock, Log& log)
      : machine_(std::make_unique<sim::Machine>(clock, p)), clock_(clock), log_(log) {}
  void write_data(uint8_t v) override {
    note("D", v);
    machine_->write_data(v);
  }
  uint8_t read_status() override { return note("S", machine_->read_status()); }
  uint8_t read_control() override { return note("C", machine_->read_control()); }
  void write_control(uint8_t v) override {
    note("W", v);
    machine_->write_control(v);
  }
  ~TracingPort() override {
    const sim::Params now = machine_->now();
    log_.line("machine x " + std::to_string(now.start_x) + " y " + std::to_string(now.start_y) + " tool " +
              std::to_string(now.start_tool) + " patterns " + std::to_string(now.start_pattern_x) + " " +
              std::to_string(now.start_pattern_y) + " " + std::to_string(now.start_pattern_tool) + " control " +
              hex(now.control_start) + " time " + std::to_string(now.start_time_ns));
    for (const sim::Plunge& p : machine_->plunges())
      log_.line("plunge " + std::to_string(p.x) + " " + std::to_string(p.y) + " at " + std::to_string(p.t_ns));
    for (const sim::Fault& f : machine_->faults())
      log_.line("fault " + f.kind + " motor " + std::to_string(sim::file_number(f.motor)) + " at " + std::to_string(f.x) + " " +
                std::to_string(f.y) + " " + std::to_string(f.tool) + " detail " + std::to_string(f.detail));
    log_.line("faults dropped " + std::to_string(machine_->faults_dropped()));
  }

 private:
  uint8_t note(const std::string& what, uint8_t v) {
    log_.at(clock_.monotonic_ns(), what + hex(v));
    return v;
  }
  std::unique_ptr<sim::Machine> machine_;
  Clock& clock_;
  Log& log_;
};

// A run of cells as text: the glyphs, then the attributes run by run.
std::string cells_text(const Cell* cells, int n) {
  std::string text, attrs;
  for (int i = 0; i < n; ++i) text += cp866_glyph(cells[i].ch);
  for (int i = 0; i < n;) {
    int j = i;
    while (j < n && cells[j].attr == cells[i].attr) ++j;
    attrs += " " + hex(cells[i].attr) + "x" + std::to_string(j - i);
    i = j;
  }
  return "|" + text + "|" + attrs;
}

// The terminal the program would have, every key asked for noted. When the
// screen is drawn depends on the real time between draws, so the draws are
// not noted: the screen the run ends with is taken from the console.
class TracingTerminal : public Terminal {
 public:
  TracingTerminal(std::unique_ptr<Terminal> inner, Clock& clock, Log& log)
      : inner_(std::move(inner)), clock_(clock), log_(log) {}
  void clear_terminal() override {
    note("clear_terminal");
    inner_->clear_terminal();
  }
  void draw(const ScreenImage& image) override { inner_->draw(image); }
  bool kbhit() override {
    const bool k = inner_->kbhit();
    note(k ? "kbhit yes" : "kbhit no");
    return k;
  }
  int getch() override {
    note("getch");
    const int k = inner_->getch();
    note("key " + std::to_string(k));
    return k;
  }
  void restore() override {
    note("restore");
    inner_->restore();
  }
  void set_cursor(int col, int row, bool visible) override { inner_->set_cursor(col, row, visible); }
  void ring_bell() override { inner_->ring_bell(); }

 private:
  void note(const std::string& what) { log_.at(clock_.monotonic_ns(), what); }
  std::unique_ptr<Terminal> inner_;
  Clock& clock_;
  Log& log_;
};

std::string screen_text(const ScreenImage& image) {
  std::string out;
  for (int r = 0; r < kScreenRows; ++r) out += cells_text(image.cells[r], kScreenCols) + "\n";
  return out;
}

int run(const Case& c) {
  Log log;
  std::unique_ptr<Clock> virtual_clock = make_virtual_clock(1700000000);
  install_stop_handlers();
  PcParts parts;
  auto clock = std::make_unique<TracingClock>(*virtual_clock, log);
  TracingClock& tracing_clock = *clock;
  parts.clock = std::move(clock);
  parts.clock_name = "virtual";
  parts.port = std::make_unique<TracingPort>(c.machine, *virtual_clock, log);
  parts.terminal = std::make_unique<TracingTerminal>(make_terminal(), *virtual_clock, log);
  parts.real_machine = c.real_machine;
  parts.machine_mark = c.real_machine ? "" : "SIMULATED";  // as the program's choice of PC marks it
  Pc pc(std::move(parts));
  const int status = run_job(pc, c.args.at(0).c_str());
  pc.release();
  tracing_clock.note_reads();
  const Screen& screen = pc.screen();
  std::ofstream out(".trace", std::ios::binary);
  out << log.text() << "screen, the cursor at " << screen.cursor_col() << " " << screen.cursor_row()
      << (screen.cursor_visible() ? " shown" : " hidden") << ", bells " << screen.bells_rung() << "\n"
      << screen_text(screen.image());
  return status;
}

}  // namespace
}  // namespace vexul::trace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  for (const vexul::trace::Case& c : vexul::trace::cases())
    if (c.name == argv[1]) return vexul::trace::run(c);
  std::fprintf(stderr, "no run named %s\n", argv[1]);
  return 2;
}
