// The bridge line's shared helpers: the CRC both sides check and the byte
// layout of frames and events.
#include <gtest/gtest.h>

#include <cstring>

#include "bridge_protocol.h"

namespace {

TEST(BridgeProtocol, CrcIsCcittFalse) {
  const char* check = "123456789";
  EXPECT_EQ(bridge_crc(reinterpret_cast<const uint8_t*>(check), 9), 0x29B1);
  EXPECT_EQ(bridge_crc(nullptr, 0), BRIDGE_CRC_INIT);
}

TEST(BridgeProtocol, FrameLaysOutHeaderPayloadAndCrcLittleEndian) {
  const uint8_t payload[] = {0x7E, 0x00, 0xFF};
  uint8_t out[BRIDGE_MAX_FRAME];
  ASSERT_EQ(bridge_frame(out, 0x42, BRIDGE_EVENTS, payload, 3), 9);
  const uint8_t head[] = {BRIDGE_SOF, 3, 0x42, BRIDGE_EVENTS, 0x7E, 0x00, 0xFF};
  EXPECT_EQ(std::memcmp(out, head, sizeof head), 0);
  const uint16_t crc = bridge_crc(out + 1, 6);
  EXPECT_EQ(out[7], crc & 0xFF);
  EXPECT_EQ(out[8], crc >> 8);
}

TEST(BridgeProtocol, EventsAndNumbersAreLittleEndian) {
  uint8_t e[BRIDGE_EVENT_SIZE];
  bridge_event(e, 0x1234, BRIDGE_OP_STROBE, 0x39);
  const uint8_t want[] = {0x34, 0x12, BRIDGE_OP_STROBE, 0x39};
  EXPECT_EQ(std::memcmp(e, want, sizeof want), 0);
  uint8_t n[4];
  bridge_put_u32(n, 0xA1B2C3D4u);
  EXPECT_EQ(n[0], 0xD4);
  EXPECT_EQ(n[3], 0xA1);
  EXPECT_EQ(bridge_get_u32(n), 0xA1B2C3D4u);
  EXPECT_EQ(bridge_get_u16(n + 2), 0xA1B2);
}

}  // namespace
