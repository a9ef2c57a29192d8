// The bridge board's serial line in-process: the PC's bytes go into the
// simulated chip's receiver, the chip runs while the PC waits on the line,
// and the line's clock is the chip's. Nothing waits in real time. A test
// can stop the PC (the chip runs on alone for a while before a write goes
// out) and corrupt or cut what goes out.
#pragma once
#include <cerrno>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "bridge_sim/chip.h"
#include "platform/serial_line.h"

namespace vexul::test {

class ChipLine : public SerialLine {
 public:
  // chip: the board's chip, which a test may put a new one in place of
  // (the board switched off and on).
  explicit ChipLine(std::unique_ptr<bridge_sim::Chip>& chip) : chip_(chip) {}

  // Called before every write with its bytes, which it may change; returns
  // the nanoseconds the PC stands still before the write goes out.
  std::function<int64_t(std::vector<uint8_t>& bytes)> before_write;
  // The line fails (a cable pulled): every access fails from now on.
  bool broken = false;
  // Nothing the board sends comes through any more (its wire cut, a board
  // that hangs): the PC hears silence.
  bool deaf = false;

  bool write(const uint8_t* bytes, size_t n) override {
    if (broken) {
      errno = EIO;
      return false;
    }
    std::vector<uint8_t> out(bytes, bytes + n);
    if (before_write) {
      const int64_t stall_ns = before_write(out);
      if (stall_ns > 0) run_until(now_ns() + stall_ns, false);
    }
    outgoing_.insert(outgoing_.end(), out.begin(), out.end());
    return true;
  }
  ssize_t read(uint8_t* into, size_t room, int64_t deadline_ns) override {
    if (broken) {
      errno = EIO;
      return -1;
    }
    if (received_.empty()) run_until(deadline_ns, true);
    const size_t n = std::min(room, received_.size());
    std::copy(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(n), into);
    received_.erase(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(n));
    return static_cast<ssize_t>(n);
  }
  int64_t now_ns() override { return static_cast<int64_t>(chip_->cycles() * 125 / 2); }

 private:
  // The chip runs in slices of a byte's time on the line, so that an answer
  // is seen as soon as its bytes are out.
  void run_until(int64_t t_ns, bool stop_at_bytes) {
    while (now_ns() < t_ns) {
      // simavr's USART takes a byte in about twice the line's byte time:
      // bytes go in no faster, or its receiver overruns.
      if (!outgoing_.empty() && chip_->waiting_to_send() == 0 && ++slices_ % 2 == 0) {
        chip_->send({outgoing_.front()});
        outgoing_.pop_front();
      }
      chip_->run(bridge_sim::kLineByteCycles);
      const std::vector<uint8_t> got = chip_->take_received();
      if (!deaf) received_.insert(received_.end(), got.begin(), got.end());
      if (stop_at_bytes && !received_.empty()) return;
    }
  }

  std::unique_ptr<bridge_sim::Chip>& chip_;
  std::vector<uint8_t> received_;
  std::deque<uint8_t> outgoing_;
  uint64_t slices_ = 0;
};

}  // namespace vexul::test
