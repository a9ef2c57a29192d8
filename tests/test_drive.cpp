// The stepper drive against a recording port on the virtual clock: the writes
// of every strobe, the waits between them, the phase index and its wraps.
#include <cstdint>
#include <string>
#include <vector>

#include "fakes.h"
#include "motion/drive.h"
#include "motion/settings.h"

namespace vexul::test {
namespace {

// The machine's phase sequences and select codes, written out here on their
// own so that a wrong table in the drive shows.
constexpr uint8_t kFull[4] = {10, 6, 5, 9};
constexpr uint8_t kHalf[8] = {10, 2, 6, 4, 5, 1, 9, 8};

int floor_mod(int v, int n) { return ((v % n) + n) % n; }

struct Strobe {
  std::vector<uint8_t> writes;  // the three data writes
  double wait_ms;               // virtual time from this strobe to the next (or to the return)
};

class DriveTest : public PlatformTest {
 protected:
  // Runs one call and splits what the port saw into strobes. A strobe's three
  // writes must carry one time stamp: no wait may stand between them.
  int16_t run(int16_t direction, Motor motor, double count, int16_t speed, char mode, int16_t index,
              double ad) {
    const int64_t start = clock().monotonic_ns();
    const int16_t result = rotate(motors(), ms, {motor, direction, count, speed, mode, ad}, index);
    const int64_t end = clock().monotonic_ns();
    strobes.clear();
    const auto& ops = port->ops;
    EXPECT_EQ(ops.size() % 3, 0u);
    for (size_t k = 0; k + 2 < ops.size(); k += 3) {
      EXPECT_EQ(ops[k].at_ns, ops[k + 2].at_ns) << "a wait inside strobe " << k / 3;
      for (size_t w = k; w < k + 3; ++w) {
        EXPECT_EQ(ops[w].kind, 'D');
      }
      const int64_t next = k + 3 < ops.size() ? ops[k + 3].at_ns : end;
      strobes.push_back({{ops[k].value, ops[k + 1].value, ops[k + 2].value}, (next - ops[k].at_ns) / 1e6});
    }
    if (!ops.empty()) {
      EXPECT_EQ(ops[0].at_ns, start) << "a wait before the first strobe";
    }
    return result;
  }

  // delay_ns truncates each wait to whole virtual nanoseconds.
  void expect_waits(const std::vector<double>& ms) {
    ASSERT_EQ(strobes.size(), ms.size());
    for (size_t k = 0; k < ms.size(); ++k) {
      EXPECT_NEAR(strobes[k].wait_ms, ms[k], 1.5e-6) << "step " << k + 1;
    }
  }

  std::vector<std::vector<uint8_t>> writes() const {
    std::vector<std::vector<uint8_t>> out;
    for (const Strobe& s : strobes) out.push_back(s.writes);
    return out;
  }

