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

// Given a queue of strobes at uneven periods, some carried by WAITs past the
// timer's 16 bits, while the line brings frames back to back the whole
// time, every strobe latches within 4 us of its asked time, measured from
// the first on the machine's timeline (the chip's cycles).
TEST(BridgeFirmware, StrobesLatchAtTheirTimesWhileTheLineIsBusy) {
  ScratchDir dir;
  BridgeRig rig;
  std::unique_ptr<sim::Timeline> timeline;
  ASSERT_TRUE(sim::Timeline::open(dir.file("timeline"), timeline).ok());
  rig.machine->record_timeline(std::move(timeline));
  rig.hello();

  const uint16_t periods[] = {1000, 1003, 2000, 777, 200, 201, 5000, 333};
  std::vector<Event> all;
  std::vector<int64_t> asked_ns;  // from the first strobe
  int64_t t_ns = 0;
  for (int i = 0; i < 400; ++i) {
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
  // The line never rests: events as the queue frees, a PING now and then,
  // and between them filler that the board reads and passes over.
  int rounds = 0;
  while (rig.count(BRIDGE_DRAINED) == 0) {
    if (rig.chip->waiting_to_send() < 40) {
      if (sent < all.size() && rig.received.back().type == BRIDGE_ACK && rig.received.back().u16(1) > 100)
        send_more(BRIDGE_MAX_EVENTS_PER_FRAME);
      else if (++rounds % 50 == 0)
        rig.send(BRIDGE_PING);
      else
        rig.send_raw(std::vector<uint8_t>(30, 0x00));
    }
    rig.run_us(100);
    ASSERT_LT(rig.chip->cycles(), 16ull * 2000000) << "the queue never drained";
  }
  EXPECT_EQ(rig.count(BRIDGE_NAK), 0u);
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
