// Delay calibration against the calendar clock, and the calibrated delay.
#include "console/delay.h"

#include "platform/stop.h"

namespace vexul {

Calibration calibrate(Clock& c) {
  double cycle3 = 0;
  int32_t tm = c.seconds();
  int32_t tm2 = tm + 1;
  while (tm < tm2) {
    check_stop();
    tm = c.seconds();
  }
  double cycle = 0;
  for (int second = 0; second < 10; ++second) {
    tm2 = tm + 1;
    // The stop test is part of every pass, as it is of every pass of a
    // wait: Ctrl-C ends the 10 s calibration at once.
    while (tm < tm2) {
      check_stop();
      cycle += 0.01;
      tm = c.seconds();
    }
    cycle3 += cycle;
    cycle = 0;
  }
  cycle3 /= 10000;
  return Calibration{cycle3, tm};
}

int64_t delay_ns(double t, double cycle3) {
  if (!(t > 0)) return 0;
  return static_cast<int64_t>(t / cycle3 * 1e6);
}

}  // namespace vexul
