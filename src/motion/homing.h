// Homing: drive an axis back onto its home switch. X and Y first move back
// their believed distance less a margin in one ramped move, then creep one
// step at a time, reading the switch before every step.
#pragma once
#include <cstdint>

namespace vexul {

constexpr double kMarginX = 500;   // full steps
constexpr double kMarginY = 1000;  // half steps

// cur_step: steps between the axis and home as job control counts them.
// i: the phase index the motor holds (X full step, Y half step). Returns the
// index the motor holds after homing; the caller keeps it.
int16_t homex(double cur_step, int16_t i);
int16_t homey(double cur_step, int16_t i);

// Raises the tool axis in full steps until its top switch answers. i is a
// full-step index; returns the full-step index it ends on.
int16_t homed(int16_t i);

// Homes the tool axis from an index held in either step mode. The index is
// converted to full step only when the tool is below its switch: converting
// an odd half-step index for a homing that makes no step would leave an index
// that names no pattern the motor holds.
void home_tool(int16_t& i, char& mode);

// Homes X, Y and the tool axis in turn, each creeping all the way from where
// it stands. Takes the indices the motors hold and stores back the new ones.
void home(int16_t& x_index, int16_t& y_index, int16_t& tool_index);

}  // namespace vexul
