// The installed backends of the port, the clock and the terminal.
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>

namespace vexul {
namespace {

std::unique_ptr<PortBackend> g_port;
std::unique_ptr<Clock> g_clock;
std::unique_ptr<Terminal> g_terminal;

template <typename T>
T& installed(const std::unique_ptr<T>& p, const char* what) {
  if (!p) {
    std::fprintf(stderr, "vexul: no %s installed\n", what);
    std::abort();
  }
  return *p;
}

}  // namespace

PortBackend& port_backend() { return installed(g_port, "port"); }
Clock& clock() { return installed(g_clock, "clock"); }
Terminal& terminal() { return installed(g_terminal, "terminal"); }

void install_port(std::unique_ptr<PortBackend> port) { g_port = std::move(port); }
void install_clock(std::unique_ptr<Clock> clock) { g_clock = std::move(clock); }
void install_terminal(std::unique_ptr<Terminal> terminal) { g_terminal = std::move(terminal); }

void uninstall_platform() {
  g_terminal.reset();
  g_port.reset();
  g_clock.reset();
}

}  // namespace vexul
