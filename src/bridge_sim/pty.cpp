// posix_openpt and its raw mode.
#include "bridge_sim/pty.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace vexul::bridge_sim {

Pty::~Pty() {
  if (far_end_ >= 0) ::close(far_end_);
  if (master_ >= 0) ::close(master_);
}

Outcome Pty::open() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (master_ < 0) return Outcome::system_error("pseudo-terminal", errno);
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return Outcome::system_error("pseudo-terminal", errno);
  const char* name = ::ptsname(master_);
  if (name == nullptr) return Outcome::system_error("pseudo-terminal", errno);
  path_ = name;
  far_end_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (far_end_ < 0) return Outcome::system_error(path_, errno);
  termios raw;
  if (::tcgetattr(far_end_, &raw) != 0) return Outcome::system_error(path_, errno);
  ::cfmakeraw(&raw);
  ::cfsetspeed(&raw, B1000000);
  if (::tcsetattr(far_end_, TCSANOW, &raw) != 0) return Outcome::system_error(path_, errno);
  return Outcome();
}

std::vector<uint8_t> Pty::read_waiting() {
  std::vector<uint8_t> out;
  uint8_t buffer[4096];
  for (;;) {
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) break;  // EAGAIN: nothing more now
    out.insert(out.end(), buffer, buffer + n);
  }
  return out;
}

void Pty::write(const std::vector<uint8_t>& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::write(master_, bytes.data() + at, bytes.size() - at);
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

}  // namespace vexul::bridge_sim
