// The clock and the remaining time in the status window.
#include <cstdlib>
#include <ctime>
#include <string>

#include "console/clock_display.h"
#include "console/layout.h"
#include "console/screen.h"
#include "fakes.h"

namespace vexul::test {
namespace {

// 2023-11-14 00:00:00 UTC.
constexpr int32_t kMidnight = 1699920000;

// The status window as the job has it, in UTC so the times do not depend on
// the machine's zone.
class ClockDisplayTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    const char* tz = std::getenv("TZ");
    had_tz_ = tz != nullptr;
    if (had_tz_) saved_tz_ = tz;
    setenv("TZ", "UTC", 1);
    tzset();
    screen_setup(screen());
  }
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", saved_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
    PlatformTest::TearDown();
  }
  // Eight cells from column col of status row row, window coordinates.
  std::string shown(int col, int row, int len = 8) {
    std::string s;
    for (int c = 0; c < len; ++c) s += static_cast<char>(screen().image().cells[row - 1][18 + col + c].ch);
    return s;
  }

  // The clock the case starts at; the PC's own clock is not read.
  Clock& clock() { return *clock_; }

  bool had_tz_ = false;
  std::string saved_tz_;
  std::unique_ptr<Clock> clock_;
};

TEST_F(ClockDisplayTest, SpansShowWholeHoursMinutesAndSeconds) {
  struct Case {
    int32_t span;
    const char* text;
  };
  const Case cases[] = {
      {0, " 0: 0: 0"},
      {25 * 3600, "25: 0: 0"},  // hours not taken modulo 24
      {3599, " 0:59:59"},
      {-1, " 0: 0: 0"},
      {-90061, " 0: 0: 0"},
      {9 * 3600 + 5 * 60 + 3, " 9: 5: 3"},
      {99 * 3600 + 59 * 60 + 59, "99:59:59"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.span);
    timexy(screen(), 53, 2, c.span);
    EXPECT_EQ(shown(53, 2), c.text);
    EXPECT_EQ(screen().cursor_col(), 61);  // behind the text
    EXPECT_EQ(screen().cursor_row(), 2);
  }
  timexy(screen(), 53, 2, 100 * 3600);  // nine characters: the tail runs into column 61
  EXPECT_EQ(shown(53, 2, 9), "100: 0: 0");
}

TEST_F(ClockDisplayTest, TimeOfDayIsTheReadingItReturns) {
  struct Case {
    int32_t start;
    const char* text;
  };
  const Case cases[] = {
      {kMidnight, " 0: 0: 0"},
      {kMidnight + 5, " 0: 0: 5"},  // just after midnight: hour blank and 0
      {kMidnight - 1, "23:59:59"},
      {kMidnight + 9 * 3600 + 5 * 60 + 3, " 9: 5: 3"},
      {kMidnight + 12 * 3600 + 34 * 60 + 56, "12:34:56"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    clock_ = make_virtual_clock(c.start);
    const int32_t reading = timer(screen(), clock(), 53, 1);
    EXPECT_EQ(reading, c.start);
    EXPECT_EQ(shown(53, 1), c.text);
    EXPECT_EQ(screen().cursor_col(), 61);
    EXPECT_EQ(screen().image().cells[0][71].attr, 0x1F);  // screen column 72, the window's colours
  }
}

TEST_F(ClockDisplayTest, ReturnedReadingIsTheShownOneAcrossASecondBoundary) {
  // Every read of the virtual clock costs 10 us, so 100000 calls make a
  // second; each text must belong to the reading returned with it.
  clock_ = make_virtual_clock(kMidnight + 59);
  for (int i = 0; i < 300000; ++i) {
    const int32_t reading = timer(screen(), clock(), 53, 1);
    const time_t t = reading;
    struct tm utc {};
    gmtime_r(&t, &utc);
    char expect[16];
    std::snprintf(expect, sizeof expect, "%2d:%2d:%2d", utc.tm_hour, utc.tm_min, utc.tm_sec);
    if (i % 997 == 0 || reading != kMidnight + 59) {
      ASSERT_EQ(shown(53, 1), expect) << i;
    }
    if (reading >= kMidnight + 61) break;
  }
  EXPECT_EQ(shown(53, 1), " 0: 1: 1");
}

TEST_F(ClockDisplayTest, AStandingTimeIsWrittenAgainWhenItWasOverwritten) {
  // Given the same second twice, the second call may skip the write only
  // while the text still stands at that place in the same colours.
  clock_ = make_virtual_clock(kMidnight + 3723);
  timer(screen(), clock(), 53, 1);
  screen().gotoxy(53, 1);
  screen().cprintf("xx");
  timer(screen(), clock(), 53, 1);
  EXPECT_EQ(shown(53, 1), " 1: 2: 3");
  screen().clrscr();
  timer(screen(), clock(), 53, 1);
  EXPECT_EQ(shown(53, 1), " 1: 2: 3");
  screen().textbackground(kRed);
  timer(screen(), clock(), 53, 1);
  EXPECT_EQ(screen().image().cells[0][71].attr, 0x4F);
  timer(screen(), clock(), 40, 3);  // another place
  EXPECT_EQ(shown(40, 3), " 1: 2: 3");
  EXPECT_EQ(screen().cursor_col(), 48);
  EXPECT_EQ(screen().cursor_row(), 3);
  screen().present(true);
  const int draws = term->draws;
  timer(screen(), clock(), 40, 3);  // standing: the cursor moves behind it, nothing else
  EXPECT_EQ(screen().cursor_col(), 48);
  screen().present(true);
  EXPECT_EQ(term->draws, draws);
}

}  // namespace
}  // namespace vexul::test
