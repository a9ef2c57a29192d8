// The bridge board's real firmware in simavr wired to a simulated machine,
// with the PC's end of the line spoken frame by frame: what the chip's own
// tests drive it with.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bridge_protocol.h"
#include "bridge_sim/cable.h"
#include "bridge_sim/chip.h"
#include "sim/machine.h"

namespace vexul::bridge_test {

std::string firmware_path(const std::string& name = "vexul-bridge.elf");

struct Frame {
  uint8_t seq = 0;
  uint8_t type = 0;
  std::vector<uint8_t> payload;
  uint16_t u16(size_t at) const { return bridge_get_u16(payload.data() + at); }
  uint32_t u32(size_t at) const { return bridge_get_u32(payload.data() + at); }
};

struct Event {
  uint16_t dt;
  uint8_t op;
  uint8_t arg;
};

// Ticks of the board's timer, and the chip's cycles in one of them.
constexpr uint64_t kCyclesPerTick = bridge_sim::kChipHz / BRIDGE_TICK_HZ;

class BridgeRig {
 public:
  explicit BridgeRig(const sim::Params& params = sim::Params{}, const std::string& elf = firmware_path());

  // A whole frame with the next SEQ (or seq), as the PC sends it.
  static std::vector<uint8_t> frame(uint8_t seq, uint8_t type, const std::vector<uint8_t>& payload = {});
  static std::vector<uint8_t> events(const std::vector<Event>& list);
  void send(uint8_t type, const std::vector<uint8_t>& payload = {});
  // The events in EVENTS frames as full as they go, back to back.
  void send_events(const std::vector<Event>& list);
  void send_raw(const std::vector<uint8_t>& bytes) { chip->send(bytes); }
  uint8_t next_seq() const { return seq_; }
  void skip_seq() { ++seq_; }

  void run_us(double us);
  // Runs until a frame of type comes (true) or us have passed (false);
  // every frame that came on the way stays in received.
  bool wait_for(uint8_t type, double us, Frame* out = nullptr);
  // HELLO answered; the BOOT before it is taken first.
  Frame hello();
  std::vector<Frame> received;
  size_t count(uint8_t type) const;

  std::unique_ptr<bridge_sim::Chip> chip;
  std::unique_ptr<sim::Machine> machine;
  std::unique_ptr<bridge_sim::Cable> cable;

 private:
  void take_frames();
  std::vector<uint8_t> line_;
  uint8_t seq_ = 0;
};

}  // namespace vexul::bridge_test
