// vexul-port: checks a machine's wiring before its first job. Shows the home
// switches, the plunge-end sensor and the port's registers live and steps
// each motor by hand; it never homes and touches no file of a job.
#include <algorithm>
#include <cstdio>

#include "pc_choice.h"
#include "platform/report.h"
#include "platform/stop.h"
#include "port/panel.h"
#include "port/session.h"
#include "version.h"

namespace {

constexpr const char* kUsage =
    "Usage: vexul-port\n"
    "Shows the machine's home switches, plunge-end sensor and port registers live, and\n"
    "steps each motor by hand, one full step a key, at the slowest start period of\n"
    "vexul.cfg in this directory (10 ms without one): X with Left and Right, Y with Up\n"
    "and Down, the tool with Page Up and Page Down. q or ESC ends it.\n"
    "\n"
    "  --help       show this text\n"
    "  --version    show the version and the git revision\n"
    "\n"
    "Environment: VEXUL_PORT (sim or /dev/parportN), VEXUL_CLOCK (real or virtual),\n"
    "VEXUL_MACHINE (the simulated machine's file). See vexul-port(1).\n";

}  // namespace

int main(int argc, char** argv) {
  if (vexul::answered_help_or_version(argc, argv, kUsage, "vexul-port")) return 0;
  if (argc != 1) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  vexul::install_stop_handlers();
  int16_t period_ms = vexul::kDefaultHandPeriodMs;
  vexul::Disk disk;  // the settings are read before the PC is had
  if (const vexul::Outcome period = vexul::hand_step_period(disk, "vexul.cfg", period_ms); !period.ok()) {
    std::fprintf(stderr, "%s\n", vexul::visible(vexul::port_message(period.report())).c_str());
    return 1;
  }
  // Outlives the PC: its terminal draws the image once more when it is put back.
  vexul::ScreenImage image;
  vexul::PcChoice choice = vexul::pc_from_env(vexul::KeySet::with_cursor_keys);
  if (!choice.chosen.ok()) {
    std::fprintf(stderr, "%s\n", vexul::visible(vexul::port_message(choice.chosen.report())).c_str());
    return 1;
  }
  const int status = vexul::run_panel(*choice.pc, image, period_ms);
  choice.pc->release();
  // Every line the PC's parts left, as this program's.
  const std::string waiting = choice.pc->reports().waiting();
  for (size_t at = 0; at < waiting.size();) {
    const size_t end = std::min(waiting.find('\n', at), waiting.size());
    std::fprintf(stderr, "%s\n", vexul::port_message(waiting.substr(at, end - at)).c_str());
    at = end + 1;
  }
  return status;
}
