// The PC's parallel port as the program sees it: three 8-bit registers.
// One backend is chosen at start-up (simulated machine or ppdev device).
#pragma once
#include <cstdint>

namespace vexul {

class PortBackend {
 public:
  virtual ~PortBackend() = default;
  virtual void write_data(uint8_t value) = 0;
  virtual uint8_t read_status() = 0;
  virtual uint8_t read_control() = 0;
  virtual void write_control(uint8_t value) = 0;
};

}  // namespace vexul
