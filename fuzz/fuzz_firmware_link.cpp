// Fuzzing the bridge board's reading of the PC's bytes: the firmware's own
// link (firmware/link.c), built for the PC with the chip's headers stood in
// for (firmware_host/), and its queue, lines and clock faked here. The input
// is a script of what the PC sends: raw bytes, frames with a good or a
// spoilt CRC, some cut short, handed to the serial line's ring in pieces,
// with time passing between (the queue replaying as it would).
//
// What must hold: everything the board sends is whole frames with a good
// CRC, counted on by its SEQ, each of its type's size; events reach the
// queue only from an EVENTS frame whose CRC holds, into its free slots,
// never over an event still queued, never more than there is room for, and
// each is answered by an ACK at once; nothing but a HELLO starts the link; a
// NAK names the SEQ it expects at most once in its holdoff; the port's lines
// are read only with the chip's interrupts off. After any input, the link
// timing out and a fresh HELLO, the board takes frames again.
#include <algorithm>
#include <cstring>
#include <vector>

#include "bridge_protocol.h"
#include "fuzz_support.h"

extern "C" {
#include "lines.h"
#include "link.h"
#include "ticks.h"
#include "uart.h"
#include "util/atomic.h"
}

namespace {

constexpr uint32_t kMs = TICKS_PER_MS;
constexpr uint16_t kCapacity = BRIDGE_QUEUE_CAPACITY;
// The clock wraps soon after an input begins; the link is reset half the
// clock's range away from anything an input reaches.
constexpr uint32_t kStart = 0xFFF00000u;
constexpr uint32_t kReset = kStart + 0x80000000u;
constexpr uint32_t kMostTime = 600 * 1000 * kMs;

// The chip around the link: what it sent and when, its queue, its reports.
struct Chip {
  uint32_t now = 0;
  std::vector<uint8_t> sent;
  std::vector<uint32_t> sent_at;
  uint8_t queue[kCapacity][BRIDGE_EVENT_SIZE] = {};
  uint16_t head = 0, count = 0;
  bool running = false;
  std::vector<uint8_t> queued;  // the queued events' bytes, as committed
  std::vector<report> reports;
  bool up = false;                  // a HELLO answered and the link not lost since
  std::vector<uint8_t> delivered;   // the PC's bytes the board has had
  std::vector<size_t> ack_at;       // where in sent an ACK must begin
};

Chip chip;

bool interrupts_off() { return firmware_host_interrupts_off > 0; }

uint8_t* slot(uint16_t index) { return chip.queue[index % kCapacity]; }

}  // namespace

