// The four port operations as ppdev ioctls on the raw register bits; ppdev
// inverts nothing, and the control value read back is the driver's copy.
#include "platform/ppdev_port.h"

#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vexul {
namespace {

class PpdevPort : public PortBackend {
 public:
  explicit PpdevPort(int fd) : fd_(fd) {}
  ~PpdevPort() override {
    ioctl(fd_, PPRELEASE);
    ::close(fd_);
  }
  void write_data(uint8_t value) override {
    unsigned char v = value;
    ioctl(fd_, PPWDATA, &v);
  }
  uint8_t read_status() override {
    unsigned char v = 0;
    ioctl(fd_, PPRSTATUS, &v);
    return v;
  }
  uint8_t read_control() override {
    unsigned char v = 0;
    ioctl(fd_, PPRCONTROL, &v);
    return v;
  }
  void write_control(uint8_t value) override {
    unsigned char v = value;
    ioctl(fd_, PPWCONTROL, &v);
  }

 private:
  int fd_;
};

Outcome failure(const std::string& device, const char* step, int errnum) {
  return Outcome::system_error("vexul: " + device + ": " + step, errnum);
}

}  // namespace

Outcome open_ppdev_port(const std::string& device, std::unique_ptr<PortBackend>& port) {
  int fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return failure(device, "cannot open the parallel port", errno);
  const char* step = nullptr;
  if (ioctl(fd, PPEXCL) < 0) {
    step = "cannot get exclusive access to the parallel port";
  } else if (ioctl(fd, PPCLAIM) < 0) {
    step = "cannot claim the parallel port";
  }
  if (step != nullptr) {
    Outcome failed = failure(device, step, errno);
    ::close(fd);
    return failed;
  }
  port = std::make_unique<PpdevPort>(fd);
  return Outcome();
}

}  // namespace vexul
