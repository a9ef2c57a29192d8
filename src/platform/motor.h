// The machine's three motors: one index space for everything kept per motor,
// in the program, its companions and the simulated machine alike. The table's
// two axes are the first two motors, so a table axis is indexed by its motor.
#pragma once

namespace vexul {

enum Motor : int { kMotorX = 0, kMotorY = 1, kMotorTool = 2 };
constexpr int kMotorCount = 3;
constexpr int kTableAxes = 2;  // kMotorX and kMotorY

}  // namespace vexul