extern "C" {

int firmware_host_interrupts_off = 0;
volatile uint8_t uart_rx_ring[256];
volatile uint8_t uart_rx_head, uart_rx_tail;

void uart_put(uint8_t byte) {
  chip.sent.push_back(byte);
  chip.sent_at.push_back(chip.now);
}

uint32_t ticks_now(void) { return chip.now; }
uint32_t ticks_now_locked(void) {
  FUZZ_CHECK(interrupts_off());
  return chip.now;
}

uint8_t lines_status(void) {
  FUZZ_CHECK(interrupts_off());
  return 0x78 | BRIDGE_STATUS_UNWIRED;
}
uint8_t lines_control(void) {
  FUZZ_CHECK(interrupts_off());
  return BRIDGE_CONTROL_AT_RESET;
}
// Only the link's loss leaves the lines so.
void lines_end_state(void) {
  FUZZ_CHECK(interrupts_off());
  chip.up = false;
}

uint16_t replay_free(void) { return static_cast<uint16_t>(kCapacity - chip.count); }
uint8_t* replay_tail(void) { return slot(static_cast<uint16_t>(chip.head + chip.count)); }
void replay_bounds(uint8_t** start, uint8_t** end) {
  *start = chip.queue[0];
  *end = reinterpret_cast<uint8_t*>(chip.queue) + sizeof chip.queue;
}

// The staged events stand in the free slots from the tail on; they must be
// the payload of an EVENTS frame whose CRC holds, all of it come.
void replay_commit(uint8_t events) {
  FUZZ_CHECK(chip.up && events >= 1 && events <= replay_free());
  std::vector<uint8_t> payload;
  for (uint16_t i = 0; i < events; ++i) {
    const uint8_t* e = slot(static_cast<uint16_t>(chip.head + chip.count + i));
    FUZZ_CHECK(e[2] <= BRIDGE_OP_BLOCK_END);
    payload.insert(payload.end(), e, e + BRIDGE_EVENT_SIZE);
  }
  const std::vector<uint8_t>& d = chip.delivered;
  bool framed = false;
  for (size_t at = 0; !framed && at + payload.size() + BRIDGE_FRAME_OVERHEAD <= d.size(); ++at) {
    if (d[at] != BRIDGE_SOF || d[at + 1] != payload.size() || d[at + 3] != BRIDGE_EVENTS) continue;
    framed = std::equal(payload.begin(), payload.end(), d.begin() + static_cast<std::ptrdiff_t>(at + 4)) &&
             bridge_crc(d.data() + at + 1, static_cast<uint16_t>(payload.size() + 3)) ==
                 bridge_get_u16(d.data() + at + 4 + payload.size());
  }
  FUZZ_CHECK(framed);
  chip.queued.insert(chip.queued.end(), payload.begin(), payload.end());
  chip.count = static_cast<uint16_t>(chip.count + events);
  chip.ack_at.push_back(chip.sent.size());
}

void replay_go(void) {
  FUZZ_CHECK(chip.up);
  if (chip.count) chip.running = true;
  chip.ack_at.push_back(chip.sent.size());
}

void replay_drop(void) {
  chip.running = false;
  chip.count = 0;
  chip.queued.clear();
}

// Only a HELLO clears the figures.
void replay_clear_figures(void) { chip.up = true; }

void replay_figures(struct replay_figures* out) {
  FUZZ_CHECK(chip.up);
  *out = {};
  out->queued = chip.count;
  out->running = chip.running;
}

uint8_t replay_take_report(struct report* out) {
  if (chip.reports.empty()) return 0;
  *out = chip.reports.front();
  chip.reports.erase(chip.reports.begin());
  return 1;
}

}  // extern "C"

namespace {

// The queue replays events as the timer would, and reports as it does.
void replay(unsigned events) {
  for (; chip.running && events > 0; --events) {
    const uint8_t op = slot(chip.head)[2];
    chip.head = static_cast<uint16_t>((chip.head + 1) % kCapacity);
    --chip.count;
    chip.queued.erase(chip.queued.begin(), chip.queued.begin() + BRIDGE_EVENT_SIZE);
    if (op == BRIDGE_OP_BLOCK_END && chip.reports.size() < 15) chip.reports.push_back({BRIDGE_BLOCK, 0, 1});
    if (chip.count == 0) {
      chip.running = false;
      if (chip.reports.size() < 15) chip.reports.push_back({BRIDGE_DRAINED, op != BRIDGE_OP_BLOCK_END, 0});
    }
  }
}

// Hands up to n of the pending bytes to the serial line's ring and lets the
// main loop take them; it takes every byte there is.
void deliver(std::vector<uint8_t>& pending, size_t n) {
  n = std::min({n, pending.size(), size_t{255}});
  chip.delivered.insert(chip.delivered.end(), pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n));
  for (size_t i = 0; i < n; ++i) uart_rx_ring[uart_rx_head++] = pending[i];
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n));
  link_poll();
  FUZZ_CHECK(uart_rx_head == uart_rx_tail && !interrupts_off());
  FUZZ_CHECK(chip.queued.size() == size_t{chip.count} * BRIDGE_EVENT_SIZE);
  for (uint16_t i = 0; i < chip.count; ++i)
    FUZZ_CHECK(std::memcmp(slot(static_cast<uint16_t>(chip.head + i)), &chip.queued[size_t{i} * BRIDGE_EVENT_SIZE],
                           BRIDGE_EVENT_SIZE) == 0);
}

void deliver_all(std::vector<uint8_t>& pending) {
  while (!pending.empty()) deliver(pending, pending.size());
}

