// Driving the simulated machine by hand in its tests: the machine's wiring
// written out again, so the tests do not trust the model's own tables.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/clock.h"
#include "sim/machine.h"

namespace vexul::sim::strobes {

// Coil patterns by electrical position, select code by motor.
constexpr uint8_t kAt[8] = {10, 2, 6, 4, 5, 1, 9, 8};
constexpr uint8_t kSelect[kMotorCount] = {32, 16, 48};  // X, Y, the tool

inline uint8_t at(int32_t position) { return kAt[((position % 8) + 8) % 8]; }

// The pattern that holds motor's rotor `position` half steps from its switch,
// on a machine whose switches trip at the phases of p.
inline uint8_t at(const Params& p, int motor, int32_t position) {
  const int32_t phase = motor == kMotorX ? p.x_switch_phase : motor == kMotorY ? p.y_switch_phase : p.tool_switch_phase;
  return at(phase + position);
}

// Longer than any start period of the default machine: a rotor follows every
// strobe sent this far apart.
constexpr int64_t kSlowNs = 2000000;

// One step strobe, as the drive sends it: pattern, pattern with select,
// pattern, `after_ns` after the last one on the machine's clock.
inline void strobe(Clock& clock, Machine& m, int motor, uint8_t pattern, int64_t after_ns = kSlowNs) {
  clock.wait_ns(after_ns);
  m.write_data(pattern);
  m.write_data(pattern | kSelect[motor]);
  m.write_data(pattern & ~kSelect[motor] & 0xFF);
}

// Walks a motor half step by half step to `to`, always one position away.
inline void walk(Clock& clock, Machine& m, int motor, int32_t from, int32_t to) {
  for (int32_t p = from; p != to;) {
    p += to > from ? 1 : -1;
    strobe(clock, m, motor, at(m.params(), motor, p));
  }
}

// The machine's tests run on a virtual clock of their own.
class ClockedTest : public ::testing::Test {
 protected:
  Clock& clock() { return *clock_; }

 private:
  std::unique_ptr<Clock> clock_ = make_virtual_clock(1700000000);
};

}  // namespace vexul::sim::strobes
