// The calibrated delay: a wait of t / cycle3 milliseconds.
#pragma once
#include <cstdint>

#include "platform/clock.h"

namespace vexul {

struct Calibration {
  // Passes of the calibration loop per second / 100000; after the
  // calibration a delay of k * cycle3 units lasts k milliseconds.
  double cycle3;
  int32_t tm;  // the last clock reading, calendar seconds
};

// Counts clock-read passes over ten whole seconds of the calendar clock (10 to
// 11 seconds in all).
Calibration calibrate(Clock& clock);

// The length of a delay of t units, t / cycle3 ms, in nanoseconds; 0 for
// t <= 0. The drive waits it out after each step, against its deadline.
int64_t delay_ns(double t, double cycle3);

}  // namespace vexul
