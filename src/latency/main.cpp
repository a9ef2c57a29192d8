// vexul-latency [SECONDS]: is this PC fit to drive the machine? Runs the
// drive's step loop at 1 ms and at the fastest step period of vexul.cfg, with
// the controller's scheduling, while the user loads the PC, and judges the
// lateness of the steps.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "job/config.h"
#include "latency/latency.h"
#include "platform/realtime.h"
#include "platform/select.h"
#include "platform/stop.h"
#include "version.h"

namespace {

constexpr double kDefaultSeconds = 60;
constexpr const char* kUsage =
    "Usage: vexul-latency [SECONDS]\n"
    "Runs the step loop for SECONDS (60 unless given), half at 1 ms and half at the fastest\n"
    "step period of vexul.cfg in this directory, while you load the PC.\n"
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

// The periods to measure: 1 ms, and the fastest of the settings when shorter.
std::vector<double> periods_to_measure() {
  std::vector<double> periods{1.0};
  vexul::JobSettings js;
  vexul::MotionSettings ms;
  if (!vexul::read_config("vexul.cfg", js, ms).ok() || !vexul::check_config(js, ms).ok()) {
    std::puts("no usable vexul.cfg here: 1 ms only");
    return periods;
  }
  const double fastest = vexul::fastest_period_ms(ms);
  if (!(fastest > 0)) {
    std::puts("vexul.cfg: a ramp runs down to no wait at all, steps as fast as the port takes them;"
              " 1 ms only");
  } else if (fastest < 1) {
    periods.push_back(fastest);
  }
  return periods;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s\n", vexul::version_line("vexul-latency").c_str());
    return 0;
  }
  double seconds = 0;
  if (!parse_seconds(argc, argv, seconds)) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  vexul::install_stop_handlers();
  if (const vexul::Outcome clock = vexul::install_clock_from_env(); !clock.ok()) {
    std::fprintf(stderr, "%s\n", clock.report().c_str());
    return 1;
  }
  const std::vector<double> periods = periods_to_measure();
  const std::string realtime = vexul::enter_realtime();
  if (!realtime.empty()) std::puts(realtime.c_str());
  else if (vexul::realtime_priority() > 0)
    std::printf("real-time priority %d, memory locked\n", vexul::realtime_priority());
  std::printf("measuring %.0f s: load the PC now as it will be loaded while a job runs "
              "(a build, a video, a browser)\n", seconds);
  std::fflush(stdout);

  vexul::Verdict verdict = vexul::Verdict::fit;
  for (double period : periods) {
    const double share = seconds / static_cast<double>(periods.size());
    const auto steps = static_cast<uint64_t>(std::llround(share * 1000 / period)) + 1;
    const vexul::Lateness l = vexul::summarise(vexul::run_steps(period, steps), period);
    std::puts(vexul::lateness_line(l).c_str());
    std::fflush(stdout);
    const vexul::Verdict v = vexul::judge(l);
    if (v > verdict) verdict = v;
    if (vexul::stop_requested() != 0) break;
  }
  std::printf("verdict: %s (a step is late past a quarter of its period or 250 us, whichever is "
              "less; fit: no step late; marginal: at most 1 in 1000 late; not fit: more)\n",
              vexul::verdict_name(verdict));
  if (vexul::stop_requested() != 0) return 128 + vexul::stop_requested();
  return verdict == vexul::Verdict::fit ? 0 : verdict == vexul::Verdict::marginal ? 2 : 3;
}
