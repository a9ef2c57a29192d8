// The bridge board's firmware as it runs on the chip: the real image in
// simavr, its pins wired to the simulated machine, the PC's end of the line
// spoken frame by frame. Times are the chip's own cycles.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "bridge_rig.h"
#include "run_support.h"
#include "sim/timeline.h"

namespace vexul::bridge_test {
namespace {

using vexul::test::ScratchDir;

constexpr uint8_t kSelectY = 0x10, kSelectX = 0x20, kSelectTool = 0x30;
// The half-step patterns in order of their electrical position.
constexpr uint8_t kHalfSteps[8] = {10, 2, 6, 4, 5, 1, 9, 8};

Event strobe(uint16_t dt, uint8_t arg) { return Event{dt, BRIDGE_OP_STROBE, arg}; }
// The status bit of Y's home switch, which reads 0 at home.
constexpr uint8_t kYHomeBit = 0x80;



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
  EXPECT_EQ(hello.payload[9], BRIDGE_CONTROL_AT_RESET);
  EXPECT_EQ(rig.machine->read_control(), BRIDGE_CONTROL_AT_RESET);
}

TEST(BridgeFirmware, TheOtherVersionsImageSaysSoInBootAndHello) {
  BridgeRig rig(sim::Params{}, firmware_path("vexul-bridge-other-version.elf"));
  Frame boot;
  ASSERT_TRUE(rig.wait_for(BRIDGE_BOOT, 2000, &boot));
  EXPECT_EQ(boot.u16(0), BRIDGE_PROTOCOL_VERSION + 1);
  EXPECT_EQ(rig.hello().u16(0), BRIDGE_PROTOCOL_VERSION + 1);
}

TEST(BridgeFirmware, AMissingImageIsNamed) {
  std::unique_ptr<bridge_sim::Chip> chip;
  const Outcome loaded = bridge_sim::Chip::load("/nonexistent/board.elf", chip);
  ASSERT_FALSE(loaded.ok());
  EXPECT_NE(loaded.report().find("/nonexistent/board.elf"), std::string::npos);
  ScratchDir dir;
  dir.write("junk.elf", "not an image");
  ASSERT_FALSE(bridge_sim::Chip::load(dir.file("junk.elf"), chip).ok());
}

// Given the switches and the sensor in each state, the board's status byte
// reads as the PC's port reads them, Busy's inversion included.
TEST(BridgeFirmware, StatusByteReadsTheSwitchesAsThePcsPortDoes) {
  struct Case {
    int32_t x, y, tool;
    sim::SensorFault sensor;
  };
  const Case cases[] = {{0, 0, 0, sim::SensorFault::none},    {10, 0, 0, sim::SensorFault::none},
                        {0, 10, 0, sim::SensorFault::none},   {0, 0, 10, sim::SensorFault::none},
                        {5, 5, 5, sim::SensorFault::always},  {0, 0, 0, sim::SensorFault::always}};
  for (const Case& c : cases) {
    sim::Params p;
    p.start_x = c.x;
    p.start_y = c.y;
    p.start_tool = c.tool;
    p.sensor_fault = c.sensor;
    BridgeRig rig(p);
    const Frame hello = rig.hello();
    SCOPED_TRACE(::testing::Message() << "x " << c.x << " y " << c.y << " tool " << c.tool);
    EXPECT_EQ(hello.payload[8], (rig.machine->status() & 0xF0) | BRIDGE_STATUS_UNWIRED);
  }
}

// The control bytes the program writes reach the machine as written: the
// inverted lines are inverted back on the machine's side of the cable.
TEST(BridgeFirmware, ControlEventsReachTheMachineAsTheBytesWritten) {
  BridgeRig rig;
  rig.hello();
  for (uint8_t control : {0x08, 0x0C, 0x0E, 0x0C, 0x04, 0x00, 0x0B, 0x04}) {
    rig.send(BRIDGE_EVENTS, BridgeRig::events({{20, BRIDGE_OP_CONTROL, control}, {0, BRIDGE_OP_BLOCK_END, 0}}));
    rig.send(BRIDGE_GO);
    ASSERT_TRUE(rig.wait_for(BRIDGE_DRAINED, 2000));
    EXPECT_EQ(rig.machine->read_control() & 0x0F, control);
  }
}

// Reads a timeline file: every line's time in ns, motor and pattern.
struct Taken {
  int64_t t_ns;
  int motor;
  unsigned pattern;
};
std::vector<Taken> read_timeline(const std::string& path) {
  std::vector<Taken> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    long long us = 0, frac = 0;
    int motor = 0;
    unsigned pattern = 0;
    if (std::sscanf(line.c_str(), "%lld.%3lld %d %u", &us, &frac, &motor, &pattern) == 4)
      out.push_back({us * 1000 + frac, motor, pattern});
  }
  return out;
}

