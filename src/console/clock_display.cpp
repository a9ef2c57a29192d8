// The clock display: the time of day and the remaining time of a job in the
// status window.
#include "console/clock_display.h"

#include <cstdio>
#include <ctime>

#include "console/screen.h"

namespace vexul {
namespace {

// The job shows the time before every pass of its step loop, thousands of
// times a second; the text changes once a second. The last reading and its
// text are kept so that a call within the same second makes no conversion and,
// while the text still stands, writes nothing: such a call takes about 25 ns
// on the real clock.
const char* time_of_day_text(Screen::ShownTime& shown, int32_t reading) {
  if (shown.valid && shown.reading == reading) return shown.text;
  const time_t t = reading;
  struct tm local {};
  localtime_r(&t, &local);
  std::snprintf(shown.text, sizeof shown.text, "%2d:%2d:%2d", local.tm_hour, local.tm_min,
                local.tm_sec);
  shown.reading = reading;
  shown.valid = true;
  return shown.text;
}

}  // namespace

int32_t timer(Screen& screen, Clock& clock, int16_t x, int16_t y) {
  const int32_t reading = clock.seconds();
  const char* text = time_of_day_text(screen.shown_time(), reading);
  screen.gotoxy(x, y);
  if (screen.skip_shown(text)) {
    screen.present();
  } else {
    screen.cputs(text);
  }
  return reading;
}

void timexy(Screen& screen, int16_t x, int16_t y, int32_t tm) {
  if (tm < 0) tm = 0;
  screen.gotoxy(x, y);
  screen.cprintf("%2d:%2d:%2d", static_cast<int>(tm / 3600), static_cast<int>(tm / 60 % 60),
          static_cast<int>(tm % 60));
}

}  // namespace vexul
