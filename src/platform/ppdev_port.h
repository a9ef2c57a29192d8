// A real machine on a PC parallel port through the Linux ppdev device.
#pragma once
#include <memory>
#include <string>

#include "platform/outcome.h"
#include "platform/port.h"

namespace vexul {

// The system calls of the backend, made as the C library makes them: a call
// that fails returns -1 with errno set. Tests pass a recording one.
class PpdevSystem {
 public:
  virtual ~PpdevSystem() = default;
  virtual int open(const char* path, int flags) = 0;
  virtual int ioctl(int fd, unsigned long request, void* argument) = 0;
  virtual int close(int fd) = 0;
};

// The kernel's own calls.
std::unique_ptr<PpdevSystem> linux_ppdev_system();

// The four port operations as ppdev ioctls on the raw register bits. Every
// call's result is checked: a register access that fails throws PortFailed,
// and from then on the device is not touched but to release and close it.
class PpdevPort : public PortBackend {
 public:
  PpdevPort(std::string device, std::unique_ptr<PpdevSystem> system);
  // Releases the port when it was claimed and closes the device when it was
  // opened; their results no longer matter.
  ~PpdevPort() override;
  PpdevPort(const PpdevPort&) = delete;
  PpdevPort& operator=(const PpdevPort&) = delete;

  // Opens the device (read and write, closed on exec), asks for exclusive
  // access and claims the port, in that order. A failure's report names the
  // device, the step and the system's reason; the device is closed again.
  Outcome start();

  void write_data(uint8_t value) override;
  uint8_t read_status() override;
  uint8_t read_control() override;
  void write_control(uint8_t value) override;

 private:
  uint8_t access(unsigned long request, uint8_t value, const char* what);

  std::string device_;
  std::unique_ptr<PpdevSystem> system_;
  int fd_ = -1;
  bool claimed_ = false;
  std::string failure_;  // the report of the access that failed, empty while none has
};

// A started PpdevPort on the device, in port.
Outcome open_ppdev_port(const std::string& device, std::unique_ptr<PortBackend>& port);

}  // namespace vexul
