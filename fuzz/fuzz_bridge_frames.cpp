// Fuzzing what the bridge board sends the PC: the frame reader takes only
// whole frames whose CRC holds, the same however the bytes are split, and
// finds its way back to the next good frame after any bytes; the bridge port,
// answered by the input after a handshake (the board's own figures, or the
// input's), refuses a board of another version or of figures that make no
// sense, and otherwise reads the status, makes a checked move and ends,
// with the register's byte or a port failure, never a hang (the line's
// clock runs on while nothing comes).
#include <algorithm>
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

using Frames = std::vector<vexul::FrameReader::Frame>;

// The frames the reader takes of the bytes fed in pieces: whole when step
// is 0, else pieces of 1 to step bytes, their sizes taken from the bytes.
Frames frames_of(const std::vector<uint8_t>& bytes, size_t step) {
  vexul::FrameReader reader;
  Frames taken;
  vexul::FrameReader::Frame f;
  for (size_t at = 0; at < bytes.size();) {
    const size_t n = step == 0 ? bytes.size() : std::min(bytes.size() - at, 1 + bytes[at] % step);
    reader.feed(bytes.data() + at, n);
    at += n;
    while (reader.next(f)) taken.push_back(f);
  }
  return taken;
}

// Whether a whole frame whose CRC holds starts at this byte.
bool good_frame_at(const std::vector<uint8_t>& bytes, size_t at) {
  if (bytes[at] != BRIDGE_SOF || bytes.size() - at < BRIDGE_FRAME_OVERHEAD) return false;
  const uint8_t len = bytes[at + 1];
  if (len > BRIDGE_MAX_PAYLOAD || bytes.size() - at < len + size_t{BRIDGE_FRAME_OVERHEAD}) return false;
  return bridge_crc(&bytes[at + 1], static_cast<uint16_t>(len + 3)) == bridge_get_u16(&bytes[at + 4 + len]);
}

// Every frame taken stands in the bytes as it reads framed again, CRC and
// all, each after the one before it, and the last is the good frame put
// after the longest a frame can be of bytes that start none: whatever came
// before, the reader finds its way back. With all the bytes there at once
// (whole), no good frame is passed over (a stray start byte's length may
// span a real frame) and the frames reach the end.
void check_placed(const std::vector<uint8_t>& bytes, const Frames& taken, bool whole) {
  FUZZ_CHECK(!taken.empty());
  size_t from = 0;
  for (const auto& f : taken) {
    FUZZ_CHECK(f.payload.size() <= BRIDGE_MAX_PAYLOAD);
    std::vector<uint8_t> again(f.payload.size() + BRIDGE_FRAME_OVERHEAD);
    bridge_frame(again.data(), f.seq, f.type, f.payload.data(), static_cast<uint8_t>(f.payload.size()));
    const auto at = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(), again.begin(), again.end());
    FUZZ_CHECK(at != bytes.end());
    const size_t start = static_cast<size_t>(at - bytes.begin());
    for (size_t q = from; whole && q < start; ++q) FUZZ_CHECK(!good_frame_at(bytes, q));
    from = start + again.size();
  }
  FUZZ_CHECK(!whole || from == bytes.size());
  const auto& end = taken.back();
  FUZZ_CHECK(end.seq == 0x7E && end.type == BRIDGE_ACK && end.payload == std::vector<uint8_t>(3, 0x7E));
}

// The bytes whole and in pieces of 1 to 1, 37 and 300 bytes. A good frame
// that stands whole behind the start of one still coming is taken at once
// (the reader does not wait on a stray start byte's length), so pieces may
// give other frames than the bytes whole: a frame that holds a whole good
// frame in its payload gives way to it.
void frames_hold_their_crc(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  bytes.insert(bytes.end(), BRIDGE_MAX_FRAME, 0);
  const uint8_t payload[3] = {0x7E, 0x7E, 0x7E};
  uint8_t last[sizeof payload + BRIDGE_FRAME_OVERHEAD];
  bridge_frame(last, 0x7E, BRIDGE_ACK, payload, sizeof payload);
  bytes.insert(bytes.end(), last, last + sizeof last);
  check_placed(bytes, frames_of(bytes, 0), true);
  for (size_t step : {1, 37, 300}) check_placed(bytes, frames_of(bytes, step), false);
}

// The board's answer to HELLO: its own figures, or when the input's first
// byte is odd, the ten bytes after it (and the line the rest).
size_t hello_answer(const uint8_t* data, size_t size, uint8_t (&hello)[BRIDGE_HELLO_REPLY_SIZE]) {
  bridge_put_u16(hello, BRIDGE_PROTOCOL_VERSION);
  bridge_put_u16(hello + 2, BRIDGE_QUEUE_CAPACITY);
  bridge_put_u32(hello + 4, BRIDGE_TICK_HZ);
  if (size <= BRIDGE_HELLO_REPLY_SIZE || !(data[0] & 1)) return 0;
  std::memcpy(hello, data + 1, BRIDGE_HELLO_REPLY_SIZE);
  return 1 + BRIDGE_HELLO_REPLY_SIZE;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexul;
  frames_hold_their_crc(data, size);
  uint8_t hello[BRIDGE_HELLO_REPLY_SIZE] = {};
  const size_t used = hello_answer(data, size, hello);
  std::vector<uint8_t> bytes(BRIDGE_HELLO_REPLY_SIZE + BRIDGE_FRAME_OVERHEAD);
  bridge_frame(bytes.data(), 0, BRIDGE_HELLO_REPLY, hello, BRIDGE_HELLO_REPLY_SIZE);
  bytes.insert(bytes.end(), data + used, data + size);
  auto calendar = make_virtual_clock(0);
  auto planning = make_planning_clock(*calendar);
  BridgePort port(std::make_unique<ScriptedLine>(bytes), "/dev/ttyFUZZ", *planning);
  // A board of another version, or one whose figures make no sense, is
  // refused at the start, naming the line.
  const bool sound = bridge_get_u16(hello) == BRIDGE_PROTOCOL_VERSION &&
                     bridge_get_u16(hello + 2) >= BRIDGE_MAX_EVENTS_PER_FRAME && bridge_get_u32(hello + 4) > 0;
  const Outcome started = port.start(int64_t{1000000000});
  FUZZ_CHECK(started.ok() == sound);
  if (!sound) {
    FUZZ_CHECK(started.report().rfind("vexul: /dev/ttyFUZZ: ", 0) == 0);
    return 0;
  }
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
