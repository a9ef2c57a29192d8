// Motion settings that the drive, homing and the plunge cycle share. The
// configuration reader sets them once; nothing else writes them.
#pragma once
#include <cstdint>

namespace vexul {

// Start step periods of the table axes, in milliseconds; fixed.
constexpr uint16_t speedx = 1;
constexpr uint16_t speedy = 1;

// Tool-axis start step periods in milliseconds: first descent, second
// descent, probe (the retract runs at half the probe's).
extern uint16_t speedd, speedd2, speedd3;

// Ramp: each step shortens the period by (start period / A) until it is no
// longer above start period / AD. AD1 serves X and the tool axis, AD2 Y.
extern double A, AD1, AD2;

}  // namespace vexul
