// The PC's parallel port as the program sees it: three 8-bit registers.
// One backend is chosen at start-up (simulated machine or ppdev device).
#pragma once
#include <cstdint>
#include <string>

namespace vexul {

// A register access that failed after the start (a card that dropped off the
// bus, a driver unloaded, a cable pulled on some cards). The backend makes no
// access after the first that failed: every later one throws this again.
// The report names the device, the access and the system's reason.
struct PortFailed {
  std::string report;
};

// The four register accesses; a backend whose access fails throws PortFailed.
class PortBackend {
 public:
  virtual ~PortBackend() = default;
  virtual void write_data(uint8_t value) = 0;
  virtual uint8_t read_status() = 0;
  virtual uint8_t read_control() = 0;
  virtual void write_control(uint8_t value) = 0;
};

}  // namespace vexul
