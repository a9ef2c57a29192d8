// The PC check's run: the system lines, each period for its share of the
// time, and the verdict.
#include "latency/check.h"

#include <cmath>
#include <string>
#include <vector>

#include "latency/latency.h"
#include "latency/progress.h"
#include "platform/stop.h"

namespace vexul {
namespace {

void show_system(std::FILE* out, SystemFiles& files, const RealtimeGrant& grant) {
  for (const SystemLine& line : system_lines(files, grant))
    std::fprintf(out, "%s %s\n", line.favourable ? " " : "!", line.text.c_str());
}

// Each period for its share of the time, until the last or a Ctrl-C.
std::vector<Lateness> measure(Clock& clock, const std::vector<double>& periods, double seconds, double rule_ms,
                              ProgressPrinter& printer) {
  std::vector<Lateness> runs;
  for (double period : periods) {
    const double share = seconds / static_cast<double>(periods.size());
    const auto steps = static_cast<uint64_t>(std::llround(share * 1000 / period)) + 1;
    printer.begin(period, share);
    runs.push_back(summarise(run_steps(clock, period, steps, &printer.progress()), period, rule_ms));
    printer.end(lateness_line(runs.back()));
    if (stop_requested() != 0) break;
  }
  return runs;
}

}  // namespace

std::vector<double> periods_to_measure(const MotionSettings& ms) {
  std::vector<double> periods{1.0};
  const double fastest = fastest_period_ms(ms);
  if (fastest > 0 && fastest < 1) periods.push_back(fastest);
  return periods;
}

int check_pc(const PcCheck& check) {
  const double rule_ms = fastest_period_ms(check.motion);
  std::vector<Lateness> runs;
  {
    // The printer's thread first, so that it stays at the normal priority.
    ProgressPrinter printer(check.out, check.terminal);
    show_system(check.out, check.files, check.realtime.enter(check.clock));
    std::fprintf(check.out,
                 "measuring %.0f s: load the PC now as it will be loaded while a job runs "
                 "(a build, a video, a browser); Ctrl-C ends it early\n",
                 check.seconds);
    std::fflush(check.out);
    runs = measure(check.clock, periods_to_measure(check.motion), check.seconds, rule_ms, printer);
    check.realtime.leave();
  }
  const Judgement j = judge(runs, rule_ms);
  for (const std::string& line : judgement_lines(j, check.motion, check.settings_name))
    std::fprintf(check.out, "%s\n", line.c_str());
  std::fflush(check.out);
  if (stop_requested() != 0) return 128 + stop_requested();
  return verdict_status(j.verdict);
}

}  // namespace vexul
