// The terminal device as the bridge's serial line: raw, 8N1, no flow
// control, reads by poll against the monotonic clock.
#include "platform/serial_line.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/clock.h"

namespace vexul {
namespace {

class TtyLine : public SerialLine {
 public:
  explicit TtyLine(int fd) : fd_(fd) {}
  ~TtyLine() override { ::close(fd_); }
  TtyLine(const TtyLine&) = delete;
  TtyLine& operator=(const TtyLine&) = delete;

  bool write(const uint8_t* bytes, size_t n) override {
    while (n > 0) {
      const ssize_t w = ::write(fd_, bytes, n);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && errno == EAGAIN) {
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, 1000) <= 0) return false;  // a line that takes nothing for a second has failed
        continue;
      }
      if (w <= 0) return false;
      bytes += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }
  ssize_t read(uint8_t* into, size_t room, int64_t deadline_ns) override {
    for (;;) {
      // A raw line with nothing to read gives 0 or EAGAIN; a line gone
      // (a USB serial chip unplugged, a pseudo-terminal's other side
      // closed) shows as a hang-up below, or as EIO.
      const ssize_t r = ::read(fd_, into, room);
      if (r > 0) return r;
      if (r < 0 && errno != EAGAIN && errno != EINTR) return -1;
      const int64_t left = deadline_ns - system_monotonic_ns();
      if (left <= 0) return 0;
      pollfd p{fd_, POLLIN, 0};
      timespec ts{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
      if (::ppoll(&p, 1, &ts, nullptr) < 0 && errno != EINTR) return -1;
      if (p.revents & (POLLHUP | POLLERR) && !(p.revents & POLLIN)) {
        errno = EIO;
        return -1;
      }
    }
  }
  int64_t now_ns() override { return system_monotonic_ns(); }

 private:
  int fd_;
};

}  // namespace

OpenedDevice open_device(const std::string& path) {
  OpenedDevice d;
  d.fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (d.fd < 0) {
    d.opened = Outcome::system_error("vexul: " + path + ": cannot open the bridge board's serial line", errno);
    return d;
  }
  d.is_tty = ::isatty(d.fd) == 1;
  return d;
}

Outcome make_tty_line(int fd, const std::string& device, unsigned long baud, std::unique_ptr<SerialLine>& line) {
  // termios2 takes any rate by number (BOTHER); a USB serial chip takes
  // 1 Mbit/s, a pseudo-terminal takes whatever it is given.
  struct termios2 t;
  if (::ioctl(fd, TCGETS2, &t) < 0) {
    const int e = errno;
    ::close(fd);
    return Outcome::system_error("vexul: " + device + ": cannot read the serial line's settings", e);
  }
  t.c_iflag = 0;
  t.c_oflag = 0;
  t.c_lflag = 0;
  t.c_cflag = CS8 | CREAD | CLOCAL | BOTHER | (BOTHER << IBSHIFT);
  t.c_ispeed = t.c_ospeed = baud;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (::ioctl(fd, TCSETS2, &t) < 0) {
    const int e = errno;
    ::close(fd);
    return Outcome::system_error("vexul: " + device + ": cannot set the serial line to raw at 1 Mbit/s", e);
  }
  ::ioctl(fd, TCFLSH, TCIOFLUSH);  // what stood in the buffers is from before this run
  line = std::make_unique<TtyLine>(fd);
  return Outcome();
}

}  // namespace vexul
