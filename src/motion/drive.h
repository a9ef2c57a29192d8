// The stepper drive: one motor, a number of steps, full or half step, with a
// linear ramp of the step period. The caller holds the phase index.
#pragma once
#include <cstdint>

namespace vexul {

// Motor numbers.
constexpr int16_t kMotorY = 0;     // table Y, half step
constexpr int16_t kMotorX = 1;     // table X, full step
constexpr int16_t kMotorTool = 2;  // tool axis, both modes

// Directions: 0 runs the phase index forward (away from home, tool down),
// 1 backward (towards home, tool up).
constexpr int16_t kAway = 0;
constexpr int16_t kTowardsHome = 1;

// Step modes (half_full).
constexpr char kFullStep = 0;
constexpr char kHalfStep = 1;

// Makes kol_step steps (a fraction rounds up, 0 or below makes none) of motor
// nomdvig, waiting delay2 after every strobe, the period starting at speed ms
// and shortened by speed / A per step while above speed / AD. nom_step is the
// index of the pattern the motor holds, in the table of half_full; the result
// is the index of the last pattern written (nom_step when no step was made).
int16_t rotate(int16_t direction, int16_t nomdvig, double kol_step, int16_t speed, char half_full,
               int16_t nom_step, double AD);

// The steps a call with the count kol_step makes.
double steps_made(double kol_step);

// The tool axis changes step mode between calls. Converts the index of the
// pattern the motor holds from mode `from` to mode `to`, so that the first
// step of a call in `direction` goes to the next position that way (one half
// step away at most, never a slip).
int16_t convert_index(int16_t index, char from, char to, int16_t direction);

}  // namespace vexul
