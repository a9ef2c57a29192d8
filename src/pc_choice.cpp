// The environment settings that pick the backends.
#include "pc_choice.h"

#include <cstdlib>
#include <cstring>
#include <exception>

#include <unistd.h>

#include "platform/bridge_port.h"
#include "platform/ppdev_port.h"
#include "platform/serial_line.h"
#include "platform/tty_terminal.h"
#include "sim/machine.h"

namespace vexul {
namespace {

constexpr const char* kSimulatedMark = "SIMULATED";

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

}  // namespace

ClockChoice clock_from_env() {
  ClockChoice choice;
  const std::string c = env("VEXUL_CLOCK");
  const std::string rt = env("VEXUL_RT");
  if (!rt.empty() && rt != "0" && rt != "1") {
    choice.chosen = Outcome::refusal("vexul: VEXUL_RT=" + rt + ": must be 0 or 1");
  } else if (c.empty() || c == "real") {
    choice.clock = make_real_clock();
    choice.realtime_allowed = rt != "0";
  } else if (c == "virtual") {
    choice.clock = make_virtual_clock();  // nothing waits in real time: no help is asked
  } else {
    choice.chosen = Outcome::refusal("vexul: VEXUL_CLOCK=" + c + ": must be \"real\" or \"virtual\"");
  }
  return choice;
}

namespace {

Outcome port_from_env(Clock& clock, PcParts& parts) {
  const std::string p = env("VEXUL_PORT");
  if (p.empty() || p == "sim") {
    std::unique_ptr<sim::Machine> machine;
    Outcome opened;
    try {
      opened = sim::machine_from_env(clock, machine);
    } catch (const std::exception& e) {
      return Outcome::refusal(std::string("vexul: ") + e.what());
    }
    if (!opened.ok()) return Outcome::refusal("vexul: " + opened.report());
    parts.port = std::move(machine);
    parts.machine_mark = kSimulatedMark;
    return Outcome();
  }
  if (p[0] != '/')
    return Outcome::refusal("vexul: VEXUL_PORT=" + p +
                            ": must be \"sim\" or a device such as /dev/parport0 or /dev/ttyUSB0");
  // A terminal device is the USB bridge board's serial line; any other
  // device a parallel port.
  OpenedDevice device = open_device(p);
  Outcome opened;
  if (!device.opened.ok()) {
    // What it is cannot be asked of a device that does not open: a serial
    // line's usual name is taken for one, anything else is told as the
    // parallel port it was before there were bridges.
    if (p.rfind("/dev/tty", 0) == 0) return device.opened;
    opened = open_ppdev_port(p, parts.port);
  } else if (device.is_tty) {
    std::unique_ptr<BridgePort> bridge;
    opened = open_bridge_port(device.fd, p, clock, bridge, parts.step_clock);
    parts.port = std::move(bridge);
  } else {
    ::close(device.fd);
    opened = open_ppdev_port(p, parts.port);
  }
  if (!opened.ok()) return opened;
  parts.real_machine = true;
  parts.port_name = p;
  return Outcome();
}

}  // namespace

BridgeChoice bridge_from_env(Clock& calendar) {
  BridgeChoice choice;
  choice.device = env("VEXUL_PORT");
  if (choice.device.empty() || choice.device[0] != '/') return choice;
  OpenedDevice device = open_device(choice.device);
  if (!device.opened.ok()) {
    if (choice.device.rfind("/dev/tty", 0) == 0) choice.chosen = device.opened;
    return choice;
  }
  if (!device.is_tty) {
    ::close(device.fd);
    return choice;
  }
  choice.chosen = open_bridge_port(device.fd, choice.device, calendar, choice.port, choice.step_clock);
  return choice;
}

PcChoice pc_from_env(KeySet keys) {
  PcChoice choice;
  ClockChoice clock = clock_from_env();
  choice.chosen = clock.chosen;
  if (!choice.chosen.ok()) return choice;
  choice.chosen = terminal_size_check();
  if (!choice.chosen.ok()) return choice;
  PcParts parts;
  parts.realtime = std::make_unique<Realtime>(clock.realtime_allowed, make_system_realtime_kernel());
  choice.chosen = port_from_env(*clock.clock, parts);
  if (!choice.chosen.ok()) return choice;
  parts.clock_name = env("VEXUL_CLOCK") == "virtual" ? "virtual" : "real";
  parts.clock = std::move(clock.clock);
  parts.terminal = make_terminal(keys);
  choice.pc = std::make_unique<Pc>(std::move(parts));
  return choice;
}

}  // namespace vexul
