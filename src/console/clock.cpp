// The clock display: the time of day and the remaining time of a job in the
// status window.
#include "console/clock.h"

#include <cstdio>
#include <ctime>

#include "console/screen.h"
#include "platform/platform.h"

namespace vexul {
namespace {

// The job shows the time before every pass of its step loop, thousands of
// times a second; the text changes once a second. The last reading and its
// text are kept so that a call within the same second makes no conversion and,
// while the text still stands, writes nothing: such a call takes about 25 ns
// on the real clock.
struct ShownTime {
  bool valid = false;
  int32_t reading = 0;
  char text[16] = {};
};

ShownTime g_shown;

const char* time_of_day_text(int32_t reading) {
  if (g_shown.valid && g_shown.reading == reading) return g_shown.text;
  const time_t t = reading;
  struct tm local {};
  localtime_r(&t, &local);
  std::snprintf(g_shown.text, sizeof g_shown.text, "%2d:%2d:%2d", local.tm_hour, local.tm_min,
                local.tm_sec);
  g_shown.reading = reading;
  g_shown.valid = true;
  return g_shown.text;
}

}  // namespace

int32_t timer(int16_t x, int16_t y) {
  const int32_t reading = clock().seconds();
  const char* text = time_of_day_text(reading);
  gotoxy(x, y);
  if (skip_shown(text)) {
    present();
  } else {
    cputs(text);
  }
  return reading;
}

void timexy(int16_t x, int16_t y, int32_t tm) {
  if (tm < 0) tm = 0;
  gotoxy(x, y);
  cprintf("%2d:%2d:%2d", static_cast<int>(tm / 3600), static_cast<int>(tm / 60 % 60),
          static_cast<int>(tm % 60));
}

}  // namespace vexul
