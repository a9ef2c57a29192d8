// The four port operations over the chosen backend, and the control-line steps.
#include "motion/wiring.h"

#include "platform/stop.h"

namespace vexul {

void write_data(PortBackend& port, unsigned value) { port.write_data(static_cast<uint8_t>(value & 0xFF)); }

uint8_t read_status(PortBackend& port) {
  // Creeps and the probe poll the status before every step, also at speed 0
  // where no wait runs: this is where Ctrl-C reaches them.
  check_stop();
  return port.read_status();
}

uint8_t read_control(PortBackend& port) { return port.read_control(); }

void write_control(PortBackend& port, uint8_t value) { port.write_control(value); }

void control_clear(PortBackend& port, uint8_t mask) {
  write_control(port, read_control(port) & static_cast<uint8_t>(~mask));
}
void control_set(PortBackend& port, uint8_t mask) { write_control(port, read_control(port) | mask); }
void control_toggle(PortBackend& port, uint8_t mask) { write_control(port, read_control(port) ^ mask); }

void port_startup(PortBackend& port) {
  write_data(port, 0);
  control_clear(port, kControlInit);
  control_set(port, kControlInit);
  control_set(port, kControlSelectIn);
}

void port_shutdown(PortBackend& port) {
  control_toggle(port, kControlSelectIn);
  control_clear(port, kControlInit);
  control_set(port, kControlInit);
}

}  // namespace vexul
