// The four port operations over the chosen backend, and the control-line steps.
#include "motion/port.h"

#include "platform/platform.h"
#include "platform/stop.h"

namespace vexul {

void write_data(unsigned value) { port_backend().write_data(static_cast<uint8_t>(value & 0xFF)); }

uint8_t read_status() {
  // Creeps and the probe poll the status before every step, also at speed 0
  // where no wait runs: this is where Ctrl-C reaches them.
  check_stop();
  return port_backend().read_status();
}

uint8_t read_control() { return port_backend().read_control(); }

void write_control(uint8_t value) { port_backend().write_control(value); }

void control_clear(uint8_t mask) { write_control(read_control() & static_cast<uint8_t>(~mask)); }

void control_set(uint8_t mask) { write_control(read_control() | mask); }

void control_toggle(uint8_t mask) { write_control(read_control() ^ mask); }

void port_startup() {
  write_data(0);
  control_clear(kControlInit);
  control_set(kControlInit);
  control_set(kControlSelectIn);
}

void port_shutdown() {
  control_toggle(kControlSelectIn);
  control_clear(kControlInit);
  control_set(kControlInit);
}

}  // namespace vexul
