// Fuzzing what the bridge board sends the PC: the frame reader takes only
// frames whose CRC holds, however the bytes are split, and the bridge port,
// answered by the input after a good handshake, reads the status, makes a
// checked move and ends, with the register's byte or a port failure, never
// a hang (the line's clock runs on while nothing comes).
#include <cstring>
#include <vector>

#include "bridge_protocol.h"
#include "fuzz_support.h"
#include "platform/bridge_link.h"
#include "platform/bridge_port.h"
#include "platform/clock.h"

namespace {

// The board's bytes from the input; the clock runs to each read's deadline
// once they are out.
class ScriptedLine : public vexul::SerialLine {
 public:
  ScriptedLine(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  bool write(const uint8_t*, size_t) override { return true; }
  ssize_t read(uint8_t* into, size_t room, int64_t deadline_ns) override {
    now_ += 10000;
    if (at_ >= bytes_.size()) {
      if (deadline_ns > now_) now_ = deadline_ns;
      return 0;
    }
    const size_t n = std::min(room, std::min<size_t>(bytes_.size() - at_, 1 + bytes_[at_] % 37));
    std::memcpy(into, bytes_.data() + at_, n);
    at_ += n;
    return static_cast<ssize_t>(n);
  }
  int64_t now_ns() override { return now_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t at_ = 0;
  int64_t now_ = 0;
};

void frames_hold_their_crc(const uint8_t* data, size_t size) {
  vexul::FrameReader reader;
  const size_t half = size / 2;
  reader.feed(data, half);
  reader.feed(data + half, size - half);
  vexul::FrameReader::Frame f;
  while (reader.next(f)) {
    FUZZ_CHECK(f.payload.size() <= BRIDGE_MAX_PAYLOAD);
    std::vector<uint8_t> again(f.payload.size() + BRIDGE_FRAME_OVERHEAD);
    bridge_frame(again.data(), f.seq, f.type, f.payload.data(), static_cast<uint8_t>(f.payload.size()));
    bool found = false;
    for (size_t at = 0; !found && at + again.size() <= size; ++at)
      found = std::memcmp(data + at, again.data(), again.size()) == 0;
    FUZZ_CHECK(found);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexul;
  frames_hold_their_crc(data, size);
  uint8_t hello[BRIDGE_HELLO_REPLY_SIZE] = {};
  bridge_put_u16(hello, BRIDGE_PROTOCOL_VERSION);
  bridge_put_u16(hello + 2, BRIDGE_QUEUE_CAPACITY);
  bridge_put_u32(hello + 4, BRIDGE_TICK_HZ);
  std::vector<uint8_t> bytes(BRIDGE_HELLO_REPLY_SIZE + BRIDGE_FRAME_OVERHEAD);
  bridge_frame(bytes.data(), 0, BRIDGE_HELLO_REPLY, hello, BRIDGE_HELLO_REPLY_SIZE);
  bytes.insert(bytes.end(), data, data + size);
  auto calendar = make_virtual_clock(0);
  auto planning = make_planning_clock(*calendar);
  BridgePort port(std::make_unique<ScriptedLine>(bytes), "/dev/ttyFUZZ", *planning);
  FUZZ_CHECK(port.start(int64_t{1000000000}).ok());
  try {
    port.strobe(10, 42, 10);
    port.read_status();
    port.steps_until({0x40, 0}, 5, [&](uint64_t) {
      port.strobe(6, 38, 6);
      planning->wait_ns(1000000);
    });
  } catch (const PortFailed& f) {
    FUZZ_CHECK(f.report.rfind("vexul: /dev/ttyFUZZ: ", 0) == 0);
  }
  return 0;
}
