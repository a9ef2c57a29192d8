// The PC's end of the bridge line for the tests: frames out, frames back,
// on the chip's own clock.
#include "bridge_rig.h"

#include <algorithm>
#include <stdexcept>

namespace vexul::bridge_test {

std::string firmware_path(const std::string& name) { return std::string(VEXUL_FIRMWARE_DIR) + "/" + name; }

BridgeRig::BridgeRig(const sim::Params& params, const std::string& elf) {
  if (Outcome loaded = bridge_sim::Chip::load(elf, chip); !loaded.ok()) throw std::runtime_error(loaded.report());
  machine = std::make_unique<sim::Machine>(chip->clock(), params);
  cable = std::make_unique<bridge_sim::Cable>(*chip, *machine);
}

std::vector<uint8_t> BridgeRig::frame(uint8_t seq, uint8_t type, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> out(payload.size() + BRIDGE_FRAME_OVERHEAD);
  out.resize(bridge_frame(out.data(), seq, type, payload.data(), static_cast<uint8_t>(payload.size())));
  return out;
}

std::vector<uint8_t> BridgeRig::events(const std::vector<Event>& list) {
  std::vector<uint8_t> out(list.size() * BRIDGE_EVENT_SIZE);
  for (size_t i = 0; i < list.size(); ++i)
    bridge_event(out.data() + i * BRIDGE_EVENT_SIZE, list[i].dt, list[i].op, list[i].arg);
  return out;
}

void BridgeRig::send(uint8_t type, const std::vector<uint8_t>& payload) { chip->send(frame(seq_++, type, payload)); }

void BridgeRig::send_events(const std::vector<Event>& list) {
  for (size_t at = 0; at < list.size(); at += BRIDGE_MAX_EVENTS_PER_FRAME) {
    const size_t end = std::min(list.size(), at + BRIDGE_MAX_EVENTS_PER_FRAME);
    send(BRIDGE_EVENTS, events(std::vector<Event>(list.begin() + static_cast<long>(at), list.begin() + static_cast<long>(end))));
  }
}

void BridgeRig::run_us(double us) {
  chip->run(static_cast<uint64_t>(us * 16));
  take_frames();
}

// Frames as the PC's reader takes them: scan for 0x7E, check the CRC.
void BridgeRig::take_frames() {
  const std::vector<uint8_t> bytes = chip->take_received();
  line_.insert(line_.end(), bytes.begin(), bytes.end());
  size_t at = 0;
  while (at < line_.size()) {
    if (line_[at] != BRIDGE_SOF) {
      ++at;
      continue;
    }
    if (line_.size() - at < BRIDGE_FRAME_OVERHEAD) break;
    const size_t len = line_[at + 1];
    if (line_.size() - at < len + BRIDGE_FRAME_OVERHEAD) break;
    const uint16_t crc = bridge_crc(&line_[at + 1], static_cast<uint16_t>(len + 3));
    if (bridge_get_u16(&line_[at + 4 + len]) != crc) {
      ++at;
      continue;
    }
    Frame f;
    f.seq = line_[at + 2];
    f.type = line_[at + 3];
    f.payload.assign(line_.begin() + static_cast<long>(at) + 4, line_.begin() + static_cast<long>(at + 4 + len));
    received.push_back(f);
    at += len + BRIDGE_FRAME_OVERHEAD;
  }
  line_.erase(line_.begin(), line_.begin() + static_cast<long>(at));
}

bool BridgeRig::wait_for(uint8_t type, double us, Frame* out) {
  size_t seen = received.size();
  for (double waited = 0; waited <= us; waited += 50) {
    for (; seen < received.size(); ++seen)
      if (received[seen].type == type) {
        if (out) *out = received[seen];
        return true;
      }
    run_us(50);
  }
  return false;
}

Frame BridgeRig::hello() {
  if (count(BRIDGE_BOOT) == 0 && !wait_for(BRIDGE_BOOT, 2000)) throw std::runtime_error("no BOOT from the board");
  send(BRIDGE_HELLO);
  Frame f;
  if (!wait_for(BRIDGE_HELLO_REPLY, 2000, &f)) throw std::runtime_error("no HELLO from the board");
  return f;
}

size_t BridgeRig::count(uint8_t type) const {
  size_t n = 0;
  for (const Frame& f : received) n += f.type == type;
  return n;
}

}  // namespace vexul::bridge_test
