// The bridge backend's handshake against the board's real firmware in
// simavr: a firmware of another protocol version is refused, naming both;
// HELLO is said again while a boot loader holds the line; and against a
// board's scripted answer whose figures make no sense.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bridge_protocol.h"
#include "bridge_rig.h"
#include "chip_line.h"
#include "fakes.h"
#include "platform/bridge_port.h"

namespace vexul::test {
namespace {

constexpr int64_t kMs = 1000000;

// Given a board whose firmware speaks another protocol version, the PC
// refuses it, naming both versions and the firmware to flash.
TEST(BridgeHandshake, AFirmwareOfAnotherVersionIsRefusedNamingBoth) {
  vexul::bridge_test::BridgeRig rig(sim::Params{}, vexul::bridge_test::firmware_path("vexul-bridge-other-version.elf"));
  auto calendar = make_virtual_clock(0);
  auto planning = make_planning_clock(*calendar);
  BridgePort port(std::make_unique<ChipLine>(rig.chip), "/dev/ttyUSB0", *planning);
  const Outcome started = port.start(3000 * kMs);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.report(),
            "vexul: /dev/ttyUSB0: the bridge board runs firmware of protocol version 2, and this vexul speaks "
            "version 1: flash the firmware built with it (build/firmware/vexul-bridge.hex, see "
            "scripts/firmware.sh)");
}

// Given a Nano's boot loader, which takes what comes on the line for about
// a second after the line is opened before the firmware starts, the PC
// says HELLO again until the firmware answers and then reads the machine
// through it; given a line on which nothing ever answers, it gives up after
// its patience, naming the device and what to check.
TEST(BridgeHandshake, HelloIsSaidAgainUntilTheBoardAnswersWithinItsPatience) {
  const struct {
    const char* what;
    bool deaf;            // nothing the board sends comes through
    int64_t boot_ms;      // the PC's bytes are lost until then
    const char* refusal;  // "": connected
  } cases[] = {
      {"a board whose boot loader waits a second", false, 1000, ""},
      {"a line with no board on it", true, 0,
       "vexul: /dev/ttyUSB0: no bridge board answers on this line (is its firmware flashed? see vexul(1))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vexul::bridge_test::BridgeRig rig;
    auto calendar = make_virtual_clock(0);
    auto planning = make_planning_clock(*calendar);
    auto line = std::make_unique<ChipLine>(rig.chip);
    ChipLine* chip_line = line.get();
    chip_line->deaf = c.deaf;
    int lost = 0;
    chip_line->before_write = [&](std::vector<uint8_t>& bytes) -> int64_t {
      if (chip_line->now_ns() < c.boot_ms * kMs) {
        bytes.clear();
        ++lost;
      }
      return 0;
    };
    BridgePort port(std::move(line), "/dev/ttyUSB0", *planning);
    const Outcome started = port.start(3000 * kMs);
    EXPECT_EQ(started.report(), c.refusal);
    if (!c.deaf) {
      EXPECT_GE(lost, 3) << "HELLOs said into the boot loader";
      EXPECT_EQ(port.read_status(), rig.machine->read_status());
    } else {
      EXPECT_GE(chip_line->now_ns(), 3000 * kMs);
      EXPECT_LT(chip_line->now_ns(), 3500 * kMs);
    }
  }
}

// A board's line as a script: its bytes come at once, then silence until
// each read's deadline; what the PC writes is kept.
class ScriptedBoard : public SerialLine {
 public:
  explicit ScriptedBoard(std::vector<uint8_t> bytes, std::vector<uint8_t>& written)
      : bytes_(std::move(bytes)), written_(written) {}
  bool write(const uint8_t* bytes, size_t n) override {
    written_.insert(written_.end(), bytes, bytes + n);
    return true;
  }
  ssize_t read(uint8_t* into, size_t room, int64_t deadline_ns) override {
    const size_t n = std::min(room, bytes_.size() - at_);
    if (n == 0) now_ = std::max(now_, deadline_ns);
    std::copy(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + n), into);
    at_ += n;
    return static_cast<ssize_t>(n);
  }
  int64_t now_ns() override { return now_ += 1000; }

 private:
  std::vector<uint8_t> bytes_;
  size_t at_ = 0;
  std::vector<uint8_t>& written_;
  int64_t now_ = 0;
};

std::vector<uint8_t> board_frame(uint8_t seq, uint8_t type, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> f(payload.size() + BRIDGE_FRAME_OVERHEAD);
  f.resize(bridge_frame(f.data(), seq, type, payload.data(), static_cast<uint8_t>(payload.size())));
  return f;
}

// Given a board whose answer to HELLO gives a queue too small for a frame
// or no tick rate, and then its status, the PC refuses it naming both
// figures, and the port says nothing more to it: it never reckons with the
// status's lateness in ticks of a rate of 0.
TEST(BridgeHandshake, ABoardWhoseFiguresMakeNoSenseIsRefusedAndLeftAlone) {
  const struct {
    uint16_t capacity;
    uint32_t tick_hz;
    const char* refusal;
  } cases[] = {
      {76, 0, "vexul: /dev/ttyUSB0: the bridge board's answer makes no sense (a queue of 76 events, 0 ticks a second)"},
      {59, BRIDGE_TICK_HZ,
       "vexul: /dev/ttyUSB0: the bridge board's answer makes no sense (a queue of 59 events, 2000000 ticks a second)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    std::vector<uint8_t> hello(BRIDGE_HELLO_REPLY_SIZE), status(BRIDGE_STATUS_REPLY_SIZE, 0);
    bridge_put_u16(hello.data(), BRIDGE_PROTOCOL_VERSION);
    bridge_put_u16(hello.data() + 2, c.capacity);
    bridge_put_u32(hello.data() + 4, c.tick_hz);
    bridge_put_u16(status.data() + 5, 7);  // a lateness, in ticks
    std::vector<uint8_t> board = board_frame(0, BRIDGE_HELLO_REPLY, hello);
    for (uint8_t seq = 1; seq < 4; ++seq) {
      const std::vector<uint8_t> more = board_frame(seq, BRIDGE_STATUS_REPLY, status);
      board.insert(board.end(), more.begin(), more.end());
    }
    std::vector<uint8_t> written;
    auto calendar = make_virtual_clock(0);
    auto planning = make_planning_clock(*calendar);
    {
      BridgePort port(std::make_unique<ScriptedBoard>(board, written), "/dev/ttyUSB0", *planning);
      const Outcome started = port.start(3000 * kMs);
      ASSERT_FALSE(started.ok());
      EXPECT_EQ(started.report(), c.refusal);
    }
    const std::vector<uint8_t> one_hello = board_frame(0, BRIDGE_HELLO, {});
    EXPECT_EQ(written, one_hello);
  }
}

}  // namespace
}  // namespace vexul::test
