// The stepper drive: one motor, a number of steps, full or half step, with a
// linear ramp of the step period. The caller holds the phase index.
#pragma once
#include <cstdint>

#include "motion/late_steps.h"
#include "motion/settings.h"
#include "platform/clock.h"
#include "platform/motor.h"
#include "platform/port.h"

namespace vexul {

// The motors (platform/motor.h): X steps in full step, Y in half step, the
// tool axis in both modes.

// Directions: 0 runs the phase index forward (away from home, tool down),
// 1 backward (towards home, tool up).
constexpr int16_t kAway = 0;
constexpr int16_t kTowardsHome = 1;

// Step modes (half_full).
constexpr char kFullStep = 0;
constexpr char kHalfStep = 1;

// The PC's side of the motors: the port the patterns go out on, the clock
// the steps wait on, the count of the steps that came late.
struct Motors {
  PortBackend& port;
  Clock& clock;
  LateSteps& late_steps;
};

// One call of the drive.
struct MotorMove {
  Motor motor;        // nomdvig
  int16_t direction;  // kAway or kTowardsHome
  double steps;       // kol_step: a fraction rounds up, 0 or below makes none
  int16_t speed;      // the first period, ms
  char mode;          // half_full: kFullStep or kHalfStep
  double ad;          // AD: the ramp shortens the period down to speed / ad
};

// Makes the move's steps on the motors' port, waiting a period after every
// strobe on their clock (each step due a period after the deadline of the one
// before, every step with a deadline counted in its late steps), the period
// starting at speed ms and shortened by speed / A per step while above
// speed / AD (A and the delay's scale cycle3 from ms). index is the index of
// the pattern the motor holds, in the table of the move's mode; the result is
// the index of the last pattern written (index when no step was made).
int16_t rotate(const Motors& motors, const MotionSettings& ms, const MotorMove& move, int16_t index);

// How a move that waits on an input ended: the index of the pattern the
// motor holds, the steps made, whether the input answered.
struct Until {
  int16_t index;
  uint64_t made;
  bool answered;
};

// A move of one step per call of rotate (step's count is 1), at most limit
// steps, that stops where the input answers: the port tests it before every
// step and once after the last (PortBackend::steps_until).
Until rotate_until(const Motors& motors, const MotionSettings& ms, const MotorMove& step, int16_t index,
                   const StatusTest& until, uint64_t limit);

// The steps a call with the count kol_step makes.
double steps_made(double kol_step);

// The tool axis changes step mode between calls. Converts the index of the
// pattern the motor holds from mode `from` to mode `to`, so that the first
// step of a call in `direction` goes to the next position that way (one half
// step away at most, never a slip).
int16_t convert_index(int16_t index, char from, char to, int16_t direction);

}  // namespace vexul
