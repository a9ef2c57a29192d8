// The simulated board's serial line: a pseudo-terminal in raw mode, as a
// USB serial port stands on a PC. Its far end stays open here too, so that
// a program opening and closing it leaves the line as it was.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/outcome.h"

namespace vexul::bridge_sim {

class Pty {
 public:
  Pty() = default;
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  Outcome open();
  const std::string& path() const { return path_; }
  int fd() const { return master_; }  // for poll
  // What the program at the far end wrote, without waiting.
  std::vector<uint8_t> read_waiting();
  // Bytes for the far end; dropped when nobody takes them and its buffer is
  // full, as a serial line drops them.
  void write(const std::vector<uint8_t>& bytes);

 private:
  int master_ = -1;
  int far_end_ = -1;
  std::string path_;
};

}  // namespace vexul::bridge_sim
