// The clock display: the time of day and a time span at a place of the active
// window, "%2d:%2d:%2d".
#pragma once
#include <cstdint>

#include "console/screen.h"
#include "platform/clock.h"

namespace vexul {

// Shows the local time of the calendar clock at column x, row y; returns the
// reading it shows.
int32_t timer(Screen& screen, Clock& clock, int16_t x, int16_t y);

// Shows a span of seconds as hours (not modulo 24), minutes, seconds; a
// negative span as 0:0:0.
void timexy(Screen& screen, int16_t x, int16_t y, int32_t tm);

}  // namespace vexul
