// Chooses the PC under the program from the environment, once at start-up:
// VEXUL_PORT (unset or "sim": the simulated machine; a terminal device such
// as /dev/ttyUSB0: the USB bridge board; any other device path: ppdev),
// VEXUL_CLOCK (unset or "real"; "virtual"), VEXUL_RT (unset or 1: memory
// locked, a real-time priority and the CPU latency request where allowed, on
// the real clock; 0: none of them), and the operator's terminal. This is the one place that knows every
// backend; the programs' entries call it.
#pragma once
#include <memory>

#include "pc/pc.h"
#include "platform/bridge_port.h"
#include "platform/clock.h"
#include "platform/outcome.h"
#include "platform/terminal.h"

namespace vexul {

struct ClockChoice {
  Outcome chosen;  // fails with the setting that cannot be used
  std::unique_ptr<Clock> clock;
  bool realtime_allowed = false;  // the real clock, and VEXUL_RT not 0
};

// The clock alone (VEXUL_CLOCK, VEXUL_RT); a bad setting is refused with its
// value named.
ClockChoice clock_from_env();

struct BridgeChoice {
  Outcome chosen;                    // fails with why the board cannot be had
  std::unique_ptr<BridgePort> port;  // none: VEXUL_PORT names no terminal device
  std::unique_ptr<Clock> step_clock;  // the board's planning clock
  std::string device;
};

// The USB bridge board when VEXUL_PORT names a terminal device, its steps
// timed on a planning clock whose calendar is calendar.
BridgeChoice bridge_from_env(Clock& calendar);

struct PcChoice {
  Outcome chosen;  // fails with why the PC cannot be had
  std::unique_ptr<Pc> pc;
};

// The clock, the port and the terminal, in that order; the terminal is taken
// over only once everything else is to be had, reporting keys. The system's
// help in keeping time comes with it, allowed as VEXUL_RT and the clock say.
PcChoice pc_from_env(KeySet keys = KeySet::letters);

}  // namespace vexul