// Given a queue of seconds of strobes at uneven periods, some carried by
// WAITs past the timer's 16 bits, while the line brings bytes the whole
// time, every strobe
// latches within 4 us of its asked time, measured from the first on the
// machine's timeline (the chip's cycles), and the serial line is never shut
// out long enough for the chip's two-byte USART to lose a byte.
TEST(BridgeFirmware, StrobesLatchAtTheirTimesWhileTheLineIsBusy) {
  ScratchDir dir;
  BridgeRig rig;
  std::unique_ptr<sim::Timeline> timeline;
  Disk disk;
  ASSERT_TRUE(sim::Timeline::open(disk, dir.file("timeline"), timeline).ok());
  rig.machine->record_timeline(std::move(timeline));
  rig.hello();

  const uint16_t periods[] = {1000, 1003, 2000, 777, 200, 201, 5000, 333};
  std::vector<Event> all;
  std::vector<int64_t> asked_ns;  // from the first strobe
  int64_t t_ns = 0;
  for (int i = 0; i < 3000; ++i) {  // 4 s: the timer wraps 120 times
    const uint16_t dt = i == 0 ? 200 : periods[i % 8];
    if (i % 50 == 25) {  // 40 ms more, carried by a WAIT
      all.push_back({65535, BRIDGE_OP_WAIT, 0});
      t_ns += 65535 * 500;
    }
    all.push_back(strobe(dt, static_cast<uint8_t>(kHalfSteps[i % 8] | (i % 2 ? kSelectX : kSelectTool))));
    if (i > 0) t_ns += dt * 500;
    asked_ns.push_back(t_ns);
  }
  size_t sent = 0;
  auto send_more = [&](size_t n) {
    n = std::min(n, all.size() - sent);
    if (n == 0) return;
    rig.send(BRIDGE_EVENTS, BridgeRig::events(std::vector<Event>(all.begin() + sent, all.begin() + sent + n)));
    sent += n;
  };
  for (int f = 0; f < 5; ++f) send_more(BRIDGE_MAX_EVENTS_PER_FRAME);
  rig.send(BRIDGE_GO);
  // The line never rests: events as the queue frees (a frame once all
  // before it are acknowledged with room for it), a PING now and then, and
  // between them filler that the board reads and passes over.
  int rounds = 0;
  while (rig.count(BRIDGE_DRAINED) == 0) {
    if (rig.chip->waiting_to_send() < 40) {
      const Frame& last = rig.received.back();
      const bool all_acked = last.type == BRIDGE_ACK && last.payload[0] == rig.next_seq();
      if (sent < all.size() && all_acked && last.u16(1) >= BRIDGE_MAX_EVENTS_PER_FRAME)
        send_more(BRIDGE_MAX_EVENTS_PER_FRAME);
      else if (++rounds % 50 == 0)
        rig.send(BRIDGE_PING);
      else
        rig.send_raw(std::vector<uint8_t>(30, 0x00));
    }
    rig.run_us(100);
    ASSERT_LT(rig.chip->cycles(), 16ull * 10000000) << "the queue never drained";
  }
  EXPECT_EQ(rig.count(BRIDGE_NAK), 0u);
  EXPECT_LT(rig.chip->longest_masked(), 320u) << "the chip's USART would have lost bytes";
  ASSERT_EQ(sent, all.size());
  // The board's own figures agree: every step on time.
  rig.send(BRIDGE_STATUS);
  Frame status;
  ASSERT_TRUE(rig.wait_for(BRIDGE_STATUS_REPLY, 2000, &status));
  EXPECT_LE(status.u16(5), BRIDGE_LATE_TICKS);
  EXPECT_EQ(status.u32(7), 0u);
  EXPECT_EQ(status.u32(11), asked_ns.size());
  rig.cable.reset();
  rig.machine.reset();  // the timeline is written out
  const std::vector<Taken> taken = read_timeline(dir.file("timeline"));
  ASSERT_EQ(taken.size(), asked_ns.size());
  for (size_t i = 0; i < taken.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(taken[i].t_ns - taken[0].t_ns, asked_ns[i], 4000);
    EXPECT_EQ(taken[i].motor, i % 2 ? 1 : 2);
    EXPECT_EQ(taken[i].pattern, kHalfSteps[i % 8]);
  }
}

}  // namespace
}  // namespace vexul::bridge_test

