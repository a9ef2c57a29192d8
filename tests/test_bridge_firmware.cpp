// The bridge board's firmware as it runs on the chip: the real image in
// simavr, its pins wired to the simulated machine, the PC's end of the line
// spoken frame by frame.
#include <gtest/gtest.h>

#include "bridge_rig.h"

namespace vexul::testing {
namespace {

TEST(BridgeFirmware, BootsThenAnswersHelloWithItsVersionQueueAndLines) {
  BridgeRig rig;
  Frame boot;
  ASSERT_TRUE(rig.wait_for(BRIDGE_BOOT, 2000, &boot));
  EXPECT_EQ(boot.seq, 0);
  EXPECT_EQ(boot.u16(0), BRIDGE_PROTOCOL_VERSION);
  const Frame hello = rig.hello();
  ASSERT_EQ(hello.payload.size(), size_t{BRIDGE_HELLO_REPLY_SIZE});
  EXPECT_EQ(hello.u16(0), BRIDGE_PROTOCOL_VERSION);
  EXPECT_EQ(hello.u16(2), BRIDGE_QUEUE_CAPACITY);
  EXPECT_EQ(hello.u32(4), BRIDGE_TICK_HZ);
  EXPECT_EQ(hello.payload[8] & 0xF0, rig.machine->status() & 0xF0);
  EXPECT_EQ(hello.payload[9], BRIDGE_CONTROL_AT_RESET);
  EXPECT_EQ(rig.machine->read_control(), BRIDGE_CONTROL_AT_RESET);
}

}  // namespace
}  // namespace vexul::testing
