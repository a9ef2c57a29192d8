// Homing of X, Y and the tool axis onto their switches. Every routine hands
// back the phase index its motor ends on, so the caller's index stays true.
#include "motion/homing.h"

#include <algorithm>
#include <array>

#include "motion/drive.h"
#include "motion/wiring.h"

namespace vexul {
namespace {

// How one axis homes: its motor and step mode, the switch's status bit, the
// period and ramp limit of its moves, and the margin of its creep.
struct Homing {
  MotorMove step;  // one step towards home
  uint8_t switch_bit;
  double margin;
};

constexpr int16_t kToolCreepSpeed = 2;  // ms per step

// The three axes, by motor.
std::array<Homing, kMotorCount> homings(const MotionSettings& ms) {
  return {{
      {{kMotorX, kTowardsHome, 1, static_cast<int16_t>(speedx), kFullStep, ms.AD1}, kStatusXHome, kMarginX},
      {{kMotorY, kTowardsHome, 1, static_cast<int16_t>(speedy), kHalfStep, ms.AD2}, kStatusYHome, kMarginY},
      {{kMotorTool, kTowardsHome, 1, kToolCreepSpeed, kFullStep, ms.AD1}, kStatusToolTop, kMarginTool},
  }};
}

// One step at a time towards the switch while its bit reads away, at most
// limit steps; the switch is tested before every step and after the last.
int16_t creep(const Motors& motors, const MotionSettings& ms, const Homing& axis, double limit, int16_t i) {
  const StatusTest closed{axis.switch_bit, 0};
  const Until crept = rotate_until(motors, ms, axis.step, i, closed, static_cast<uint64_t>(steps_made(limit)));
  if (!crept.answered) throw SwitchSilent{axis.step.motor, crept.index, limit};
  return crept.index;
}

// The fast move back cur_step less the margin, then the creep. The axis can
// be no more than reach from its switch, so after the fast move it has at
// most reach less those steps to go; the margin covers steps the bookkeeping
// cannot see.
int16_t fast_and_creep(const Motors& motors, const MotionSettings& ms, const Homing& axis, double cur_step, int16_t i,
                       double reach) {
  MotorMove fast = axis.step;
  fast.steps = cur_step - axis.margin;
  i = rotate(motors, ms, fast, i);
  const double limit = std::max(reach, 0.0) - steps_made(fast.steps) + axis.margin;
  return creep(motors, ms, axis, std::max(limit, axis.margin), i);
}

}  // namespace

int16_t home_table_axis(const Motors& motors, const MotionSettings& ms, Motor motor, double cur_step, int16_t i,
                        double reach) {
  return fast_and_creep(motors, ms, homings(ms)[motor], cur_step, i, reach);
}

int16_t homex(const Motors& motors, const MotionSettings& ms, double cur_step, int16_t i, double reach) {
  return home_table_axis(motors, ms, kMotorX, cur_step, i, reach);
}

int16_t homey(const Motors& motors, const MotionSettings& ms, double cur_step, int16_t i, double reach) {
  return home_table_axis(motors, ms, kMotorY, cur_step, i, reach);
}

int16_t homex(const Motors& motors, const MotionSettings& ms, double cur_step, int16_t i) {
  return homex(motors, ms, cur_step, i, cur_step);
}

int16_t homey(const Motors& motors, const MotionSettings& ms, double cur_step, int16_t i) {
  return homey(motors, ms, cur_step, i, cur_step);
}

int16_t creep_tool_home(const Motors& motors, const MotionSettings& ms, int16_t i, double reach) {
  return creep(motors, ms, homings(ms)[kMotorTool], std::max(reach, 0.0) + kMarginTool, i);
}

void home_tool(const Motors& motors, const MotionSettings& ms, int16_t& i, char& mode, double reach) {
  if (!(read_status(motors.port) & kStatusToolTop)) return;
  i = creep_tool_home(motors, ms, convert_index(i, mode, kFullStep, kTowardsHome), reach);
  mode = kFullStep;
}

// Where nothing is known the counts equal the margins, so no fast move runs
// and each axis creeps the whole way.
void home_axis(const Motors& motors, const MotionSettings& ms, Motor motor, const HomeFrom& from,
               std::array<int16_t, kMotorCount>& index, char& tool_mode) {
  int16_t& i = index[motor];
  if (motor == kMotorTool && !from.known) {
    i = creep_tool_home(motors, ms, i, from.reach[motor]);
  } else if (motor == kMotorTool) {
    home_tool(motors, ms, i, tool_mode, from.reach[motor]);
  } else {
    const double travel = from.known ? from.travel[motor] : homings(ms)[motor].margin;
    i = home_table_axis(motors, ms, motor, travel, i, from.reach[motor]);
  }
}

void home_axes(const Motors& motors, const MotionSettings& ms, HomingOrder order, const HomeFrom& from,
               std::array<int16_t, kMotorCount>& index, char& tool_mode) {
  constexpr std::array<Motor, kMotorCount> kToolFirst = {kMotorTool, kMotorX, kMotorY};
  constexpr std::array<Motor, kMotorCount> kToolLast = {kMotorX, kMotorY, kMotorTool};
  for (Motor m : order == HomingOrder::tool_first ? kToolFirst : kToolLast)
    home_axis(motors, ms, m, from, index, tool_mode);
}

}  // namespace vexul