  std::vector<Strobe> strobes;
};

// Tool axis, first descent in full step from index 2: ten steps whose period
// falls by 0.5 ms from 4 ms until it is no longer above 4/3 ms.
TEST_F(DriveTest, ToolDescentRampsDownToItsLimit) {
  ms.A = 8;
  EXPECT_EQ(run(kAway, kMotorTool, 10, 4, kFullStep, 2, 3), 0);
  const std::vector<std::vector<uint8_t>> want = {{9, 57, 9},  {10, 58, 10}, {6, 54, 6}, {5, 53, 5},
                                                  {9, 57, 9},  {10, 58, 10}, {6, 54, 6}, {5, 53, 5},
                                                  {9, 57, 9},  {10, 58, 10}};
  EXPECT_EQ(writes(), want);
  expect_waits({4, 3.5, 3, 2.5, 2, 1.5, 1, 1, 1, 1});
  EXPECT_EQ(clock().monotonic_ns(), 20500000);
}

// Y towards home in half step from index 1: 0, 7, 6, 5, 4 at 1.0 down to 0.6 ms.
// Given a stop asked before a move, the move's first wait sees it: one
// strobe goes out and the move ends there. With a period of 0 no wait runs
// and the move is made whole: a creep sees the stop at its status reads.
TEST_F(DriveTest, APendingStopEndsAMoveAtItsFirstWait) {
  request_stop(SIGINT);
  EXPECT_THROW(rotate(motors(), ms, {kMotorX, kAway, 5, 1, kFullStep, 3}, 0), Stop);
  EXPECT_EQ(port->data_writes(), 3u);
  port->ops.clear();
  EXPECT_EQ(rotate(motors(), ms, {kMotorX, kAway, 5, 0, kFullStep, 3}, 0), 1);
  EXPECT_EQ(port->data_writes(), 15u);
  request_stop(0);
}

TEST_F(DriveTest, YTowardsHomeInHalfSteps) {
  ms.A = 10;
  EXPECT_EQ(run(kTowardsHome, kMotorY, 5, 1, kHalfStep, 1, 4), 4);
  const std::vector<std::vector<uint8_t>> want = {
      {10, 26, 10}, {8, 24, 8}, {9, 25, 9}, {1, 17, 1}, {5, 21, 5}};
  EXPECT_EQ(writes(), want);
  expect_waits({1.0, 0.9, 0.8, 0.7, 0.6});
}

struct EdgeCase {
  std::string name;
  int16_t direction;
  Motor motor;
  double count;
  int16_t speed;
  char mode;
  int16_t index;
  double a, ad;
  std::vector<std::vector<uint8_t>> writes;
  std::vector<double> waits_ms;
  int16_t result;
};

TEST_F(DriveTest, EdgeCases) {
  const std::vector<EdgeCase> cases = {
      {"count 0 writes nothing", kAway, kMotorX, 0, 1, kFullStep, 2, 8, 3, {}, {}, 2},
      {"negative count writes nothing", kAway, kMotorX, -3, 1, kFullStep, 2, 8, 3, {}, {}, 2},
      {"count 1: one strobe, one start period (X, pattern 6)", kAway, kMotorX, 1, 3, kFullStep, 0, 8, 3,
       {{6, 38, 6}}, {3}, 1},
      {"fraction rounds up", kAway, kMotorX, 2.5, 1, kFullStep, 0, 8, 1,
       {{6, 38, 6}, {5, 37, 5}, {9, 41, 9}}, {1, 1, 1}, 3},
      {"full step wraps up from 3 to 0 (Y, pattern 10)", kAway, kMotorY, 1, 1, kFullStep, 3, 8, 3,
       {{10, 26, 10}}, {1}, 0},
      {"full step wraps down from 0 to 3", kTowardsHome, kMotorX, 2, 1, kFullStep, 0, 8, 1,
       {{9, 41, 9}, {5, 37, 5}}, {1, 1}, 2},
      {"half step wraps up from 7 to 0", kAway, kMotorY, 2, 1, kHalfStep, 7, 8, 1,
       {{10, 26, 10}, {2, 18, 2}}, {1, 1}, 1},
      {"half step wraps down from 0 to 7", kTowardsHome, kMotorY, 2, 1, kHalfStep, 0, 8, 1,
       {{8, 24, 8}, {9, 25, 9}}, {1, 1}, 6},
      {"speed 0 makes no waits", kAway, kMotorY, 3, 0, kHalfStep, 0, 8, 3,
       {{2, 18, 2}, {6, 22, 6}, {4, 20, 4}}, {0, 0, 0}, 3},
      {"AD 1 never shortens", kAway, kMotorX, 3, 2, kFullStep, 0, 4, 1,
       {{6, 38, 6}, {5, 37, 5}, {9, 41, 9}}, {2, 2, 2}, 3},
      {"AD below 1 never shortens", kAway, kMotorX, 3, 2, kFullStep, 0, 4, 0.5,
       {{6, 38, 6}, {5, 37, 5}, {9, 41, 9}}, {2, 2, 2}, 3},
      {"period settles exactly on speed / AD and stays", kAway, kMotorX, 4, 4, kFullStep, 0, 4, 2,
       {{6, 38, 6}, {5, 37, 5}, {9, 41, 9}, {10, 42, 10}}, {4, 3, 2, 2}, 0},
      {"A 1 with AD above 1: no wait from the second step", kAway, kMotorX, 3, 2, kFullStep, 0, 1, 2,
       {{6, 38, 6}, {5, 37, 5}, {9, 41, 9}}, {2, 0, 0}, 3},
      {"the tool at pattern 5 raises both select bits", kAway, kMotorTool, 1, 1, kFullStep, 1, 8, 3,
       {{5, 53, 5}}, {1}, 2},
      {"the tool at pattern 9", kTowardsHome, kMotorTool, 1, 1, kFullStep, 0, 8, 3, {{9, 57, 9}}, {1}, 3},
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    port->ops.clear();
    ms.A = c.a;
    EXPECT_EQ(run(c.direction, c.motor, c.count, c.speed, c.mode, c.index, c.ad), c.result);
    EXPECT_EQ(writes(), c.writes);
    expect_waits(c.waits_ms);
  }
}

// Every call starts again at its start period: a run of count-1 calls, as the
// interleaved table moves and the creeps make, never accelerates.
TEST_F(DriveTest, SingleStepCallsNeverAccelerate) {
  ms.A = 2;
  int16_t index = 0;
  for (int k = 0; k < 5; ++k) index = rotate(motors(), ms, {kMotorY, kAway, 1, 3, kHalfStep, 10}, index);
  const int64_t step_ns = 3000000;
  ASSERT_EQ(port->ops.size(), 15u);
  for (size_t k = 0; k < 15; k += 3) {
    EXPECT_EQ(port->ops[k].at_ns, static_cast<int64_t>(k / 3) * step_ns);
  }
  EXPECT_EQ(index, 5);
}

// Given an index outside the mode's range (a stale or foreign one), the drive
// reads its table at that index taken modulo the table's length, in both
// directions and at the ends of the 16-bit range, and returns an index in range.
TEST_F(DriveTest, OutOfRangeIndexStaysInTable) {
  const std::vector<int16_t> indices = {4, 5, 7, 8, 15, 100, -1, -2, -5, -9, 32767, -32768};
  for (char mode : {kFullStep, kHalfStep}) {
    const int n = mode == kHalfStep ? 8 : 4;
    const uint8_t* table = mode == kHalfStep ? kHalf : kFull;
    for (int16_t direction : {kAway, kTowardsHome}) {
      for (int16_t index : indices) {
        SCOPED_TRACE("mode " + std::to_string(mode) + " direction " + std::to_string(direction) + " index " +
                     std::to_string(index));
        port->ops.clear();
        const int step = direction == kAway ? 1 : -1;
        const int16_t result = rotate(motors(), ms, {kMotorTool, direction, 10, 0, mode, 1}, index);
        const std::vector<uint8_t> data = port->data();
        ASSERT_EQ(data.size(), 30u);
        for (int k = 0; k < 10; ++k) {
          EXPECT_EQ(data[3 * k], table[floor_mod(index + step * (k + 1), n)]) << "step " << k + 1;
        }
        EXPECT_EQ(result, floor_mod(index + step * 10, n));
      }
    }
  }
}

struct ConvertCase {
  int16_t index;
  char from, to;
  int16_t direction;
  int16_t want;
};

TEST_F(DriveTest, ConvertIndex) {
  const std::vector<ConvertCase> cases = {
      // full to half: the same pattern
      {0, kFullStep, kHalfStep, kAway, 0}, {1, kFullStep, kHalfStep, kAway, 2},
      {2, kFullStep, kHalfStep, kTowardsHome, 4}, {3, kFullStep, kHalfStep, kTowardsHome, 6},
      {5, kFullStep, kHalfStep, kAway, 2}, {-1, kFullStep, kHalfStep, kAway, 6},
      // half to full, two coils on: the same pattern
      {0, kHalfStep, kFullStep, kAway, 0}, {2, kHalfStep, kFullStep, kTowardsHome, 1},
      {4, kHalfStep, kFullStep, kAway, 2}, {6, kHalfStep, kFullStep, kTowardsHome, 3},
      // half to full, one coil: the full position behind, in the direction of travel
      {1, kHalfStep, kFullStep, kAway, 0}, {3, kHalfStep, kFullStep, kAway, 1},
      {5, kHalfStep, kFullStep, kAway, 2}, {7, kHalfStep, kFullStep, kAway, 3},
      {1, kHalfStep, kFullStep, kTowardsHome, 1}, {3, kHalfStep, kFullStep, kTowardsHome, 2},
      {5, kHalfStep, kFullStep, kTowardsHome, 3}, {7, kHalfStep, kFullStep, kTowardsHome, 0},
      {13, kHalfStep, kFullStep, kTowardsHome, 3},
      // same mode: the index brought into range
      {5, kFullStep, kFullStep, kAway, 1}, {9, kHalfStep, kHalfStep, kAway, 1},
      {-1, kHalfStep, kHalfStep, kTowardsHome, 7}, {3, kFullStep, kFullStep, kTowardsHome, 3},
  };
  for (const ConvertCase& c : cases) {
    SCOPED_TRACE("index " + std::to_string(c.index) + " from " + std::to_string(c.from) + " to " +
                 std::to_string(c.to) + " direction " + std::to_string(c.direction));
    EXPECT_EQ(convert_index(c.index, c.from, c.to, c.direction), c.want);
  }
}

// Given a motor holding half-step pattern h, a converted full-step call's first
// step goes to the next position that way: one half step from a one-coil
// pattern, one full step from a two-coil one. From a full-step pattern, a
// converted half-step call moves one half step.
TEST_F(DriveTest, ConvertedIndexFirstStepGoesToNextPosition) {
  for (int16_t direction : {kAway, kTowardsHome}) {
    const int d = direction == kAway ? 1 : -1;
    for (int16_t h = 0; h < 8; ++h) {
      SCOPED_TRACE("half index " + std::to_string(h) + " direction " + std::to_string(direction));
      port->ops.clear();
      rotate(motors(), ms, {kMotorTool, direction, 1, 0, kFullStep, 1}, convert_index(h, kHalfStep, kFullStep, direction));
      ASSERT_EQ(port->data().size(), 3u);
      EXPECT_EQ(port->data()[0], kHalf[floor_mod(h + d * (h % 2 ? 1 : 2), 8)]);
    }
    for (int16_t f = 0; f < 4; ++f) {
      SCOPED_TRACE("full index " + std::to_string(f) + " direction " + std::to_string(direction));
      port->ops.clear();
      rotate(motors(), ms, {kMotorTool, direction, 1, 0, kHalfStep, 1}, convert_index(f, kFullStep, kHalfStep, direction));
      ASSERT_EQ(port->data().size(), 3u);
      EXPECT_EQ(port->data()[0], kHalf[floor_mod(2 * f + d, 8)]);
    }
  }
}

}  // namespace
}  // namespace vexul::test
