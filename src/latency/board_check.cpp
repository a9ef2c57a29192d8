// The bridge board's check: each period for its share of the time, queued
// on the board; its figures after each, and the verdict.
#include "latency/board_check.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "latency/check.h"
#include "motion/late_steps.h"
#include "platform/stop.h"

namespace vexul {
namespace {

// The drive's strobes with the select code after the three motors' (64,
// data bit 6 alone), which names no motor of the machine: the board times
// each as a step, and a machine on the cable holds still.
class NoMotorSelected : public PortBackend {
 public:
  static constexpr uint8_t kSelectNone = 0x40;
  explicit NoMotorSelected(PortBackend& port) : port_(port) {}
  void write_data(uint8_t v) override { port_.write_data(v); }
  uint8_t read_status() override { return port_.read_status(); }
  uint8_t read_control() override { return port_.read_control(); }
  void write_control(uint8_t v) override { port_.write_control(v); }
  void strobe(uint8_t pattern, uint8_t, uint8_t) override {
    port_.strobe(pattern, static_cast<uint8_t>(pattern | kSelectNone), pattern);
  }
  void move_ends() override { port_.move_ends(); }

 private:
  PortBackend& port_;
};

std::string run_line(const BoardRun& r) {
  char buf[300];
  std::snprintf(buf, sizeof buf,
                "the board, period %.3f ms: %llu steps, %lu events replayed, %lu later than 4 us, the latest "
                "%.1f us late; its queue ran dry mid-move %llu times",
                r.period_ms, static_cast<unsigned long long>(r.steps), static_cast<unsigned long>(r.timing.replayed),
                static_cast<unsigned long>(r.timing.late), static_cast<double>(r.timing.worst_ns) / 1e3,
                static_cast<unsigned long long>(r.timing.underruns));
  return buf;
}

std::string verdict_line(Verdict v, const std::vector<BoardRun>& runs, double rule_ms) {
  int64_t worst = 0;
  uint64_t dry = 0;
  for (const BoardRun& r : runs) {
    worst = std::max(worst, r.timing.worst_ns);
    dry += r.timing.underruns;
  }
  char why[300];
  if (v == Verdict::fit) {
    std::snprintf(why, sizeof why, "every step within 4 us of its time, the latest %.1f us", worst / 1e3);
  } else if (v == Verdict::marginal) {
    std::snprintf(why, sizeof why,
                  "steps up to %.1f us late, none past a quarter of the fastest move's %.3f ms: a motor rides them "
                  "through",
                  worst / 1e3, rule_ms);
  } else if (dry > 0) {
    std::snprintf(why, sizeof why,
                  "the PC let the board's queue run dry %llu times in the middle of a move: a step due was not "
                  "there, which can stall a motor",
                  static_cast<unsigned long long>(dry));
  } else if (runs.empty() || runs.front().timing.replayed == 0) {
    std::snprintf(why, sizeof why, "nothing replayed");
  } else {
    std::snprintf(why, sizeof why, "a step %.1f us late, past a quarter of the fastest move's %.3f ms", worst / 1e3,
                  rule_ms);
  }
  return std::string("verdict: ") + verdict_name(v) + " (" + why + ")";
}

}  // namespace

Verdict board_verdict(const std::vector<BoardRun>& runs, double rule_ms) {
  const int64_t threshold = late_threshold_ns(static_cast<int64_t>(rule_ms * 1e6));
  uint64_t replayed = 0, late = 0, dry = 0;
  int64_t worst = 0;
  for (const BoardRun& r : runs) {
    replayed += r.timing.replayed;
    late += r.timing.late;
    dry += r.timing.underruns;
    worst = std::max(worst, r.timing.worst_ns);
  }
  if (replayed == 0 || dry > 0 || worst > threshold) return Verdict::not_fit;
  return late > 0 ? Verdict::marginal : Verdict::fit;
}

int check_board(const BoardCheck& check) {
  const double rule_ms = fastest_period_ms(check.motion);
  std::fprintf(check.out,
               "%s: a USB bridge board times the steps; measuring it for %.0f s, its steps selecting no motor of the "
               "machine (load the PC now as it will be loaded while a job runs; Ctrl-C ends it early)\n",
               check.device, check.seconds);
  std::fflush(check.out);
  NoMotorSelected nowhere(check.port);
  std::vector<BoardRun> runs;
  const std::vector<double> periods = periods_to_measure(check.motion);
  for (double period : periods) {
    const double share = check.seconds / static_cast<double>(periods.size());
    BoardRun r;
    r.period_ms = period;
    r.steps = static_cast<uint64_t>(std::llround(share * 1000 / period)) + 1;
    try {
      check.port.restart_figures();
      run_steps(nowhere, check.step_clock, period, r.steps);
      r.timing = check.port.timing();
    } catch (const PortFailed& f) {
      std::fprintf(check.out, "%s\n", f.report.c_str());
      return 1;
    }
    runs.push_back(r);
    std::fprintf(check.out, "%s\n", run_line(r).c_str());
    std::fflush(check.out);
    if (stop_requested() != 0) break;
  }
  const Verdict v = board_verdict(runs, rule_ms);
  std::fprintf(check.out, "fastest move of %s: %s, down to %.3f ms a step\n", check.settings_name,
               fastest_move(settings_moves(check.motion)).name, rule_ms);
  std::fprintf(check.out, "%s\n", verdict_line(v, runs, rule_ms).c_str());
  std::fflush(check.out);
  if (stop_requested() != 0) return 128 + stop_requested();
  return verdict_status(v);
}

}  // namespace vexul