void put_frame(std::vector<uint8_t>& to, uint8_t seq, uint8_t type, const uint8_t* payload = nullptr, uint8_t len = 0) {
  uint8_t f[BRIDGE_MAX_FRAME];
  to.insert(to.end(), f, f + bridge_frame(f, seq, type, payload, len));
}

// The link in a known state whatever came before: a frame cut off, then a
// HELLO, then silence until the link is lost; the clock at kStart.
void reset_link() {
  std::vector<uint8_t> pending;
  chip.now = kReset - 1000 * kMs;
  link_poll();
  chip.now = kReset;
  put_frame(pending, 0xFF, BRIDGE_HELLO);
  deliver_all(pending);
  chip.now = kReset + 1000 * kMs;
  link_poll();
  FUZZ_CHECK(!chip.up);
  replay_drop();
  chip.reports.clear();
  chip.sent.clear();
  chip.sent_at.clear();
  chip.delivered.clear();
  chip.ack_at.clear();
  chip.now = kStart;
}

struct BoardFrame {
  uint8_t seq, type;
  std::vector<uint8_t> payload;
  uint32_t at;
  size_t offset;
};

size_t size_of(uint8_t type) {
  switch (type) {
    case BRIDGE_HELLO_REPLY: return BRIDGE_HELLO_REPLY_SIZE;
    case BRIDGE_ACK: return BRIDGE_ACK_SIZE;
    case BRIDGE_NAK: return BRIDGE_NAK_SIZE;
    case BRIDGE_BLOCK: return BRIDGE_BLOCK_SIZE;
    case BRIDGE_STATUS_REPLY: return BRIDGE_STATUS_REPLY_SIZE;
    case BRIDGE_DRAINED: return BRIDGE_DRAINED_SIZE;
    case BRIDGE_BOOT: return BRIDGE_BOOT_SIZE;
    default: return size_t{BRIDGE_MAX_PAYLOAD} + 1;
  }
}

// All the board sent, read as frames: nothing else stands between them.
std::vector<BoardFrame> board_frames() {
  std::vector<BoardFrame> frames;
  const std::vector<uint8_t>& s = chip.sent;
  for (size_t at = 0; at < s.size();) {
    FUZZ_CHECK(s.size() - at >= BRIDGE_FRAME_OVERHEAD && s[at] == BRIDGE_SOF);
    const uint8_t len = s[at + 1];
    FUZZ_CHECK(len == size_of(s[at + 3]) && s.size() - at >= len + size_t{BRIDGE_FRAME_OVERHEAD});
    FUZZ_CHECK(bridge_crc(&s[at + 1], static_cast<uint16_t>(len + 3)) == bridge_get_u16(&s[at + 4 + len]));
    if (!frames.empty()) FUZZ_CHECK(s[at + 2] == static_cast<uint8_t>(frames.back().seq + 1));
    frames.push_back({s[at + 2], s[at + 3], {s.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                             s.begin() + static_cast<std::ptrdiff_t>(at + 4 + len)},
                      chip.sent_at[at], at});
    at += len + size_t{BRIDGE_FRAME_OVERHEAD};
  }
  return frames;
}

void check_board_frames(const std::vector<BoardFrame>& frames) {
  const BoardFrame* last_nak = nullptr;
  for (size_t i = 0; i < frames.size(); ++i) {
    const BoardFrame& f = frames[i];
    if (f.type == BRIDGE_ACK) FUZZ_CHECK(bridge_get_u16(&f.payload[1]) <= kCapacity);
    if (f.type == BRIDGE_STATUS_REPLY) FUZZ_CHECK(i > 0 && frames[i - 1].type == BRIDGE_ACK);
    if (f.type == BRIDGE_ACK || f.type == BRIDGE_HELLO_REPLY) last_nak = nullptr;
    if (f.type != BRIDGE_NAK) continue;
    FUZZ_CHECK(f.payload[1] >= BRIDGE_NAK_CRC && f.payload[1] <= BRIDGE_NAK_NO_HELLO);
    if (last_nak && last_nak->payload[0] == f.payload[0])
      FUZZ_CHECK(f.at - last_nak->at >= BRIDGE_NAK_HOLDOFF_MS * kMs);
    last_nak = &f;
  }
  for (size_t at : chip.ack_at)
    FUZZ_CHECK(std::any_of(frames.begin(), frames.end(),
                           [&](const BoardFrame& f) { return f.offset == at && f.type == BRIDGE_ACK; }));
}

