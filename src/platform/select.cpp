// The environment settings that pick the backends.
#include "platform/select.h"

#include <cstdlib>
#include <cstring>
#include <exception>

#include "platform/platform.h"
#include "platform/ppdev_port.h"
#include "platform/tty_terminal.h"
#include "sim/machine.h"

namespace vexul {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

}  // namespace

Outcome install_clock_from_env(bool& realtime_allowed) {
  const std::string c = env("VEXUL_CLOCK");
  const std::string rt = env("VEXUL_RT");
  if (!rt.empty() && rt != "0" && rt != "1") return Outcome::refusal("vexul: VEXUL_RT=" + rt + ": must be 0 or 1");
  if (c.empty() || c == "real") {
    install_clock(make_real_clock());
    realtime_allowed = rt != "0";
  } else if (c == "virtual") {
    install_clock(make_virtual_clock());
    realtime_allowed = false;  // nothing waits in real time
  } else {
    return Outcome::refusal("vexul: VEXUL_CLOCK=" + c + ": must be \"real\" or \"virtual\"");
  }
  return Outcome();
}

namespace {

Outcome install_port_from_env(bool& real_machine) {
  const std::string p = env("VEXUL_PORT");
  if (p.empty() || p == "sim") {
    try {
      install_port(sim::machine_from_env());
    } catch (const std::exception& e) {
      return Outcome::refusal(std::string("vexul: ") + e.what());
    }
    return Outcome();
  }
  if (p[0] != '/')
    return Outcome::refusal("vexul: VEXUL_PORT=" + p + ": must be \"sim\" or a device such as /dev/parport0");
  std::unique_ptr<PortBackend> port;
  Outcome opened = open_ppdev_port(p, port);
  if (!opened.ok()) return opened;
  install_port(std::move(port));
  real_machine = true;
  return Outcome();
}

}  // namespace

PlatformChoice install_platform_from_env(KeySet keys) {
  PlatformChoice choice;
  choice.installed = install_clock_from_env(choice.realtime_allowed);
  if (!choice.installed.ok()) return choice;
  choice.installed = terminal_size_check();
  if (!choice.installed.ok()) return choice;
  choice.installed = install_port_from_env(choice.real_machine);
  if (!choice.installed.ok()) return choice;
  install_terminal(make_terminal(keys));
  return choice;
}

}  // namespace vexul
