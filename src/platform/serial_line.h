// The serial line to the USB bridge board: bytes out, bytes in by a deadline
// on the line's own clock. The real one is a terminal device set up raw;
// tests put the simulated board's line in its place.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/outcome.h"

namespace vexul {

class SerialLine {
 public:
  virtual ~SerialLine() = default;
  // Writes all n bytes; false with errno set when the line fails.
  virtual bool write(const uint8_t* bytes, size_t n) = 0;
  // Takes what has come, waiting until some has or the line's clock reads
  // deadline_ns: the count (0: nothing by then), -1 with errno set when the
  // line fails.
  virtual ssize_t read(uint8_t* into, size_t room, int64_t deadline_ns) = 0;
  // The line's clock, in nanoseconds.
  virtual int64_t now_ns() = 0;
};

// The device opened read-write (not as the controlling terminal), or a
// failure naming it. is_tty: whether it is a terminal device.
struct OpenedDevice {
  Outcome opened;
  int fd = -1;
  bool is_tty = false;
};
OpenedDevice open_device(const std::string& path);

// The terminal device fd (from open_device; the line owns it from now on)
// set up raw at baud, 8N1, no flow control, for a line that reads the
// monotonic clock. A failure names the device.
Outcome make_tty_line(int fd, const std::string& device, unsigned long baud, std::unique_ptr<SerialLine>& line);

}  // namespace vexul
