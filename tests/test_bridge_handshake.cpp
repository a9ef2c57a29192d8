// The bridge backend's handshake against the board's real firmware in
// simavr: a firmware of another protocol version is refused, naming both.
#include <string>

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

}  // namespace
}  // namespace vexul::test
