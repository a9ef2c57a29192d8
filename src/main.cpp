// The controller program of the three-axis PCB boring machine: one argument,
// the hole file. The platform comes from the environment (see README).
#include <cstdio>

#include "job/sequence.h"
#include "platform/platform.h"
#include "platform/report.h"
#include "platform/select.h"
#include "platform/stop.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(vexul::kUsage, stdout);
    return 1;
  }
  // Before the terminal goes raw: a Ctrl-C from here on leaves it restored.
  vexul::install_stop_handlers();
  const vexul::PlatformChoice choice = vexul::install_platform_from_env();
  if (!choice.error.empty()) {
    vexul::uninstall_platform();
    // It may hold a path or a value from the environment: shown, not obeyed.
    std::fprintf(stderr, "%s\n", vexul::visible(choice.error).c_str());
    return 1;
  }
  return vexul::run_job(argv[1], choice.real_machine);
}
