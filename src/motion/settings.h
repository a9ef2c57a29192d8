// Motion settings that the drive, homing and the plunge cycle share: the
// configuration reader fills the periods and the ramp, the calibration the
// delay's scale; the run holds them and nothing else writes them.
#pragma once
#include <cstdint>

namespace vexul {

// Start step periods of the table axes, in milliseconds; fixed.
constexpr uint16_t speedx = 1;
constexpr uint16_t speedy = 1;

struct MotionSettings {
  // Tool-axis start step periods in milliseconds: first descent, second
  // descent, probe (the retract runs at half the probe's).
  uint16_t speedd = 0, speedd2 = 0, speedd3 = 0;
  // Ramp: each step shortens the period by (start period / A) until it is no
  // longer above start period / AD. AD1 serves X and the tool axis, AD2 Y.
  double A = 0, AD1 = 0, AD2 = 0;
  // The delay's scale, from the calibration: a delay of k * cycle3 units
  // lasts k ms (calibration passes per second / 100000).
  double cycle3 = 0;
};

}  // namespace vexul
