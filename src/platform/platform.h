// The PC under the program: port, clock and terminal, each chosen once at
// start-up from the environment and reached through these accessors.
#pragma once
#include <memory>
#include "platform/clock.h"
#include "platform/port.h"
#include "platform/terminal.h"

namespace vexul {

PortBackend& port_backend();
Clock& clock();
Terminal& terminal();

// Installs the backends; the platform owns them from then on. Tests install
// fakes the same way.
void install_port(std::unique_ptr<PortBackend> port);
void install_clock(std::unique_ptr<Clock> clock);
void install_terminal(std::unique_ptr<Terminal> terminal);

// Releases every backend (the simulated machine saves its file then).
void uninstall_platform();

}  // namespace vexul
