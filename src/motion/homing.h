// Homing: drive an axis back onto its home switch. X and Y first move back
// their believed distance less a margin in one ramped move, then creep one
// step at a time, reading the switch before every step. Every creep is
// bounded: a switch that never answers stops the axis, it does not run on.
#pragma once
#include <array>
#include <cstdint>

#include "motion/drive.h"
#include "motion/settings.h"

namespace vexul {

constexpr double kMarginX = 500;     // full steps
constexpr double kMarginY = 1000;    // half steps
constexpr double kMarginTool = 100;  // full steps: the creep's slack beyond the deepest plunge

// A creep made every step its bound allows and the switch still reads away:
// the switch (or its wire) is dead. The motor holds the pattern of `index`
// (X full step, Y half step, tool full step); `steps` is the creep's bound.
struct SwitchSilent {
  Motor motor;
  int16_t index;
  double steps;
};

// The furthest each axis can stand from its switch, in its own steps (X and
// the tool full steps, Y half steps), by motor.
using HomeReach = std::array<double, kMotorCount>;

// Every homing steps with the ramp and the delay's scale of ms.
//
// cur_step: steps between the axis and home as job control counts them.
// i: the phase index the motor holds (X full step, Y half step). Returns the
// index the motor holds after homing; the caller keeps it. reach is the
// furthest the axis can be from its switch (cur_step when not given): the
// creep makes at most reach less the fast move's steps plus the margin, then
// throws SwitchSilent.
// X or Y (motor kMotorX or kMotorY), as homex and homey; each axis homes
// by its row of one table of motor, switch, step mode, ramp and margin.
int16_t home_table_axis(const Motors& motors, const MotionSettings& ms, Motor motor, double cur_step, int16_t i,
                        double reach);
int16_t homex(const Motors& motors, const MotionSettings& ms, double cur_step, int16_t i);
int16_t homey(const Motors& motors, const MotionSettings& ms, double cur_step, int16_t i);
int16_t homex(const Motors& motors, const MotionSettings& ms, double cur_step, int16_t i, double reach);
int16_t homey(const Motors& motors, const MotionSettings& ms, double cur_step, int16_t i, double reach);

// Raises the tool axis in full steps until its top switch answers, at most
// reach + kMarginTool steps (reach: the deepest the tool can stand, in full
// steps). i is a full-step index; returns the full-step index it ends on.
int16_t creep_tool_home(const Motors& motors, const MotionSettings& ms, int16_t i, double reach);

// Homes the tool axis from an index held in either step mode. The index is
// converted to full step only when the tool is below its switch: converting
// an odd half-step index for a homing that makes no step would leave an index
// that names no pattern the motor holds.
void home_tool(const Motors& motors, const MotionSettings& ms, int16_t& i, char& mode, double reach);

// Where a homing of the axes starts from.
struct HomeFrom {
  // False where nothing is known of where the axes stand (the start-up):
  // each creeps the whole way, the tool from a full-step index.
  bool known = true;
  // X and Y: the whole steps back to the switch as the bookkeeping counts
  // them, the fast move's length (the margin or less makes none).
  std::array<double, kTableAxes> travel{};
  HomeReach reach{};  // the furthest each axis can stand from its switch
};

// The order the axes go home in. Wherever the drill may stand in the board
// it comes up first, or a table that moved would drag it; where it stands
// at its switch or just below it, X and Y go first.
enum class HomingOrder { tool_first, tool_last };

// One axis homed by its row of the homing table: X and Y as
// home_table_axis, the tool as home_tool (crept, where nothing is known).
// index holds each motor's phase index, by motor, the tool's in tool_mode;
// the axis's is stored back.
void home_axis(const Motors& motors, const MotionSettings& ms, Motor motor, const HomeFrom& from,
               std::array<int16_t, kMotorCount>& index, char& tool_mode);

// Every axis homed as home_axis homes it, in the order given.
void home_axes(const Motors& motors, const MotionSettings& ms, HomingOrder order, const HomeFrom& from,
               std::array<int16_t, kMotorCount>& index, char& tool_mode);

}  // namespace vexul
