// Fuzzing the bridge board's reader of its serial line: the real firmware in
// simavr, the input fed to it after a good handshake, at the line's rate.
// Whatever comes, the firmware keeps running, never shuts its serial line
// out long enough to lose a byte, sends only whole frames whose CRC holds,
// puts on the pins only what a frame with a good CRC asked for, and answers
// a HELLO once the line has been quiet for the byte gap.
#include <set>
#include <string>
#include <vector>

#include "bridge_protocol.h"
#include "bridge_sim/cable.h"
#include "bridge_sim/chip.h"
#include "fuzz_support.h"
#include "sim/machine.h"

namespace {

using vexul::bridge_sim::Chip;

constexpr uint64_t kMsCycles = vexul::bridge_sim::kChipHz / 1000;

std::vector<uint8_t> frame(uint8_t seq, uint8_t type) {
  std::vector<uint8_t> out(BRIDGE_FRAME_OVERHEAD);
  bridge_frame(out.data(), seq, type, nullptr, 0);
  return out;
}

// The board's bytes as whole frames with a good CRC, nothing between them;
// returns their types.
std::vector<uint8_t> board_frames(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> types;
  size_t at = 0;
  while (at < bytes.size()) {
    FUZZ_CHECK(bytes[at] == BRIDGE_SOF && bytes.size() - at >= BRIDGE_FRAME_OVERHEAD);
    const size_t len = bytes[at + 1];
    FUZZ_CHECK(bytes.size() - at >= len + BRIDGE_FRAME_OVERHEAD);
    FUZZ_CHECK(bridge_get_u16(&bytes[at + 4 + len]) == bridge_crc(&bytes[at + 1], static_cast<uint16_t>(len + 3)));
    types.push_back(bytes[at + 3]);
    at += len + BRIDGE_FRAME_OVERHEAD;
  }
  return types;
}

// Every data byte with a select code that a frame of the input with a good
// CRC holds as the arg of a DATA or STROBE event, wherever the frame starts.
std::set<uint8_t> asked_bytes(const uint8_t* data, size_t size) {
  std::set<uint8_t> asked;
  for (size_t at = 0; at + BRIDGE_FRAME_OVERHEAD <= size; ++at) {
    const size_t len = data[at + 1];
    if (data[at] != BRIDGE_SOF || len > BRIDGE_MAX_PAYLOAD || at + len + BRIDGE_FRAME_OVERHEAD > size) continue;
    if (bridge_get_u16(data + at + 4 + len) != bridge_crc(data + at + 1, static_cast<uint16_t>(len + 3))) continue;
    if (data[at + 3] != BRIDGE_EVENTS) continue;
    for (size_t e = 0; e + BRIDGE_EVENT_SIZE <= len; e += BRIDGE_EVENT_SIZE) {
      const uint8_t op = data[at + 4 + e + 2], arg = data[at + 4 + e + 3];
      if (op == BRIDGE_OP_DATA || op == BRIDGE_OP_STROBE) asked.insert(arg);
    }
  }
  return asked;
}

std::string firmware() { return std::string(VEXUL_FIRMWARE_DIR) + "/vexul-bridge.elf"; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;  // longer says no more, and costs seconds
  std::unique_ptr<Chip> chip;
  if (!Chip::load(firmware(), chip).ok()) return 0;  // a build without avr-gcc
  vexul::sim::Machine machine(chip->clock());
  vexul::bridge_sim::Cable cable(*chip, machine);
  std::vector<uint8_t> latched;
  cable.on_data([&](uint64_t, uint8_t byte) {
    if (byte & 0x70) latched.push_back(byte);
  });
  std::vector<uint8_t> sent;
  try {
    chip->run(10 * kMsCycles);
    chip->send(frame(0, BRIDGE_HELLO));
    chip->send(std::vector<uint8_t>(data, data + size));
    chip->run(vexul::bridge_sim::kLineByteCycles * (size + 16) + 50 * kMsCycles);
    chip->send(frame(0, BRIDGE_HELLO));
    chip->run(5 * kMsCycles);
    sent = chip->take_received();
  } catch (const vexul::bridge_sim::ChipStopped& stopped) {
    std::fprintf(stderr, "%s\n", stopped.report.c_str());
    FUZZ_CHECK(!"the firmware stopped");
  }
  FUZZ_CHECK(chip->longest_masked() < 2 * 160);
  const std::vector<uint8_t> types = board_frames(sent);
  FUZZ_CHECK(!types.empty() && types.front() == BRIDGE_BOOT);
  FUZZ_CHECK(types.back() == BRIDGE_HELLO_REPLY);
  const std::set<uint8_t> asked = asked_bytes(data, size);
  for (uint8_t byte : latched) FUZZ_CHECK(asked.count(byte));
  return 0;
}
