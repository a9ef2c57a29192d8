// The bridge's frames and the link's bookkeeping of what the board has
// taken: acknowledgements, resends, free slots, pings, and the failures.
#include "platform/bridge_link.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/port.h"

namespace vexul {
namespace {

constexpr int64_t kMs = 1000000;
// Waits on the line are cut into slices this long, so that resends and
// pings go out on time while the PC waits for something else.
constexpr int64_t kSliceNs = 5 * kMs;
constexpr int64_t kPingNs = int64_t{BRIDGE_PING_MS} * kMs / 2;  // well inside the board's bound
constexpr int64_t kHelloAnswerNs = 250 * kMs;

// Whether seq lies before next in the window of frames on their way.
bool before(uint8_t seq, uint8_t next) {
  const uint8_t distance = static_cast<uint8_t>(next - seq);
  return distance >= 1 && distance < 128;
}

const char* reset_cause(uint8_t cause) {
  if (cause & 8) return "its watchdog";
  if (cause & 4) return "a brown-out of its supply";
  if (cause & 2) return "its reset line (a reset button, or the line opened again)";
  if (cause & 1) return "power-on: the cable pulled and plugged in again, or the power cut";
  return "an unknown cause";
}

}  // namespace

void FrameReader::feed(const uint8_t* bytes, size_t n) {
  if (at_ > 4096) {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(at_));
    at_ = 0;
  }
  buf_.insert(buf_.end(), bytes, bytes + n);
}

bool FrameReader::whole_frame_at(size_t at) const {
  if (buf_[at] != BRIDGE_SOF || buf_.size() - at < BRIDGE_FRAME_OVERHEAD) return false;
  const uint8_t length = buf_[at + 1];
  if (length > BRIDGE_MAX_PAYLOAD || buf_.size() - at < length + size_t{BRIDGE_FRAME_OVERHEAD}) return false;
  const uint8_t* f = buf_.data() + at;
  return bridge_crc(f + 1, static_cast<uint16_t>(length + 3)) == bridge_get_u16(f + 4 + length);
}

bool FrameReader::next(Frame& frame) {
  for (;;) {
    while (at_ < buf_.size() && buf_[at_] != BRIDGE_SOF) ++at_;
    if (buf_.size() - at_ < 2) return false;
    const uint8_t length = buf_[at_ + 1];
    if (length > BRIDGE_MAX_PAYLOAD) {  // no frame starts here: look for the next start byte
      ++at_;
      ++dropped_;
      continue;
    }
    const size_t whole = length + size_t{BRIDGE_FRAME_OVERHEAD};
    if (buf_.size() - at_ < whole) {
      // A stray start byte may announce more than ever comes: a whole good
      // frame behind it is taken now, not once enough bytes have followed.
      size_t behind = at_ + 1;
      while (behind < buf_.size() && !whole_frame_at(behind)) ++behind;
      if (behind == buf_.size()) return false;
      at_ = behind;
      ++dropped_;
      continue;
    }
    const uint8_t* f = buf_.data() + at_;
    if (!whole_frame_at(at_)) {
      ++at_;
      ++dropped_;
      continue;
    }
    frame.seq = f[2];
    frame.type = f[3];
    frame.payload.assign(f + 4, f + 4 + length);
    at_ += whole;
    return true;
  }
}

BridgeLink::BridgeLink(SerialLine& line, std::string device) : line_(line), device_(std::move(device)) {}

void BridgeLink::check_failed() const {
  if (!failure_.empty()) throw PortFailed{failure_};
}

void BridgeLink::fail(const std::string& what) {
  if (failure_.empty()) failure_ = "vexul: " + device_ + ": " + what;
  throw PortFailed{failure_};
}

void BridgeLink::write(const std::vector<uint8_t>& bytes) {
  if (!line_.write(bytes.data(), bytes.size()))
    fail(std::string("cannot write to the bridge board: ") + std::strerror(errno));
  last_sent_ns_ = line_.now_ns();
}

std::vector<uint8_t> BridgeLink::hello(int64_t patience_ns) {
  check_failed();
  const int64_t give_up = line_.now_ns() + patience_ns;
  while (line_.now_ns() < give_up) {
    const uint8_t seq = next_seq_;
    std::vector<uint8_t> bytes(BRIDGE_FRAME_OVERHEAD);
    bytes.resize(bridge_frame(bytes.data(), seq, BRIDGE_HELLO, nullptr, 0));
    write(bytes);
    const int64_t wait_until = std::min(give_up, line_.now_ns() + kHelloAnswerNs);
    for (;;) {
      Frame f;
      if (reader_.next(f)) {
        if (f.type != BRIDGE_HELLO_REPLY || f.payload.size() != BRIDGE_HELLO_REPLY_SIZE) continue;  // BOOT, NAK, ...
        next_seq_ = static_cast<uint8_t>(seq + 1);
        unacked_.clear();
        free_ = bridge_get_u16(f.payload.data() + 2);
        board_seq_known_ = true;
        board_seq_ = f.seq;
        return f.payload;
      }
      const int64_t now = line_.now_ns();
      if (now >= wait_until) break;
      uint8_t in[256];
      const ssize_t r = line_.read(in, sizeof in, wait_until);
      if (r < 0) fail(std::string("cannot read from the bridge board: ") + std::strerror(errno));
      reader_.feed(in, static_cast<size_t>(r));
    }
    next_seq_ = static_cast<uint8_t>(seq + 1);
  }
  fail("no bridge board answers on this line (is its firmware flashed? see vexul(1))");
}

