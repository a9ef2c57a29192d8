// The configuration file vexul.cfg: 13 blank-separated tokens in a fixed
// order, each of a fixed greatest width, read through two scan buffers.
#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "motion/settings.h"
#include "platform/files.h"
#include "platform/motor.h"
#include "platform/outcome.h"

namespace vexul {

// The largest hole coordinate, in hole-file units: the furthest a move can go.
constexpr double kLargestCoord = 32767;

// Steps of one phase cycle, the travel cof_pox or cof_poy: X runs full
// steps (4 a cycle), Y half steps (8 a cycle).
constexpr double kStepsPerCycleX = 4.0;
constexpr double kStepsPerCycleY = 8.0;

// The settings that only job control reads; the drive's go to MotionSettings.
struct JobSettings {
  uint16_t xy_steps = 1;  // 0: X then Y; 1: interleaved when both move; else always interleaved
  // By table axis: the travel (hole-file units) of a phase cycle, X's
  // kStepsPerCycleX full steps and Y's kStepsPerCycleY half steps.
  std::array<double, kTableAxes> cycle_travel{};
  // By table axis: the re-homing threshold, thousands of hole-file units.
  std::array<double, kTableAxes> rehome_threshold{};
  double h_hod = 0;       // first descent, full steps
  double h_hodlow = 0;    // second descent, half steps
};

// Reads the file into js and the motion settings of ms (speedd, speedd2,
// speedd3, A, AD1, AD2; cycle3 is left as it is). A file that cannot be
// opened or read fails with the system's reason ("File CFG: ...").
Outcome read_config(Disk& disk, const char* path, JobSettings& js, MotionSettings& ms);

// Why read_config failed, without the prefix and the file's name: the
// system's text, or "is a FIFO, not a regular file".
std::string config_read_reason(const Outcome& failed);

// The same from the file's bytes, which always read.
void read_config_text(const std::string& bytes, JobSettings& js, MotionSettings& ms);

// The settings that cannot work, as one table in config.cpp gives them (each
// setting's token width, scan buffer, bounds and reason), in the order of
// the checks: A 0 or not
// finite; AD1 or AD2 not above 0, or A not above an AD1 or AD2 that is above
// 1 (the ramp would take the period to 0); cof_pox or cof_poy not above 0, or so small that a
// move of 32767 units is more than 2^31 steps; h_hod or h_hodlow above 2^31
// steps; speedd or speedd2 not 1 to 32767 ms, speedd3 not 2 to 32767 (the
// retract runs at half of it). A refusal's report names the first bad
// setting, its value, what it would do and which values work.
Outcome check_config(const JobSettings& js, const MotionSettings& ms);

}  // namespace vexul
