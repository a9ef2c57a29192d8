// vexul-latency [SECONDS]: is this PC fit to drive the machine? Shows what the
// system is, runs the drive's step loop at 1 ms and at the fastest step
// period of vexul.cfg, with the controller's scheduling, while the user loads
// the PC, and judges the worst lateness against the moves of the settings.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "job/config.h"
#include "latency/board_check.h"
#include "latency/check.h"
#include "latency/latency.h"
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
    "With VEXUL_PORT naming a USB bridge board's serial line (/dev/ttyUSB0), the board is\n"
    "measured and judged instead: it times the steps.\n"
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
Judged settings_to_judge(vexul::Disk& disk) {
  vexul::JobSettings js;
  vexul::MotionSettings ms;
  if (vexul::read_config(disk, "vexul.cfg", js, ms).ok() && vexul::check_config(js, ms).ok()) return {ms, "vexul.cfg"};
  std::puts("no usable vexul.cfg here: judged for the settings of examples/vexul.cfg");
  return {vexul::example_motion_settings(), "examples/vexul.cfg"};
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
  vexul::Disk disk;
  const Judged judged = settings_to_judge(disk);
  // A USB bridge board keeps the motors' time: it is judged, not the PC.
  vexul::BridgeChoice bridge = vexul::bridge_from_env(*clock.clock);
  if (!bridge.chosen.ok()) {
    std::fprintf(stderr, "%s\n", bridge.chosen.report().c_str());
    return 1;
  }
  if (bridge.port)
    return vexul::check_board({*bridge.port, *bridge.step_clock, bridge.device.c_str(), judged.motion, judged.name,
                               seconds, stdout});
  vexul::Realtime realtime(clock.realtime_allowed, vexul::make_system_realtime_kernel());
  const std::unique_ptr<vexul::SystemFiles> files = vexul::make_system_files();
  return vexul::check_pc({*clock.clock, realtime, *files, judged.motion, judged.name, seconds, stdout,
                          isatty(STDOUT_FILENO) == 1});
}
