// vexul-port: checks a machine's wiring before its first job. Shows the home
// switches, the plunge-end sensor and the port's registers live and steps
// each motor by hand; it never homes and touches no file of a job.
#include <cstdio>
#include <cstring>
#include <string>

#include "motion/port.h"
#include "pc_choice.h"
#include "platform/report.h"
#include "platform/stop.h"
#include "port/panel.h"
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

// The port as the controller's end leaves it, without its homing: Auto Feed
// cleared, Select In toggled back, Initialize pulsed.
void release_lines(vexul::PortBackend& port) {
  vexul::control_clear(port, vexul::kControlAutoFeed);
  vexul::port_shutdown(port);
}

// The panel from the port's start-up to its closing lines, and every way out:
// q or ESC 0, Ctrl-C 128 + the signal, input that ends 1, a port that fails
// 1 with nothing more written to it. The terminal is put back on every one.
int run_panel(vexul::Pc& pc, int16_t period_ms) {
  static vexul::ScreenImage image;  // the terminal draws it once more when it is put back
  vexul::Terminal& terminal = pc.terminal();
  int status = 0;
  bool port_usable = true;
  std::string failure;
  try {
    vexul::port_startup(pc.port());
    vexul::Panel panel(pc, image, period_ms);
    panel.run();
  } catch (const vexul::Stop& stop) {
    status = 128 + stop.signo;
  } catch (const vexul::InputEnded&) {
    status = 1;
  } catch (const vexul::PortFailed& f) {
    port_usable = false;
    failure = f.report;
    status = 1;
  }
  if (port_usable) {
    try {
      release_lines(pc.port());
    } catch (const vexul::PortFailed& f) {
      failure = f.report;
      status = 1;
    }
  }
  terminal.restore();
  pc.release();
  if (!failure.empty()) pc.reports().add(failure);
  pc.reports().flush();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s\n", vexul::version_line("vexul-port").c_str());
    return 0;
  }
  if (argc != 1) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  vexul::install_stop_handlers();
  int16_t period_ms = vexul::kDefaultHandPeriodMs;
  if (const vexul::Outcome period = vexul::hand_step_period("vexul.cfg", period_ms); !period.ok()) {
    std::fprintf(stderr, "%s\n", vexul::visible(period.report()).c_str());
    return 1;
  }
  vexul::PcChoice choice = vexul::pc_from_env(vexul::KeySet::with_cursor_keys);
  if (!choice.chosen.ok()) {
    std::fprintf(stderr, "%s\n", vexul::visible(choice.chosen.report()).c_str());
    return 1;
  }
  return run_panel(*choice.pc, period_ms);
}