// After the link is lost, a HELLO, an event and a STATUS are taken as ever.
void check_link_again() {
  reset_link();
  std::vector<uint8_t> pending;
  const uint8_t event[BRIDGE_EVENT_SIZE] = {100, 0, BRIDGE_OP_WAIT, 0};
  put_frame(pending, 9, BRIDGE_HELLO);
  put_frame(pending, 10, BRIDGE_EVENTS, event, sizeof event);
  put_frame(pending, 11, BRIDGE_STATUS);
  deliver_all(pending);
  const std::vector<BoardFrame> f = board_frames();
  FUZZ_CHECK(f.size() == 4 && f[0].type == BRIDGE_HELLO_REPLY && f[1].type == BRIDGE_ACK &&
             f[2].type == BRIDGE_ACK && f[3].type == BRIDGE_STATUS_REPLY);
  FUZZ_CHECK(bridge_get_u16(&f[0].payload[0]) == BRIDGE_PROTOCOL_VERSION &&
             bridge_get_u16(&f[0].payload[2]) == kCapacity && bridge_get_u32(&f[0].payload[4]) == BRIDGE_TICK_HZ);
  FUZZ_CHECK(f[1].payload[0] == 11 && bridge_get_u16(&f[1].payload[1]) == kCapacity - 1);
  FUZZ_CHECK(f[2].payload[0] == 12 && bridge_get_u16(&f[3].payload[2]) == 1);
}

// The input's script: each record's first byte says what it is.
//   00nnnnnn  n + 1 raw bytes follow
//   01acccks  a frame: LEN, SEQ (none when a: the next in order), TYPE, the
//             payload; s: its CRC spoilt; k: its last c + 1 bytes cut off
//   10nnnnnn  (n + 1) * 4 of the pending bytes to the line
//   11lnnnnn  n half-milliseconds pass (l: n tenths of a second), with n
//             events replayed
void run_script(const uint8_t* data, size_t size) {
  size_t i = 0;
  const auto next = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
  std::vector<uint8_t> pending;
  uint8_t in_order = 0;
  uint32_t passed = 0;
  while (i < size) {
    const uint8_t op = next();
    const unsigned n = op & 0x3F;
    switch (op >> 6) {
      case 0:
        for (unsigned k = 0; k <= n && i < size; ++k) pending.push_back(next());
        break;
      case 1: {
        const uint8_t len = next();
        const uint8_t seq = (op & 0x20) ? in_order : next();
        const uint8_t type = next();
        in_order = static_cast<uint8_t>(seq + 1);
        if (len > BRIDGE_MAX_PAYLOAD) {
          pending.insert(pending.end(), {BRIDGE_SOF, len, seq, type});
          break;
        }
        uint8_t payload[BRIDGE_MAX_PAYLOAD];
        for (unsigned k = 0; k < len; ++k) payload[k] = next();
        std::vector<uint8_t> frame;
        put_frame(frame, seq, type, payload, len);
        if (op & 1) frame.back() ^= 0x40;
        if (op & 2) frame.resize(frame.size() - std::min<size_t>(frame.size() - 1, 1 + ((op >> 2) & 7)));
        pending.insert(pending.end(), frame.begin(), frame.end());
        break;
      }
      case 2:
        deliver(pending, (n + 1) * 4);
        break;
      default: {
        const uint32_t ticks = (op & 0x20) ? (n & 0x1F) * 100 * kMs : (n & 0x1F) * kMs / 2;
        if (passed + ticks > kMostTime) break;
        passed += ticks;
        chip.now += ticks;
        replay(n & 0x1F);
        link_poll();
      }
    }
  }
  deliver_all(pending);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  reset_link();
  link_boot(1);
  run_script(data, size);
  const std::vector<BoardFrame> frames = board_frames();
  FUZZ_CHECK(!frames.empty() && frames[0].type == BRIDGE_BOOT);
  check_board_frames(frames);
  check_link_again();
  return 0;
}
