// Homing of X, Y and the tool axis onto their switches. Every routine hands
// back the phase index its motor ends on, so the caller's index stays true.
#include "motion/homing.h"

#include "motion/drive.h"
#include "motion/port.h"
#include "motion/settings.h"

namespace vexul {

// The creeps have no step limit: a switch that never answers keeps the axis
// stepping until the operator stops the program (read_status honours Ctrl-C).

int16_t homex(double cur_step, int16_t i) {
  cur_step = cur_step - kMarginX;
  i = rotate(kTowardsHome, kMotorX, cur_step, speedx, kFullStep, i, AD1);
  while (read_status() & kStatusXHome) i = rotate(kTowardsHome, kMotorX, 1, speedx, kFullStep, i, AD1);
  return i;
}

int16_t homey(double cur_step, int16_t i) {
  cur_step = cur_step - kMarginY;
  i = rotate(kTowardsHome, kMotorY, cur_step, speedy, kHalfStep, i, AD2);
  while (read_status() & kStatusYHome) i = rotate(kTowardsHome, kMotorY, 1, speedy, kHalfStep, i, AD2);
  return i;
}

int16_t homed(int16_t i) {
  constexpr int16_t kCreepSpeed = 2;  // ms per step
  while (read_status() & kStatusToolTop) i = rotate(kTowardsHome, kMotorTool, 1, kCreepSpeed, kFullStep, i, AD1);
  return i;
}

void home_tool(int16_t& i, char& mode) {
  if (!(read_status() & kStatusToolTop)) return;
  i = homed(convert_index(i, mode, kFullStep, kTowardsHome));
  mode = kFullStep;
}

// The counts equal the margins, so no fast move runs: at start-up nothing is
// known of where the axes stand and each creeps the whole way.
void home(int16_t& x_index, int16_t& y_index, int16_t& tool_index) {
  x_index = homex(kMarginX, x_index);
  y_index = homey(kMarginY, y_index);
  tool_index = homed(tool_index);
}

}  // namespace vexul
