// Chooses the PC under the program from the environment, once at start-up:
// VEXUL_PORT (unset or "sim": the simulated machine; a device path: ppdev),
// VEXUL_CLOCK (unset or "real"; "virtual"), VEXUL_RT (unset or 1: memory
// locked, a real-time priority and the CPU latency request where allowed, on
// the real clock; 0: none of them), and the operator's terminal.
#pragma once
#include <string>

#include "platform/outcome.h"
#include "platform/terminal.h"

namespace vexul {

struct PlatformChoice {
  Outcome installed;         // fails with why the platform cannot be had
  bool real_machine = false; // a device port: resume writes must reach the disk
  bool realtime_allowed = false; // the real clock, and VEXUL_RT not 0
};

// Installs the clock alone (VEXUL_CLOCK) and tells whether the system's help
// in keeping time may be asked (VEXUL_RT); a bad setting is refused with its
// value named.
Outcome install_clock_from_env(bool& realtime_allowed);

// Installs the clock, the port and the terminal, in that order; the terminal
// is taken over only once everything else is to be had, reporting keys.
PlatformChoice install_platform_from_env(KeySet keys = KeySet::letters);

}  // namespace vexul