void BridgeLink::send(uint8_t type, const uint8_t* payload, uint8_t length, uint16_t events) {
  check_failed();
  Sent s;
  s.seq = next_seq_++;
  s.events = events;
  s.bytes.resize(length + size_t{BRIDGE_FRAME_OVERHEAD});
  bridge_frame(s.bytes.data(), s.seq, type, payload, length);
  unacked_.push_back(std::move(s));
  write(unacked_.back().bytes);
  unacked_.back().first_sent_ns = unacked_.back().sent_ns = line_.now_ns();
}

int BridgeLink::events_in_flight() const {
  int n = 0;
  for (const Sent& s : unacked_) n += s.events;
  return n;
}

int BridgeLink::frames_carrying_events() const {
  int n = 0;
  for (const Sent& s : unacked_) n += s.events > 0;
  return n;
}

int BridgeLink::free_slots() const { return free_ - events_in_flight(); }

void BridgeLink::resend_all() {
  for (Sent& s : unacked_) {
    write(s.bytes);
    s.sent_ns = line_.now_ns();
  }
}

void BridgeLink::acknowledged_before(uint8_t next_seq) {
  while (!unacked_.empty() && before(unacked_.front().seq, next_seq)) {
    free_ -= unacked_.front().events;  // taken, as the next ACK will say
    unacked_.pop_front();
  }
}

bool BridgeLink::take(const BoardMessage& f, BoardMessage& message) {
  if (board_seq_known_ && f.seq != static_cast<uint8_t>(board_seq_ + 1)) ++gaps_;
  board_seq_known_ = true;
  board_seq_ = f.seq;
  last_heard_ns_ = line_.now_ns();
  const uint8_t* p = f.payload.data();
  switch (f.type) {
    case BRIDGE_ACK:
      if (f.payload.size() != BRIDGE_ACK_SIZE) return false;
      acknowledged_before(p[0]);
      free_ = bridge_get_u16(p + 1);
      return false;
    case BRIDGE_NAK:
      if (f.payload.size() != BRIDGE_NAK_SIZE) return false;
      if (p[1] == BRIDGE_NAK_NO_HELLO)
        fail("the bridge board dropped the link (it heard nothing for " + std::to_string(BRIDGE_LINK_TIMEOUT_MS) +
             " ms, or was reset) and stopped the motors");
      acknowledged_before(p[0]);
      // A frame of more events than there is room for waits for the next
      // ACK's free slots; any other goes again at once, with all behind it.
      if (p[1] == BRIDGE_NAK_FULL) {
        free_ = 0;
      } else {
        resend_all();
      }
      return false;
    case BRIDGE_BOOT:
      fail(std::string("the bridge board was reset (") +
           reset_cause(f.payload.size() >= 3 ? p[2] : 0) + ") and dropped the steps it held");
    default:
      message = f;
      return true;
  }
}

void BridgeLink::keep_up() {
  const int64_t now = line_.now_ns();
  if (!unacked_.empty()) {
    const Sent& oldest = unacked_.front();
    if (now - std::max(oldest.first_sent_ns, last_heard_ns_) > kSilenceNs)
      fail("the bridge board is silent: no answer for " + std::to_string(BRIDGE_LINK_TIMEOUT_MS) +
           " ms (the cable pulled, or the board hangs)");
    // A board that speaks NAKs what it misses; one that says nothing for
    // this long has lost the frames or their answers.
    if (now - std::max(oldest.sent_ns, last_heard_ns_) > kResendNs) resend_all();
  }
  if (now - last_sent_ns_ >= kPingNs) send(BRIDGE_PING);
}

bool BridgeLink::next(BoardMessage& message, int64_t deadline_ns) {
  check_failed();
  for (;;) {
    BoardMessage f;
    while (reader_.next(f))
      if (take(f, message)) return true;
    keep_up();
    // A deadline that has passed still takes what stands on the line.
    uint8_t in[512];
    const ssize_t r = line_.read(in, sizeof in, std::min(deadline_ns, line_.now_ns() + kSliceNs));
    if (r < 0) fail(std::string("cannot read from the bridge board: ") + std::strerror(errno));
    if (r == 0 && line_.now_ns() >= deadline_ns) return false;
    reader_.feed(in, static_cast<size_t>(r));
  }
}

}  // namespace vexul
