// The PC check: the fastest period of the settings, the drive's step loop on
// a clock that jumps, the figures and the verdict, and the program itself.
#include <gtest/gtest.h>

#include <memory>

#include "console/delay.h"
#include "latency/latency.h"
#include "motion/settings.h"
#include "platform/platform.h"
#include "platform/stop.h"
#include "run_support.h"

namespace vexul::test {
namespace {

TEST(Latency, FastestPeriodIsWhereTheQuickestRampSettles) {
  struct Case {
    const char* what;
    uint16_t speedd, speedd2, speedd3;
    double a, ad1, ad2;
    double fastest_ms;
  };
  const Case cases[] = {
      // 1 ms by 1/10 down to 1/4: 0.3 is still above 0.25, so 0.2.
      {"example settings", 4, 4, 6, 10, 4, 4, 0.2},
      {"no ramp: the table's 1 ms", 4, 4, 6, 10, 1, 1, 1.0},
      {"Y ramps furthest", 4, 4, 6, 8, 1, 8, 0.125},
      {"the retract at half the probe's period", 40, 40, 1, 10, 1, 1, 0.0},
      {"a ramp down to no wait", 4, 4, 6, 0.5, 4, 4, -4.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MotionSettings ms;
    ms.speedd = c.speedd;
    ms.speedd2 = c.speedd2;
    ms.speedd3 = c.speedd3;
    ms.A = c.a;
    ms.AD1 = c.ad1;
    ms.AD2 = c.ad2;
    EXPECT_NEAR(fastest_period_ms(ms), c.fastest_ms, 1e-9);
  }
}

TEST(Latency, FiguresAndVerdict) {
  std::vector<int64_t> l(1000, 1000);  // 1 us each
  Lateness calm = summarise(l, 1.0);
  EXPECT_EQ(calm.steps, 1000u);
  EXPECT_EQ(calm.threshold_ns, 250000);
  EXPECT_EQ(calm.max_ns, 1000);
  EXPECT_EQ(judge(calm), Verdict::fit);
  l[10] = 300000;  // one late step in 1000
  Lateness one = summarise(l, 1.0);
  EXPECT_EQ(one.late, 1u);
  EXPECT_EQ(one.max_ns, 300000);
  EXPECT_EQ(one.p999_ns, 300000);  // the last of 1000 is the 99.9th percentile here
  l.resize(2000, 1000);            // one in 2000: p99.9 stands clear of it
  EXPECT_EQ(judge(summarise(l, 1.0)), Verdict::marginal);
  for (int k = 0; k < 10; ++k) l[k] = 60000;  // ten past a quarter of 0.2 ms in 2000
  EXPECT_EQ(judge(summarise(l, 0.2)), Verdict::not_fit);
  EXPECT_EQ(judge(summarise({}, 1.0)), Verdict::not_fit);
  EXPECT_EQ(lateness_line(one),
            "period 1.000 ms: 1000 steps; lateness median 1.0 us, p99 1.0 us, p99.9 300.0 us, "
            "max 300.0 us; late (past 250 us): 1: not fit");
}

// The virtual clock, held up by 5 ms in one wait.
class OnceLateClock : public Clock {
 public:
  int32_t seconds() override { return 0; }
  int64_t monotonic_ns() override { return now; }
  void wait_until_ns(int64_t deadline_ns) override {
    check_stop();
    if (deadline_ns > now) now = deadline_ns;
    if (++waits == 100) now += 5000000;
  }
  int64_t now = 0;
  int waits = 0;
};

TEST(Latency, TheStepLoopMeasuresEveryStepAtItsPeriod) {
  auto c = std::make_unique<OnceLateClock>();
  OnceLateClock& clk = *c;
  install_clock(std::move(c));
  const std::vector<int64_t> l = run_steps(0.25, 1001);
  ASSERT_EQ(l.size(), 1000u);  // every step after the first at 0.25 ms, and the last wait
  const Lateness s = summarise(l, 0.25);
  EXPECT_EQ(s.late, 1u);
  EXPECT_EQ(s.max_ns, 5000000);
  EXPECT_EQ(s.median_ns, 0);
  // 1 ms, then 1000 periods of 0.25 ms, and the 5 ms.
  EXPECT_NEAR(clk.now, 1000000 + 1000 * 250000 + 5000000, 1000);
  uninstall_platform();
}

TEST(Latency, TheProgramMeasuresBothPeriodsAndJudges) {
  ScratchDir dir;
  dir.write("vexul.cfg", "1 20 20 0.02 0.02 80 4 30 4 6 10 4 4\n");
  RunResult r = run_vexul(dir, {{"2"}, "", {}, 60, VEXUL_BUILD_DIR "/vexul-latency"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("period 1.000 ms: 1000 steps; lateness median 0.0 us"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("period 0.200 ms: 5000 steps;"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("verdict: fit ("), std::string::npos) << r.out;

  for (const char* bad : {"0", "x", "-3"}) {
    RunResult u = run_vexul(dir, {{bad}, "", {}, 60, VEXUL_BUILD_DIR "/vexul-latency"});
    EXPECT_EQ(u.status, 1) << bad;
    EXPECT_NE(u.err.find("Usage: vexul-latency [SECONDS]"), std::string::npos);
  }
}

}  // namespace
}  // namespace vexul::test
