// The wait of the real clock on a fake timer: it sleeps to the deadline less
// its margin and spins the rest, and the margin follows the wake-ups.
#include <gtest/gtest.h>

#include <csignal>
#include <vector>

#include "platform/stop.h"
#include "platform/wait.h"

namespace vexul::test {
namespace {

// Every read costs read_ns; a sleep wakes `late_ns` after its target, or, for
// an early wake (a signal), at `early_wake_at` once.
class FakeTimer : public WaitTimer {
 public:
  int64_t now_ns() override {
    ++reads;
    now += read_ns;
    return now;
  }
  void sleep_until_ns(int64_t t) override {
    sleeps.push_back(t);
    if (early_wake_at >= 0) {
      now = early_wake_at;
      early_wake_at = -1;
      if (signal_on_early_wake) request_stop(SIGINT);
      return;
    }
    if (t > now) now = t;
    now += late_ns;
    late_ns += late_step_ns;
  }

  int64_t now = 0, read_ns = 100, late_ns = 0;
  int64_t late_step_ns = 0;  // each wake-up this much later than the one before
  int64_t early_wake_at = -1;
  bool signal_on_early_wake = false;
  int reads = 0;
  std::vector<int64_t> sleeps;
};

class WaitTest : public ::testing::Test {
 protected:
  void SetUp() override { request_stop(0); }
  void TearDown() override { request_stop(0); }
  // Waits n periods of period_ns on absolute deadlines from where the timer stands.
  void run_periods(int n, int64_t period_ns) {
    int64_t deadline = timer.now;
    for (int k = 0; k < n; ++k) wait.wait_until(deadline += period_ns);
  }

