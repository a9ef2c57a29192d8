// The calibrated delay: a wait of t / cycle3 milliseconds.
#pragma once
#include <cstdint>

namespace vexul {

// Passes of the calibration loop per second / 100000; after the calibration
// delay2(k * cycle3) lasts k milliseconds.
extern double cycle3;

// Counts clock-read passes over ten whole seconds of the calendar clock (10 to
// 11 seconds in all) and sets cycle3. Returns the last clock reading.
int32_t calibrate();

// The length of a delay of t units, t / cycle3 ms, in nanoseconds; 0 for t <= 0.
int64_t delay_ns(double t);

// Waits t / cycle3 milliseconds; returns at once, reading no clock, for t <= 0.
void delay2(double t);

}  // namespace vexul