namespace vexul::bridge_test {
namespace {

// Every data byte the pins showed, with its cycle.
struct DataWatch {
  explicit DataWatch(BridgeRig& rig) {
    rig.cable->on_data([this](uint64_t cycle, uint8_t data) { seen.push_back({cycle, data}); });
  }
  std::vector<std::pair<uint64_t, uint8_t>> seen;
  // The bytes with a motor selected: what the machine latched.
  std::vector<std::pair<uint64_t, uint8_t>> latched() const {
    std::vector<std::pair<uint64_t, uint8_t>> out;
    for (const auto& s : seen)
      if (s.second & 0x70) out.push_back(s);
    return out;
  }
};

Event check(uint16_t dt, uint8_t mask, uint8_t values) {
  return Event{dt, BRIDGE_OP_CHECK, static_cast<uint8_t>(mask | (values >> 4))};
}

// Steps from_k to to_k of Y's creep towards its switch from start_y, as the
// homing makes them: the switch read (closed: status bit 7 at 0) before
// each step, every 1 ms.
std::vector<Event> y_creep(const sim::Params& p, int32_t start_y, int from_k, int to_k) {
  std::vector<Event> out;
  for (int k = from_k; k <= to_k; ++k) {
    out.push_back(check(2000, kYHomeBit, 0x00));
    out.push_back(strobe(0, static_cast<uint8_t>(kHalfSteps[(p.y_switch_phase + start_y - k) & 7] | kSelectY)));
  }
  return out;
}

// The creep's last read and its end, then one X step 1000 ticks after it,
// a block of its own.
void end_creep_then_step_x(std::vector<Event>& events) {
  events.push_back(check(2000, kYHomeBit, 0x00));
  events.push_back({0, BRIDGE_OP_BLOCK_END, 0});
  events.push_back(strobe(1000, 6 | kSelectX));
  events.push_back({0, BRIDGE_OP_BLOCK_END, 0});
}

// A creep of Y towards its switch (y_creep). Given the switch 6 half
// steps away, the seventh read answers and the block is cut there, the
// board reporting the 6 strobes made; the event queued behind the block
// plays its dt after that read, and the queue then ends at a block's end.
TEST(BridgeFirmware, ACheckCutsTheBlockAtTheStepWhereTheSwitchAnswers) {
  struct Case {
    int32_t start_y;
    uint8_t cut;
    uint16_t strobes;
    int32_t end_y;
  };
  for (const Case& c : {Case{6, 1, 6, 0}, Case{30, 0, 20, 10}}) {
    SCOPED_TRACE(c.start_y);
    sim::Params p;
    p.start_y = c.start_y;
    p.start_pattern_y = kHalfSteps[(p.y_switch_phase + c.start_y) & 7];
    BridgeRig rig(p);
    rig.hello();
    DataWatch watch(rig);
    std::vector<Event> block = y_creep(p, c.start_y, 1, 20);
    end_creep_then_step_x(block);
    rig.send(BRIDGE_EVENTS, BridgeRig::events(block));
    rig.send(BRIDGE_GO);
    Frame report, drained;
    ASSERT_TRUE(rig.wait_for(BRIDGE_BLOCK, 100000, &report));
    EXPECT_EQ(report.payload[0], c.cut);
    EXPECT_EQ(report.u16(1), c.strobes);
    ASSERT_TRUE(rig.wait_for(BRIDGE_DRAINED, 100000, &drained));
    EXPECT_EQ(drained.payload[0], 0) << "a queue that ends at a block's end is no underrun";
    EXPECT_EQ(rig.machine->y(), c.end_y);
    const auto latched = watch.latched();
    ASSERT_EQ(latched.size(), c.strobes + 1u);
    EXPECT_EQ(latched.back().second, 6 | kSelectX);
    // The X strobe: 1000 ticks after the read that ended the block.
    EXPECT_NEAR(static_cast<double>(latched.back().first - latched[c.strobes - 1].first),
                (2000 + 1000) * kCyclesPerTick, 64);
  }
}


uint8_t nak_reason(const Frame& f) { return f.payload.at(1); }

// Given a frame spoilt on the line in each way, the board drops it whole,
// NAKs it once with its SEQ and the reason, executes nothing of it (nor of
// the GO behind it), and takes the frame sent again.
TEST(BridgeFirmware, ASpoiltFrameIsDroppedNakedAndNeverExecuted) {
  struct Case {
    const char* what;
    uint8_t reason;
    std::vector<uint8_t> (*spoil)(std::vector<uint8_t> frame);
  };
  const std::vector<Event> one_step = {strobe(200, 6 | kSelectX), {0, BRIDGE_OP_BLOCK_END, 0}};
  const Case cases[] = {
      {"a payload bit flipped", BRIDGE_NAK_CRC, [](std::vector<uint8_t> f) { f[5] ^= 0x04; return f; }},
      {"the CRC flipped", BRIDGE_NAK_CRC, [](std::vector<uint8_t> f) { f.back() ^= 0x80; return f; }},
      {"its end cut off", BRIDGE_NAK_CUT, [](std::vector<uint8_t> f) { f.resize(f.size() - 3); return f; }},
      {"a length above the largest", BRIDGE_NAK_LENGTH, [](std::vector<uint8_t> f) { f[1] = 241; return f; }},
      {"an unknown op", BRIDGE_NAK_MALFORMED,
       [](std::vector<uint8_t> f) {
         std::vector<uint8_t> payload(f.begin() + 4, f.end() - 2);
         payload[2] = 9;
         return BridgeRig::frame(f[2], f[3], payload);
       }},
      {"half an event", BRIDGE_NAK_MALFORMED,
       [](std::vector<uint8_t> f) {
         std::vector<uint8_t> payload(f.begin() + 4, f.end() - 4);
         return BridgeRig::frame(f[2], f[3], payload);
       }},
      {"an unknown type", BRIDGE_NAK_MALFORMED,
       [](std::vector<uint8_t> f) {
         return BridgeRig::frame(f[2], 0x42, std::vector<uint8_t>(f.begin() + 4, f.end() - 2));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BridgeRig rig;
    rig.hello();
    DataWatch watch(rig);
    const uint8_t seq = rig.next_seq();
    rig.send_raw(c.spoil(BridgeRig::frame(seq, BRIDGE_EVENTS, BridgeRig::events(one_step))));
    rig.skip_seq();
    rig.run_us(5000);  // a cut-off frame is given up after its byte gap
    rig.send(BRIDGE_GO);
    rig.run_us(5000);
    ASSERT_EQ(rig.count(BRIDGE_NAK), 1u);
    Frame nak;
    for (const Frame& f : rig.received)
      if (f.type == BRIDGE_NAK) nak = f;
    EXPECT_EQ(nak.payload[0], seq);
    EXPECT_EQ(nak_reason(nak), c.reason);
    EXPECT_EQ(rig.count(BRIDGE_ACK), 0u);
    EXPECT_TRUE(watch.seen.empty()) << "nothing of a dropped frame plays";

    rig.send_raw(BridgeRig::frame(seq, BRIDGE_EVENTS, BridgeRig::events(one_step)));
    rig.send_raw(BridgeRig::frame(static_cast<uint8_t>(seq + 1), BRIDGE_GO));
    ASSERT_TRUE(rig.wait_for(BRIDGE_DRAINED, 5000));
    EXPECT_EQ(watch.latched().size(), 1u);
  }
}

// Given a frame lost whole, the frames behind it are dropped for their SEQ
// with a single NAK naming the lost one; a NAK for it goes out again only
// after the holdoff; the frames sent again from there are taken in order.
TEST(BridgeFirmware, FramesOutOfOrderAreDroppedWithOneNakUntilSentAgain) {
  BridgeRig rig;
  rig.hello();
  DataWatch watch(rig);
  const uint8_t lost = rig.next_seq();
  rig.skip_seq();
  rig.send(BRIDGE_EVENTS, BridgeRig::events({strobe(200, 5 | kSelectY), {0, BRIDGE_OP_BLOCK_END, 0}}));
  rig.send(BRIDGE_GO);
  rig.send(BRIDGE_PING);
  rig.run_us(5000);
  ASSERT_EQ(rig.count(BRIDGE_NAK), 1u);
  EXPECT_EQ(rig.received.back().payload[0], lost);
  EXPECT_EQ(nak_reason(rig.received.back()), BRIDGE_NAK_SEQ);
  rig.run_us(BRIDGE_NAK_HOLDOFF_MS * 1000);
  rig.send(BRIDGE_PING);
  rig.run_us(2000);
  EXPECT_EQ(rig.count(BRIDGE_NAK), 2u) << "the holdoff over, the next frame is NAKed again";
  EXPECT_TRUE(watch.seen.empty());

  rig.send_raw(BridgeRig::frame(lost, BRIDGE_PING));
  rig.send_raw(BridgeRig::frame(static_cast<uint8_t>(lost + 1), BRIDGE_EVENTS,
                                BridgeRig::events({strobe(200, 5 | kSelectY), {0, BRIDGE_OP_BLOCK_END, 0}})));
  rig.send_raw(BridgeRig::frame(static_cast<uint8_t>(lost + 2), BRIDGE_GO));
  ASSERT_TRUE(rig.wait_for(BRIDGE_DRAINED, 5000));
  EXPECT_EQ(watch.latched().size(), 1u);
  EXPECT_EQ(rig.received.back().type, BRIDGE_DRAINED);
  size_t acks = 0;
  for (const Frame& f : rig.received) {
    if (f.type != BRIDGE_ACK) continue;
    EXPECT_EQ(f.payload[0], static_cast<uint8_t>(lost + ++acks));
  }
  EXPECT_EQ(acks, 3u);
}

// The ACKs count the free slots down to none; a frame with more events than
// are free is dropped and NAKed; the full queue plays whole, every event of
// it, and the slots are free again after. A queue that runs dry in the
// middle of a move is an underrun.
TEST(BridgeFirmware, TheQueueFillsToItsCapacityAndNeverOverflows) {
  BridgeRig rig;
  rig.hello();
  DataWatch watch(rig);
  std::vector<Event> frame_events;
  for (int i = 0; i < BRIDGE_MAX_EVENTS_PER_FRAME; ++i) frame_events.push_back(strobe(400, kHalfSteps[i % 8] | kSelectTool));
  std::vector<uint16_t> free_slots;
  for (int f = 0; f < BRIDGE_QUEUE_CAPACITY / BRIDGE_MAX_EVENTS_PER_FRAME; ++f) {
    rig.send(BRIDGE_EVENTS, BridgeRig::events(frame_events));
    Frame ack;
    ASSERT_TRUE(rig.wait_for(BRIDGE_ACK, 5000, &ack));
    free_slots.push_back(ack.u16(1));
  }
  EXPECT_EQ(free_slots, (std::vector<uint16_t>{240, 180, 120, 60, 0}));
  const uint8_t refused = rig.next_seq();
  rig.send(BRIDGE_EVENTS, BridgeRig::events({strobe(400, 1 | kSelectY)}));
  Frame nak;
  ASSERT_TRUE(rig.wait_for(BRIDGE_NAK, 5000, &nak));
  EXPECT_EQ(nak.payload[0], refused);
  EXPECT_EQ(nak_reason(nak), BRIDGE_NAK_FULL);

  rig.send_raw(BridgeRig::frame(refused, BRIDGE_GO));
  Frame drained;
  ASSERT_TRUE(rig.wait_for(BRIDGE_DRAINED, 400000, &drained));
  EXPECT_EQ(drained.payload[0], 1) << "the queue ran dry with no block's end";
  EXPECT_EQ(watch.latched().size(), size_t{BRIDGE_QUEUE_CAPACITY});
  for (const auto& l : watch.latched()) EXPECT_EQ(l.second & 0x70, kSelectTool);
  rig.send_raw(BridgeRig::frame(static_cast<uint8_t>(refused + 1), BRIDGE_PING));
  Frame ack;
  ASSERT_TRUE(rig.wait_for(BRIDGE_ACK, 5000, &ack));
  EXPECT_EQ(ack.u16(1), BRIDGE_QUEUE_CAPACITY);
}


// Given a creep whose block comes in two frames and whose switch answers
// before the second is there, the queue runs dry at the cut (no underrun),
// the rest of the block that comes after is dropped up to its BLOCK_END,
// and what follows the block plays after the next GO.
TEST(BridgeFirmware, TheRestOfACutBlockIsDroppedWhenItComesAfterTheCut) {
  sim::Params p;
  p.start_y = 2;
  p.start_pattern_y = kHalfSteps[(p.y_switch_phase + 2) & 7];
  BridgeRig rig(p);
  rig.hello();
  DataWatch watch(rig);
  rig.send(BRIDGE_EVENTS, BridgeRig::events(y_creep(p, 2, 1, 5)));
  rig.send(BRIDGE_GO);
  Frame report, drained;
  ASSERT_TRUE(rig.wait_for(BRIDGE_BLOCK, 100000, &report));
  EXPECT_EQ(report.payload[0], 1);
  EXPECT_EQ(report.u16(1), 2);
  ASSERT_TRUE(rig.wait_for(BRIDGE_DRAINED, 100000, &drained));
  EXPECT_EQ(drained.payload[0], 0);

  std::vector<Event> rest = y_creep(p, 2, 6, 10);
  end_creep_then_step_x(rest);
  rig.send(BRIDGE_EVENTS, BridgeRig::events(rest));
  rig.send(BRIDGE_GO);
  ASSERT_TRUE(rig.wait_for(BRIDGE_DRAINED, 100000));
  EXPECT_EQ(rig.machine->y(), 0);
  const auto latched = watch.latched();
  ASSERT_EQ(latched.size(), 3u);
  EXPECT_EQ(latched.back().second, 6 | kSelectX);
  EXPECT_EQ(rig.count(BRIDGE_BLOCK), 1u) << "the dropped rest is no block of its own";
}

// Given checked blocks of one step each, 60 us apart, faster than their
// reports go out on the line (9 bytes, 99 us each, beside the ACKs), every
// report still comes, in order: the replay waits for room rather than lose
// one.
TEST(BridgeFirmware, EveryCheckedBlockIsReportedWhenReportsComeFasterThanTheLine) {
  sim::Params p;
  p.start_x = 400;  // far from its switch: no check answers
  BridgeRig rig(p);
  rig.hello();
  std::vector<Event> blocks;
  for (int b = 0; b < 50; ++b) {
    blocks.push_back(check(120, 0x40, 0x00));
    blocks.push_back(strobe(0, static_cast<uint8_t>(kHalfSteps[(2 * b) & 7] | kSelectX)));
    blocks.push_back({0, BRIDGE_OP_BLOCK_END, 0});
  }
  rig.send_events(blocks);
  rig.send(BRIDGE_GO);
  ASSERT_TRUE(rig.wait_for(BRIDGE_DRAINED, 200000));
  rig.run_us(20000);
  std::vector<Frame> reports;
  for (const Frame& f : rig.received)
    if (f.type == BRIDGE_BLOCK) reports.push_back(f);
  ASSERT_EQ(reports.size(), 50u);
  for (const Frame& r : reports) {
    EXPECT_EQ(r.payload[0], 0);
    EXPECT_EQ(r.u16(1), 1);
  }
}

// A board mid-move, its control lines as for the boring run (0x0E), with
// strobes queued for seconds ahead.
void start_long_move(BridgeRig& rig) {
  rig.hello();
  std::vector<Event> move = {{20, BRIDGE_OP_CONTROL, 0x0E}};
  for (int i = 0; i < 200; ++i) move.push_back(strobe(20000, kHalfSteps[i % 8] | kSelectX));  // 10 ms each
  rig.send_events(move);
  rig.send(BRIDGE_GO);
  ASSERT_TRUE(rig.wait_for(BRIDGE_ACK, 20000));
  rig.run_us(20000);
  ASSERT_EQ(rig.machine->read_control(), 0x0E);
}

// Given the PC silent mid-move, the board stops stepping 500 ms after the
// last frame, leaves the data lines low and the control lines as the end
// sequence leaves them (0x04 from 0x0E), and takes
// nothing but a HELLO after; given a PING every 100 ms, it steps on.
TEST(BridgeFirmware, TheLinkWatchdogStopsTheMotorsAfterHalfASecondOfSilence) {
  BridgeRig rig;
  start_long_move(rig);
  DataWatch watch(rig);
  const uint64_t silent_from = rig.chip->cycles();
  rig.run_us(700000);
  const auto latched = watch.latched();
  ASSERT_FALSE(latched.empty());
  const double last_step_ms = static_cast<double>(latched.back().first - silent_from) / 16000;
  EXPECT_GT(last_step_ms, 450);
  EXPECT_LT(last_step_ms, 520);
  EXPECT_EQ(watch.seen.back().second, 0) << "the data lines end low";
  EXPECT_EQ(rig.machine->read_control(), 0x04);
  const size_t steps = latched.size();
  rig.run_us(200000);
  EXPECT_EQ(watch.latched().size(), steps) << "no step after the stop";

  rig.send(BRIDGE_PING);
  Frame nak;
  ASSERT_TRUE(rig.wait_for(BRIDGE_NAK, 5000, &nak));
  EXPECT_EQ(nak.payload[1], BRIDGE_NAK_NO_HELLO);
  const Frame hello = rig.hello();
  EXPECT_EQ(hello.payload[9], 0x04);
}

TEST(BridgeFirmware, PingsKeepTheLinkUpThroughAPause) {
  BridgeRig rig;
  start_long_move(rig);
  DataWatch watch(rig);
  for (int i = 0; i < 15; ++i) {
    rig.send(BRIDGE_PING);
    rig.run_us(BRIDGE_PING_MS * 1000);
  }
  EXPECT_GE(watch.latched().size(), 140u);  // 1.5 s of steps at 10 ms
  EXPECT_EQ(rig.machine->read_control(), 0x0E);
  EXPECT_EQ(rig.count(BRIDGE_NAK), 0u);
}

// Given line changes that move the pattern and the select code in every
// combination, across the two ports, every byte the pins ever show with a
// motor selected is one the PC asked for with that select code: no motor
// sees another motor's pattern, even for a cycle.
TEST(BridgeFirmware, NoMotorIsEverSelectedWithAnotherMotorsPattern) {
  BridgeRig rig;
  rig.hello();
  DataWatch watch(rig);
  const std::vector<Event> changes = {
      {200, BRIDGE_OP_DATA, 0x1A},  // Y selected with 10
      {400, BRIDGE_OP_DATA, 0x25},  // select and pattern both change
      {400, BRIDGE_OP_DATA, 0x29},  // pattern only
      {400, BRIDGE_OP_DATA, 0x39},  // select only
      {400, BRIDGE_OP_DATA, 0x06},  // no motor
      {400, BRIDGE_OP_DATA, 0x16},  // select only, from none
      strobe(400, 0x21),            // a strobe while Y stands selected
      strobe(400, 0x38),
      {400, BRIDGE_OP_DATA, 0x3F},
      strobe(400, 0x15),
      {400, BRIDGE_OP_DATA, 0x00},
      {0, BRIDGE_OP_BLOCK_END, 0}};
  rig.send(BRIDGE_EVENTS, BridgeRig::events(changes));
  rig.send(BRIDGE_GO);
  ASSERT_TRUE(rig.wait_for(BRIDGE_DRAINED, 20000));
  std::set<uint8_t> asked;
  std::vector<uint8_t> asked_order;
  for (const Event& e : changes)
    if ((e.op == BRIDGE_OP_DATA || e.op == BRIDGE_OP_STROBE) && (e.arg & 0x70)) {
      asked.insert(e.arg);
      asked_order.push_back(e.arg);
    }
  std::vector<uint8_t> latched_order;
  for (const auto& s : watch.seen) {
    if ((s.second & 0x70) == 0) continue;
    EXPECT_TRUE(asked.count(s.second)) << "the pins showed " << int(s.second);
    latched_order.push_back(s.second);
  }
  EXPECT_EQ(latched_order, asked_order);
  EXPECT_EQ(watch.seen.back().second, 0);
}

// Given the board reset mid-move (its reset line pulled), it boots again
// with a BOOT, executes nothing until a HELLO, and still reads the switches
// the machine drives on its pins.
TEST(BridgeFirmware, AResetBoardBootsAgainAndStillReadsTheSwitches) {
  sim::Params p;
  p.start_x = 410;  // away from its switch: status bit 6 reads 1
  BridgeRig rig(p);
  start_long_move(rig);
  rig.chip->reset();
  Frame boot;
  ASSERT_TRUE(rig.wait_for(BRIDGE_BOOT, 20000, &boot));
  EXPECT_EQ(boot.seq, 0);
  DataWatch watch(rig);
  rig.send(BRIDGE_GO);
  Frame nak;
  ASSERT_TRUE(rig.wait_for(BRIDGE_NAK, 20000, &nak));
  EXPECT_EQ(nak.payload[1], BRIDGE_NAK_NO_HELLO);
  rig.run_us(50000);
  EXPECT_TRUE(watch.latched().empty()) << "the queue went with the reset";
  rig.send(BRIDGE_HELLO);
  Frame hello;
  ASSERT_TRUE(rig.wait_for(BRIDGE_HELLO_REPLY, 20000, &hello));
  EXPECT_EQ(hello.payload[8], (rig.machine->status() & 0xF0) | BRIDGE_STATUS_UNWIRED);
  EXPECT_EQ(hello.payload[8] & 0x40, 0x40);
}

// The flash address of a symbol of the firmware image, from avr-nm.
uint32_t symbol_address(const std::string& elf, const std::string& name) {
  FILE* nm = ::popen(("avr-nm '" + elf + "'").c_str(), "r");
  if (nm == nullptr) return 0;
  char line[256];
  uint32_t address = 0;
  while (std::fgets(line, sizeof line, nm)) {
    unsigned long at = 0;
    char kind = 0;
    char symbol[200] = {};
    if (std::sscanf(line, "%lx %c %199s", &at, &kind, symbol) == 3 && name == symbol) address = static_cast<uint32_t>(at);
  }
  ::pclose(nm);
  return address;
}

// Given the firmware's main loop hung mid-move (sent into the endless loop
// the C library ends a program in, its interrupts still running), the
// chip's own watchdog resets the board within its 250 ms: the steps stop
// and BOOT names the watchdog as the cause.
TEST(BridgeFirmware, TheChipsWatchdogResetsAHungMainLoop) {
  BridgeRig rig;
  start_long_move(rig);
  const uint32_t endless = symbol_address(firmware_path(), "__stop_program");
  ASSERT_NE(endless, 0u) << "avr-nm finds no __stop_program";
  const size_t boots = rig.count(BRIDGE_BOOT);
  rig.chip->jump_to(endless);
  const uint64_t hung_at = rig.chip->cycles();
  Frame boot;
  ASSERT_TRUE(rig.wait_for(BRIDGE_BOOT, 400000, &boot));
  EXPECT_EQ(rig.count(BRIDGE_BOOT), boots + 1);
  EXPECT_NE(boot.payload[2] & 0x08, 0) << "the cause: the watchdog";
  EXPECT_LT(static_cast<double>(rig.chip->cycles() - hung_at) / 16000, 300);
  DataWatch watch(rig);
  rig.run_us(100000);
  EXPECT_TRUE(watch.latched().empty()) << "no step after the reset";
}

}  // namespace
}  // namespace vexul::bridge_test