  FakeTimer timer;
  DeadlineWait wait{timer};
};

TEST_F(WaitTest, SleepsToTheMarginBeforeTheDeadlineThenSpinsToIt) {
  timer.late_ns = 30000;
  const int64_t deadline = 1000000;
  const int64_t lateness = wait.wait_until(deadline);
  ASSERT_EQ(timer.sleeps, (std::vector<int64_t>{deadline - DeadlineWait::kStartMarginNs}));
  EXPECT_GE(timer.now, deadline);
  EXPECT_EQ(lateness, timer.now - deadline);
  EXPECT_LT(lateness, timer.read_ns + 1);  // the spin's last read
  // The spin covered the margin less the wake-up: one read per 100 ns.
  EXPECT_GT(timer.reads, (DeadlineWait::kStartMarginNs - timer.late_ns) / timer.read_ns - 10);
}

TEST_F(WaitTest, ASleepOnlyWaitSleepsToTheDeadlineItselfAndItsWakeUpsSetTheMargin) {
  timer.late_ns = 30000;
  const int64_t lateness = wait.sleep_until(1000000);
  EXPECT_EQ(timer.sleeps, (std::vector<int64_t>{1000000}));
  EXPECT_EQ(lateness, 30000 + timer.read_ns);
  EXPECT_EQ(timer.reads, 2);  // no spin
  // A block of such wake-ups brings the margin down from its start to theirs.
  for (int k = 0; k < 8 * 128; ++k) wait.sleep_until(timer.now + 1000000);
  EXPECT_LT(wait.margin_ns(), 30000 + 30000 / 4 + 10000 + 1000);
  // A deadline already passed: no sleep.
  timer.sleeps.clear();
  EXPECT_EQ(wait.sleep_until(timer.now - 500), 500 + timer.read_ns);
  EXPECT_TRUE(timer.sleeps.empty());
}

TEST_F(WaitTest, ADeadlineAlreadyPassedReturnsAtOnceAndLate) {
  timer.now = 5000000;
  const int64_t lateness = wait.wait_until(4000000);
  EXPECT_TRUE(timer.sleeps.empty());
  EXPECT_EQ(timer.reads, 1);
  EXPECT_EQ(lateness, 1000000 + timer.read_ns);
}

TEST_F(WaitTest, AWaitShorterThanTheMarginOnlySpins) {
  const int64_t lateness = wait.wait_until(timer.now + DeadlineWait::kStartMarginNs / 2);
  EXPECT_TRUE(timer.sleeps.empty());
  EXPECT_GE(lateness, 0);
  EXPECT_LE(lateness, timer.read_ns);
}

TEST_F(WaitTest, TheMarginShrinksToTheMeasuredWakeUpsAndGrowsAtOnce) {
  timer.late_ns = 40000;
  run_periods(8 * 128, 1000000);
  // A quarter above the wake-ups (the sleep and one read), and 10 us for the spin.
  EXPECT_NEAR(wait.margin_ns(), 40000 + 10000 + 10000, 1000);
  // One wake-up held up alone is late, and leaves the margin as it was.
  timer.late_ns = 200000;
  int64_t deadline = timer.now + 1000000;
  EXPECT_GT(wait.wait_until(deadline), 100000);
  EXPECT_NEAR(wait.margin_ns(), 60000, 1000);
  // A second one in the same block: the margin leaves room for them at once.
  EXPECT_GT(wait.wait_until(deadline += 1000000), 100000);
  EXPECT_NEAR(wait.margin_ns(), 200000 + 50000 + 10000, 1000);
  EXPECT_LE(wait.wait_until(deadline += 1000000), timer.read_ns);  // on time again
}

// Given a PC whose wake-ups come later and later (20 us at first, 0.15 us
// more at every sleep, some 330 us after sixteen blocks), the margin keeps up
// with the latest of them: every wait returns on time, also once the start
// margin's blocks have passed and the margin rests on what was measured.
TEST_F(WaitTest, TheMarginKeepsUpWithWakeUpsThatGrowLater) {
  timer.late_ns = 20000;
  timer.late_step_ns = 150;
  int64_t deadline = timer.now;
  int late = 0;
  for (int k = 0; k < 16 * 128; ++k) late += wait.wait_until(deadline += 1000000) > timer.read_ns;
  EXPECT_EQ(late, 0);
  EXPECT_GT(wait.margin_ns(), timer.late_ns) << "the margin covers the latest wake-up";
}

TEST_F(WaitTest, AMarginLongerThanTheWaitsComesDownToBeMeasuredAgain) {
  // Given steps of 0.3 ms under the start margin of 0.5 ms, no wait sleeps;
  // after the blocks of the start margin have passed, the waits sleep again.
  run_periods(8 * 128, 300000);
  EXPECT_TRUE(timer.sleeps.empty());
  EXPECT_EQ(wait.margin_ns(), DeadlineWait::kMinMarginNs);
  timer.late_ns = 50000;
  run_periods(2, 300000);
  EXPECT_EQ(timer.sleeps.size(), 2u);
  EXPECT_NEAR(wait.margin_ns(), 50000 + 12500 + 10000, 1000);
}

TEST_F(WaitTest, ProbesSetTheFirstMargin) {
  timer.late_ns = 30000;
  wait.learn(16);
  EXPECT_EQ(timer.sleeps.size(), 16u);
  EXPECT_NEAR(wait.margin_ns(), 30000 + 7500 + 10000, 1000);
}

TEST_F(WaitTest, TheMarginStaysWithinItsBounds) {
  struct Case {
    int64_t late_ns, margin_ns;
  };
  const Case cases[] = {{0, DeadlineWait::kMinMarginNs}, {5000000, DeadlineWait::kMaxMarginNs}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.late_ns);
    FakeTimer t;
    t.late_ns = c.late_ns;
    DeadlineWait w(t);
    int64_t deadline = 0;
    for (int k = 0; k < 8 * 128; ++k) w.wait_until(deadline += 10000000);
    EXPECT_EQ(w.margin_ns(), c.margin_ns);
  }
}

TEST_F(WaitTest, AnEarlyWakeSleepsAgainAndAStopEndsTheWait) {
  timer.early_wake_at = 100000;
  wait.wait_until(1000000);
  const int64_t target = 1000000 - DeadlineWait::kStartMarginNs;
  EXPECT_EQ(timer.sleeps, (std::vector<int64_t>{target, target}));
  EXPECT_GE(timer.now, 1000000);

  timer.early_wake_at = timer.now + 1000;
  timer.signal_on_early_wake = true;
  EXPECT_THROW(wait.wait_until(timer.now + 1000000), Stop);
  EXPECT_EQ(timer.sleeps.size(), 3u);  // no second sleep after the signal
}

}  // namespace
}  // namespace vexul::test
