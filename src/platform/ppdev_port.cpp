// The ppdev backend: its system calls, every result checked. ppdev inverts
// nothing, and the control value read back is the driver's copy.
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

class LinuxPpdevSystem : public PpdevSystem {
 public:
  int open(const char* path, int flags) override { return ::open(path, flags); }
  int ioctl(int fd, unsigned long request, void* argument) override { return ::ioctl(fd, request, argument); }
  int close(int fd) override { return ::close(fd); }
};

}  // namespace

std::unique_ptr<PpdevSystem> linux_ppdev_system() { return std::make_unique<LinuxPpdevSystem>(); }

PpdevPort::PpdevPort(std::string device, std::unique_ptr<PpdevSystem> system)
    : device_(std::move(device)), system_(std::move(system)) {}

PpdevPort::~PpdevPort() {
  if (claimed_) system_->ioctl(fd_, PPRELEASE, nullptr);
  if (fd_ >= 0) system_->close(fd_);
}

Outcome PpdevPort::start() {
  const int fd = system_->open(device_.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return Outcome::system_error("vexul: " + device_ + ": cannot open the parallel port", errno);
  const char* step = nullptr;
  if (system_->ioctl(fd, PPEXCL, nullptr) < 0) {
    step = "cannot get exclusive access to the parallel port";
  } else if (system_->ioctl(fd, PPCLAIM, nullptr) < 0) {
    step = "cannot claim the parallel port";
  }
  if (step != nullptr) {
    Outcome failed = Outcome::system_error("vexul: " + device_ + ": " + step, errno);
    system_->close(fd);
    return failed;
  }
  fd_ = fd;
  claimed_ = true;
  return Outcome();
}

uint8_t PpdevPort::access(unsigned long request, uint8_t value, const char* what) {
  if (!failure_.empty()) throw PortFailed{failure_};
  unsigned char v = value;
  if (system_->ioctl(fd_, request, &v) < 0) {
    failure_ = "vexul: " + device_ + ": cannot " + what + " of the parallel port: " + std::strerror(errno);
    throw PortFailed{failure_};
  }
  return v;
}

void PpdevPort::write_data(uint8_t value) { access(PPWDATA, value, "write the data register"); }
uint8_t PpdevPort::read_status() { return access(PPRSTATUS, 0, "read the status register"); }
uint8_t PpdevPort::read_control() { return access(PPRCONTROL, 0, "read the control register"); }
void PpdevPort::write_control(uint8_t value) { access(PPWCONTROL, value, "write the control register"); }

Outcome open_ppdev_port(const std::string& device, std::unique_ptr<PortBackend>& port) {
  auto ppdev = std::make_unique<PpdevPort>(device, linux_ppdev_system());
  Outcome started = ppdev->start();
  if (started.ok()) port = std::move(ppdev);
  return started;
}

}  // namespace vexul
