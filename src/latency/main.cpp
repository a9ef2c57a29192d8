// vexul-latency [SECONDS]: is this PC fit to drive the machine? Shows what the
// system is, runs the drive's step loop at 1 ms and at the fastest step
// period of vexul.cfg, with the controller's scheduling, while the user loads
// the PC, and judges the worst lateness against the moves of the settings.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "job/config.h"
#include "latency/latency.h"
#include "latency/progress.h"
#include "latency/system.h"
#include "pc_choice.h"
#include "platform/realtime.h"
#include "platform/stop.h"
#include "version.h"

namespace {

// Minutes, not seconds: a PC's worst pauses come from what else it does (a
// build, the mail, an update), and a short run may miss them.
constexpr double kDefaultSeconds = 300;
constexpr const char* kUsage =
    "Usage: vexul-latency [SECONDS]\n"
    "Runs the step loop for SECONDS (300 unless given), half at 1 ms and half at the fastest\n"
    "step period of vexul.cfg in this directory, while you load the PC. Ctrl-C ends it early\n"
    "with what it measured.\n"
    "\n"
    "  --help       show this text\n"
    "  --version    show the version and the git revision\n"
    "\n"
    "Exit status: 0 fit, 2 marginal, 3 not fit, 1 a bad argument. See vexul-latency(1).\n";

bool parse_seconds(int argc, char** argv, double& seconds) {
  seconds = kDefaultSeconds;
  if (argc == 1) return true;
  if (argc > 2) return false;
  char* end = nullptr;
  seconds = std::strtod(argv[1], &end);
  return end != argv[1] && *end == '\0' && seconds > 0 && seconds <= 86400;
}

struct Judged {
  vexul::MotionSettings motion;
  const char* name;  // where they come from
};

// The settings of vexul.cfg here, or those of the example.
Judged settings_to_judge() {
  vexul::JobSettings js;
  vexul::MotionSettings ms;
  if (vexul::read_config("vexul.cfg", js, ms).ok() && vexul::check_config(js, ms).ok()) return {ms, "vexul.cfg"};
  std::puts("no usable vexul.cfg here: judged for the settings of examples/vexul.cfg");
  return {vexul::example_motion_settings(), "examples/vexul.cfg"};
}

// The periods to measure: 1 ms, and the fastest of the settings when shorter.
std::vector<double> periods_to_measure(const vexul::MotionSettings& ms) {
  std::vector<double> periods{1.0};
  const double fastest = vexul::fastest_period_ms(ms);
  if (fastest > 0 && fastest < 1) periods.push_back(fastest);
  return periods;
}

void show_system(const vexul::RealtimeGrant& grant) {
  const std::unique_ptr<vexul::SystemFiles> files = vexul::make_system_files();
  for (const vexul::SystemLine& line : vexul::system_lines(*files, grant))
    std::printf("%s %s\n", line.favourable ? " " : "!", line.text.c_str());
}

// Each period for its share of the time, until the last or a Ctrl-C.
std::vector<vexul::Lateness> measure(vexul::Clock& clock, const std::vector<double>& periods, double seconds,
                                     double rule_ms, vexul::ProgressPrinter& printer) {
  std::vector<vexul::Lateness> runs;
  for (double period : periods) {
    const double share = seconds / static_cast<double>(periods.size());
    const auto steps = static_cast<uint64_t>(std::llround(share * 1000 / period)) + 1;
    printer.begin(period, share);
    runs.push_back(vexul::summarise(vexul::run_steps(clock, period, steps, &printer.progress()), period, rule_ms));
    printer.end(vexul::lateness_line(runs.back()));
    if (vexul::stop_requested() != 0) break;
  }
  return runs;
}

}  // namespace

int main(int argc, char** argv) {
  if (vexul::answered_help_or_version(argc, argv, kUsage, "vexul-latency")) return 0;
  double seconds = 0;
  if (!parse_seconds(argc, argv, seconds)) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  vexul::install_stop_handlers();
  const vexul::ClockChoice clock = vexul::clock_from_env();
  if (!clock.chosen.ok()) {
    std::fprintf(stderr, "%s\n", clock.chosen.report().c_str());
    return 1;
  }
  const Judged judged = settings_to_judge();
  const std::vector<double> periods = periods_to_measure(judged.motion);
  const double rule_ms = vexul::fastest_period_ms(judged.motion);
  std::vector<vexul::Lateness> runs;
  {
    // The printer's thread first, so that it stays at the normal priority.
    vexul::ProgressPrinter printer(stdout, isatty(STDOUT_FILENO) == 1);
    vexul::Realtime realtime(clock.realtime_allowed, vexul::make_system_realtime_kernel());
    show_system(realtime.enter(*clock.clock));
    std::printf("measuring %.0f s: load the PC now as it will be loaded while a job runs "
                "(a build, a video, a browser); Ctrl-C ends it early\n", seconds);
    std::fflush(stdout);
    runs = measure(*clock.clock, periods, seconds, rule_ms, printer);
  }
  const vexul::Judgement j = vexul::judge(runs, rule_ms);
  for (const std::string& line : vexul::judgement_lines(j, judged.motion, judged.name)) std::puts(line.c_str());
  if (vexul::stop_requested() != 0) return 128 + vexul::stop_requested();
  return j.verdict == vexul::Verdict::fit ? 0 : j.verdict == vexul::Verdict::marginal ? 2 : 3;
}
