// The controller program of the three-axis PCB boring machine: one argument,
// the hole file. The platform comes from the environment (see docs/operating.md).
#include <cstdio>
#include <cstring>

#include "job/sequence.h"
#include "pc_choice.h"
#include "platform/report.h"
#include "platform/stop.h"
#include "version.h"

namespace {

constexpr const char* kHelp =
    "Usage: vexul HOLEFILE\n"
    "Bores the holes of HOLEFILE on the PCB boring machine, with the machine\n"
    "constants of vexul.cfg in the current directory; writes vexul.tmp (the\n"
    "job) and vexul.pos (the resume file) there.\n"
    "\n"
    "  --help       show this text\n"
    "  --version    show the version and the git revision\n"
    "\n"
    "Environment: VEXUL_PORT (sim or /dev/parportN), VEXUL_CLOCK (real or\n"
    "virtual), VEXUL_MACHINE (the simulated machine's file).\n"
    "A hole file whose name begins with a dash is given as ./-name.\n"
    "See vexul(1) and vexul.cfg(5).\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(vexul::kUsage, stdout);
    return 1;
  }
  if (std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s\n", vexul::version_line("vexul").c_str());
    return 0;
  }
  // Before the terminal goes raw: a Ctrl-C from here on leaves it restored.
  vexul::install_stop_handlers();
  vexul::PcChoice choice = vexul::pc_from_env();
  if (!choice.chosen.ok()) {
    // It may hold a path or a value from the environment: shown, not obeyed.
    std::fprintf(stderr, "%s\n", vexul::visible(choice.chosen.report()).c_str());
    return 1;
  }
  return vexul::run_job(*choice.pc, argv[1]);
}
