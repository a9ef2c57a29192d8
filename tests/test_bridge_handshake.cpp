// The bridge backend's handshake against the board's real firmware in
// simavr: a firmware of another protocol version is refused, naming both;
// HELLO is said again while a boot loader holds the line.
#include <memory>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace vexul::test
