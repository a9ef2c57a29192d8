// Homing of X, Y and the tool axis onto their switches. Every routine hands
// back the phase index its motor ends on, so the caller's index stays true.
#include "motion/homing.h"

#include <algorithm>

#include "motion/drive.h"
#include "motion/port.h"
#include "motion/settings.h"

namespace vexul {
namespace {

// One step at a time towards the switch while its bit reads away, at most
// limit steps. The status is read before every step, so Ctrl-C is seen at
// every step even where the period is 0 and no wait runs.
int16_t creep(int16_t motor, uint8_t switch_bit, int16_t speed, char mode, double AD, double limit,
              int16_t i) {
  double made = 0;
  while (read_status() & switch_bit) {
    if (made >= limit) throw SwitchSilent{motor, i, limit};
    i = rotate(kTowardsHome, motor, 1, speed, mode, i, AD);
    made += 1;
  }
  return i;
}

// The fast move back cur_step less the margin, then the creep. The axis can
// be no more than reach from its switch, so after the fast move it has at
// most reach less those steps to go; the margin covers steps the bookkeeping
// cannot see.
int16_t fast_and_creep(int16_t motor, uint8_t switch_bit, int16_t speed, char mode, double AD,
                       double margin, double cur_step, int16_t i, double reach) {
  const double fast = cur_step - margin;
  i = rotate(kTowardsHome, motor, fast, speed, mode, i, AD);
  const double limit = std::max(reach, 0.0) - steps_made(fast) + margin;
  return creep(motor, switch_bit, speed, mode, AD, std::max(limit, margin), i);
}

}  // namespace

int16_t homex(double cur_step, int16_t i, double reach) {
  return fast_and_creep(kMotorX, kStatusXHome, speedx, kFullStep, AD1, kMarginX, cur_step, i, reach);
}

int16_t homey(double cur_step, int16_t i, double reach) {
  return fast_and_creep(kMotorY, kStatusYHome, speedy, kHalfStep, AD2, kMarginY, cur_step, i, reach);
}

int16_t homex(double cur_step, int16_t i) { return homex(cur_step, i, cur_step); }

int16_t homey(double cur_step, int16_t i) { return homey(cur_step, i, cur_step); }

int16_t homed(int16_t i, double reach) {
  constexpr int16_t kCreepSpeed = 2;  // ms per step
  return creep(kMotorTool, kStatusToolTop, kCreepSpeed, kFullStep, AD1, std::max(reach, 0.0) + kMarginTool, i);
}

void home_tool(int16_t& i, char& mode, double reach) {
  if (!(read_status() & kStatusToolTop)) return;
  i = homed(convert_index(i, mode, kFullStep, kTowardsHome), reach);
  mode = kFullStep;
}

// The counts equal the margins, so no fast move runs: at start-up nothing is
// known of where the axes stand and each creeps the whole way.
void home(int16_t& x_index, int16_t& y_index, int16_t& tool_index, const HomeReach& reach) {
  x_index = homex(kMarginX, x_index, reach.x);
  y_index = homey(kMarginY, y_index, reach.y);
  tool_index = homed(tool_index, reach.tool);
}

}  // namespace vexul
