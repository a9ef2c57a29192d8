// The PC's reader of the board's frames: a frame is taken whole with its CRC
// holding, whatever stands before it, as soon as its last byte has come.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_protocol.h"
#include "platform/bridge_link.h"

namespace vexul {
namespace {

std::vector<uint8_t> frame(uint8_t seq, uint8_t type, std::vector<uint8_t> payload) {
  std::vector<uint8_t> out(payload.size() + BRIDGE_FRAME_OVERHEAD);
  bridge_frame(out.data(), seq, type, payload.data(), static_cast<uint8_t>(payload.size()));
  return out;
}

std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct ReadCase {
  std::string name;
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> seqs;  // of the frames taken, in order
};

// Given these bytes from the line, the reader takes these frames and no
// other, at once.
TEST(BridgeFrames, GoodFramesAreTakenWhateverStandsBeforeThem) {
  const std::vector<uint8_t> ack = frame(7, BRIDGE_ACK, {8, 44, 1});
  std::vector<uint8_t> spoilt = frame(6, BRIDGE_ACK, {7, 44, 1});
  spoilt[5] ^= 0x10;
  const std::vector<ReadCase> cases = {
      {"a good frame", ack, {7}},
      {"a frame whose CRC fails, then a good one", join({spoilt, ack}), {7}},
      {"a start byte with a length past the largest, then a good frame", join({{0x7E, 241}, ack}), {7}},
      {"a stray start byte announcing 200 bytes, then a good frame", join({{0x7E, 200, 1, 2}, ack}), {7}},
      {"noise, two good frames", join({{0x00, 0x55}, ack, frame(8, BRIDGE_DRAINED, {0})}), {7, 8}},
      {"a frame not yet whole", std::vector<uint8_t>(ack.begin(), ack.end() - 1), {}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    FrameReader reader;
    reader.feed(c.bytes.data(), c.bytes.size());
    std::vector<uint8_t> seqs;
    FrameReader::Frame f;
    while (reader.next(f)) seqs.push_back(f.seq);
    EXPECT_EQ(seqs, c.seqs);
  }
}

}  // namespace
}  // namespace vexul
