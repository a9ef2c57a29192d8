// The PC check: the fastest period of the settings, the drive's step loop on
// a clock that jumps, the figures and the verdict, and the program itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <map>
#include <random>
#include <memory>

#include "console/delay.h"
#include "latency/check.h"
#include "latency/latency.h"
#include "latency/system.h"
#include "motion/settings.h"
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

LatenessRecord record_of(const std::vector<int64_t>& lateness_ns) {
  LatenessRecord r;
  for (int64_t l : lateness_ns) r.add(l);
  return r;
}

TEST(Latency, FiguresOfARun) {
  std::vector<int64_t> l(1000, 1000);  // 1 us each
  Lateness calm = summarise(record_of(l), 1.0);
  EXPECT_EQ(calm.steps, 1000u);
  EXPECT_EQ(calm.threshold_ns, 250000);
  EXPECT_EQ(calm.max_ns, 1000);
  EXPECT_EQ(calm.late, 0u);
  l[10] = 300000;  // one late step in 1000
  Lateness one = summarise(record_of(l), 1.0);
  EXPECT_EQ(one.late, 1u);
  EXPECT_EQ(one.max_ns, 300000);
  EXPECT_EQ(one.p999_ns, 300000);  // the last of 1000 is the 99.9th percentile here
  l.resize(2000, 1000);            // one in 2000: p99.9 stands clear of it
  EXPECT_EQ(summarise(record_of(l), 1.0).p999_ns, 1000);
  for (int k = 0; k < 10; ++k) l[k] = 60000;  // ten past a quarter of 0.2 ms in 2000
  EXPECT_EQ(summarise(record_of(l), 0.2).late, 11u);
  EXPECT_EQ(summarise(record_of(l), 1.0, 0.2).late_for_rule, 11u);
  EXPECT_EQ(summarise(LatenessRecord(), 1.0).steps, 0u);
  EXPECT_EQ(lateness_line(one),
            "period 1.000 ms: 1000 steps; lateness median 1.0 us, p99 1.0 us, p99.9 300.0 us, "
            "max 300.0 us; late (past 250 us): 1");
}

// Given steps early and late in every range the record keeps, each figure
// is the one the sorted steps give: exact below 1 ms, to the microsecond
// below from there to 100 ms, exact again beyond.
TEST(Latency, TheRecordGivesTheFiguresOfTheSortedSteps) {
  std::mt19937_64 rng(27);
  std::vector<int64_t> l;
  for (int k = 0; k < 20000; ++k) {
    const int range = static_cast<int>(rng() % 4);
    const int64_t span[] = {100000, LatenessRecord::kFineNs, LatenessRecord::kCoarseNs, 3 * LatenessRecord::kCoarseNs};
    l.push_back(static_cast<int64_t>(rng() % static_cast<uint64_t>(span[range])) - (range == 0 ? 20000 : 0));
  }
  // On the thresholds and the edges of the ranges themselves.
  for (int64_t edge : {int64_t{0}, int64_t{50000}, int64_t{250000}, LatenessRecord::kFineNs - 1,
                       LatenessRecord::kFineNs, LatenessRecord::kCoarseNs - 1, LatenessRecord::kCoarseNs})
    l.insert(l.end(), 3, edge);
  const LatenessRecord r = record_of(l);
  std::vector<int64_t> sorted;
  for (int64_t v : l) sorted.push_back(std::max<int64_t>(v, 0));  // early is on time
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(r.steps(), sorted.size());
  EXPECT_EQ(r.max_ns(), sorted.back());
  for (double q : {0.0, 0.1, 0.25, 0.5, 0.6, 0.75, 0.9, 0.99, 0.999, 1.0}) {
    SCOPED_TRACE(q);
    const int64_t want = sorted[std::min(sorted.size() - 1, static_cast<size_t>(q * sorted.size()))];
    const bool coarse = want >= LatenessRecord::kFineNs && want < LatenessRecord::kCoarseNs;
    EXPECT_EQ(r.quantile(q), coarse ? want - want % 1000 : want);
  }
  for (int64_t threshold : {0, 1, 49999, 50000, 250000, 999999}) {
    SCOPED_TRACE(threshold);
    EXPECT_EQ(r.later_than(threshold),
              static_cast<uint64_t>(sorted.end() - std::upper_bound(sorted.begin(), sorted.end(), threshold)));
  }
}

// The virtual clock, held up by late_ns in the waits that `late` picks.
class LateClock : public Clock {
 public:
  int32_t seconds() override { return 0; }
  int64_t monotonic_ns() override { return now; }
  void wait_until_ns(int64_t deadline_ns) override {
    check_stop();
    if (deadline_ns > now) now = deadline_ns;
    if (late(++waits)) now += late_ns;
  }
  std::function<bool(int)> late = [](int) { return false; };
  int64_t late_ns = 0;
  int64_t now = 0;
  int waits = 0;
};

TEST(Latency, TheVerdictIsTheWorstLatenessAgainstTheFastestMove) {
  struct Case {
    const char* what;
    std::vector<double> periods;  // measured in turn, 2000 steps each
    std::function<bool(int)> late;  // which waits of the whole run are held up
    int64_t late_ns;
    double rule_ms;  // the fastest move of the settings
    Verdict verdict;
    int64_t worst_ns;
    size_t late_steps;
  };
  const auto none = [](int) { return false; };
  const auto once = [](int w) { return w == 1500; };
  const auto every_tenth = [](int w) { return w % 10 == 0; };
  const Case cases[] = {
      {"no step late", {1.0, 0.2}, none, 0, 0.2, Verdict::fit, 0, 0},
      {"late by less than the fastest move's threshold", {1.0, 0.2}, every_tenth, 40000, 0.2, Verdict::fit,
       40000, 0},
      // 0.1 ms is no late step at 1 ms, but one on the 0.2 ms ramp.
      {"a pause at 1 ms that the fastest move rides through", {1.0}, once, 100000, 0.2, Verdict::marginal,
       100000, 1},
      {"one step in 4000 late by more than the fastest period", {1.0, 0.2}, once, 210000, 0.2,
       Verdict::not_fit, 210000, 1},
      // A pause measured at 1 ms falls on a 0.2 ms ramp just as well.
      {"a pause at 1 ms longer than the 0.2 ms ramp", {1.0, 0.2}, once, 500000, 0.2, Verdict::not_fit, 500000, 1},
      {"a tenth of the steps late by less than the fastest period", {1.0, 0.2}, every_tenth, 150000, 0.2,
       Verdict::marginal, 150000, 400},
      {"late by the fastest period exactly", {1.0, 0.2}, once, 200000, 0.2, Verdict::marginal, 200000, 1},
      {"the same pause under slower settings", {1.0}, once, 500000, 1.0, Verdict::marginal, 500000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto owned = std::make_unique<LateClock>();
    owned->late = c.late;
    owned->late_ns = c.late_ns;
    std::vector<Lateness> runs;
    for (double period : c.periods) runs.push_back(summarise(run_steps(*owned, period, 2001), period, c.rule_ms));
    const Judgement j = judge(runs, c.rule_ms);
    EXPECT_EQ(j.verdict, c.verdict) << verdict_name(j.verdict);
    EXPECT_EQ(j.worst_ns, c.worst_ns);
    EXPECT_EQ(j.late, c.late_steps);
    EXPECT_EQ(j.steps, 2000 * c.periods.size());
  }
  EXPECT_EQ(judge({summarise(LatenessRecord(), 1.0)}, 1.0).verdict, Verdict::not_fit);  // nothing measured
}

TEST(Latency, CtrlCEndsTheRunWithWhatItMeasured) {
  auto owned = std::make_unique<LateClock>();
  owned->late = [](int w) {
    if (w == 500) request_stop(SIGINT);
    return false;
  };
  Progress progress;
  const LatenessRecord l = run_steps(*owned, 0.2, 100001, &progress);
  request_stop(0);
  // The step after wait 500 is never made; the first wait, after the move's
  // first step, keeps no deadline.
  EXPECT_EQ(l.steps(), 498u);
  EXPECT_EQ(progress.steps, 499u);
  EXPECT_EQ(judge({summarise(l, 0.2)}, 0.2).verdict, Verdict::fit);
}

MotionSettings with_ramp(double a, double ad1, double ad2) {
  MotionSettings ms = example_motion_settings();
  ms.A = a;
  ms.AD1 = ad1;
  ms.AD2 = ad2;
  return ms;
}

// Given the worst lateness, the AD1 and AD2 named keep every ramp that runs
// by them at or above it, and two hundredths more would not (unless A stops
// them first): the value named stays up to a hundredth inside the boundary,
// where the rounding of a calibrated delay decides between two floors.
TEST(Latency, TheKeptSettingsAreTheFastestWithinTheRule) {
  for (double a : {10.0, 7.0, 25.0}) {
    for (int worst_us = 20; worst_us <= 1000; worst_us += 35) {
      SCOPED_TRACE(testing::Message() << "A " << a << ", worst " << worst_us << " us");
      const Kept kept = kept_settings(with_ramp(a, 4, 4), worst_us * 1000);
      ASSERT_TRUE(kept.unkept.empty());
      const double worst_ms = worst_us / 1000.0;
      for (const double more : {0.0, 0.02}) {
        const double ad1 = kept.ad1 + more, ad2 = kept.ad2 + more;
        double floor1 = 1e300, floor2 = 1e300;  // the fastest floor of the ramps by each limit
        for (const SettingsMove& m : settings_moves(with_ramp(a, ad1, ad2))) {
          if (m.ramp == 1) floor1 = std::min(floor1, m.floor_ms);
          if (m.ramp == 2) floor2 = std::min(floor2, m.floor_ms);
        }
        if (more == 0) {
          EXPECT_GE(floor1, worst_ms);
          EXPECT_GE(floor2, worst_ms);
        } else {
          EXPECT_TRUE(floor1 < worst_ms || ad1 >= a) << "AD1 " << ad1;
          EXPECT_TRUE(floor2 < worst_ms || ad2 >= a) << "AD2 " << ad2;
        }
      }
    }
  }
  // Slower than the table's start: nothing the machine does is kept.
  const Kept none = kept_settings(example_motion_settings(), 1500000);
  EXPECT_EQ(none.ad2, 0);
  ASSERT_GE(none.unkept.size(), 2u);
  EXPECT_STREQ(none.unkept[0].name, "the X table move");
}

TEST(Latency, TheOutputNamesTheSettingsThisPcKept) {
  const MotionSettings ms = example_motion_settings();
  Judgement paused{Verdict::not_fit, 412000, 60000, 3};
  EXPECT_EQ(judgement_lines(paused, ms, "vexul.cfg"),
            (std::vector<std::string>{
                "fastest move of vexul.cfg: the X table move, down to 0.200 ms a step",
                "worst lateness 0.412 ms; 3 of 60000 steps late for that move (past 50 us)",
                "kept: moves of 0.412 ms a step and slower; a ramp floor below 0.412 ms is not safe here: "
                "with A 10, AD1 up to 1.99 and AD2 up to 1.99 keep every ramp above it (the table's then settle at "
                "0.500 ms and 0.500 ms; vexul.cfg has AD1 4, AD2 4)",
                "verdict: not fit (a step 0.412 ms late, later than the fastest move's 0.200 ms, can stall "
                "its motor)"}));
  Judgement ridden{Verdict::marginal, 150000, 60000, 200};
  const std::vector<std::string> lines = judgement_lines(ridden, ms, "vexul.cfg");
  EXPECT_EQ(lines[2], "kept: every move of vexul.cfg");
  EXPECT_EQ(lines[1], "worst lateness 0.150 ms; 200 of 60000 steps late for that move (past 50 us)");
  EXPECT_EQ(lines[3], "verdict: marginal (late steps, none later than the fastest move's period: a motor "
                      "rides them through)");
  Judgement stalled{Verdict::not_fit, 7900000, 60000, 12};
  EXPECT_EQ(judgement_lines(stalled, ms, "vexul.cfg")[2],
            "kept: nothing: the X table move starts at 1.000 ms a step (and 6 more moves), faster than a step "
            "7.900 ms late, whatever the ramp; no setting makes this PC fit");
}

// Given a PC that pauses once while it is measured, the run ends not fit,
// saying why and what it kept: below the table's 1 ms start, the ramps it
// could still run; past it, nothing.
TEST(Latency, APausedPcIsNotFitWithTheReasonAndWhatItKept) {
  struct Case {
    int64_t pause_ns;
    std::string kept;
  };
  const Case cases[] = {
      {350000, "kept: moves of 0.350 ms a step and slower; a ramp floor below 0.350 ms is not safe here: with A 10, "
               "AD1 up to 2.49 and AD2 up to 2.49 keep every ramp above it (the table's then settle at 0.400 ms and "
               "0.400 ms; vexul.cfg has AD1 4, AD2 4)"},
      {3000000, "kept: nothing: the X table move starts at 1.000 ms a step (and 2 more moves), faster than a step "
                "3.000 ms late, whatever the ramp; no setting makes this PC fit"},
  };
  const MotionSettings ms = example_motion_settings();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pause_ns);
    auto owned = std::make_unique<LateClock>();
    owned->late = [](int w) { return w == 700; };
    owned->late_ns = c.pause_ns;
    std::vector<Lateness> runs;
    for (double period : {1.0, fastest_period_ms(ms)})
      runs.push_back(summarise(run_steps(*owned, period, 1001), period, fastest_period_ms(ms)));
    const std::vector<std::string> lines = judgement_lines(judge(runs, fastest_period_ms(ms)), ms, "vexul.cfg");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], c.kept);
    char verdict[128];
    std::snprintf(verdict, sizeof verdict,
                  "verdict: not fit (a step %.3f ms late, later than the fastest move's 0.200 ms, can stall its motor)",
                  c.pause_ns / 1e6);
    EXPECT_EQ(lines[3], verdict);
  }
}

// The files of a system, as a table of paths.
class FakeSystemFiles : public SystemFiles {
 public:
  explicit FakeSystemFiles(std::map<std::string, std::string> f) : files(std::move(f)) {}
  bool read(const std::string& path, std::string& text) override {
    const auto it = files.find(path);
    if (it == files.end()) return false;
    text = it->second;
    return true;
  }
  std::map<std::string, std::string> files;
};

TEST(Latency, TheSystemLinesSayWhatThePcIsAndWhatToDo) {
  const std::string cpu = "/sys/devices/system/cpu/";
  // A stock Debian 12 desktop: the kernel preempts voluntarily, the CPUs
  // clock down, the limits and the device refuse a user.
  FakeSystemFiles desktop({
      {"/proc/sys/kernel/version", "#1 SMP PREEMPT_DYNAMIC Debian 6.1.119-1 (2024-11-22)\n"},
      {"/proc/sys/kernel/osrelease", "6.1.0-28-amd64\n"},
      {"/boot/config-6.1.0-28-amd64", "CONFIG_PREEMPT_BUILD=y\n# CONFIG_PREEMPT_NONE is not set\n"
                                      "CONFIG_PREEMPT_VOLUNTARY=y\nCONFIG_PREEMPT_DYNAMIC=y\n"},
      {"/proc/cmdline", "BOOT_IMAGE=/boot/vmlinuz-6.1.0-28-amd64 root=UUID=1 ro quiet\n"},
      {cpu + "online", "0-3\n"},
      {cpu + "cpu0/cpufreq/scaling_governor", "schedutil\n"},
      {cpu + "cpu1/cpufreq/scaling_governor", "schedutil\n"},
      {cpu + "cpu2/cpufreq/scaling_governor", "performance\n"},
      {cpu + "cpu3/cpufreq/scaling_governor", "schedutil\n"},
      {cpu + "isolated", "\n"},
  });
  RealtimeGrant refused;
  refused.asked = true;
  refused.cpu_latency_refusal = "/dev/cpu_dma_latency: Permission denied";
  const std::vector<SystemLine> stock = system_lines(desktop, refused);
  ASSERT_EQ(stock.size(), 5u);
  const char* stock_starts[] = {
      "kernel: preemption voluntary (PREEMPT_DYNAMIC, as built), not real-time: a step may wait for the kernel "
      "for milliseconds; the real-time kernel helps most: as root, apt install linux-image-rt-amd64",
      "real-time: no priority, memory not locked: other programs run before the steps; as root, put "
      "\"@lp - rtprio 50\" and \"@lp - memlock unlimited\" in /etc/security/limits.d/vexul.conf",
      "CPU governor: performance on 1 CPU, schedutil on 3 CPUs: a CPU that clocks down wakes and steps slower; "
      "as root, cpupower frequency-set -g performance",
      "isolated CPUs: none: the last thing to try, isolcpus=N",
      "CPU latency: not held (/dev/cpu_dma_latency: Permission denied): idle CPUs may sleep deeply and wake "
      "late; as root, put KERNEL==\"cpu_dma_latency\", GROUP=\"lp\", MODE=\"0660\" in /etc/udev/rules.d/",
  };
  for (size_t k = 0; k < stock.size(); ++k) {
    EXPECT_FALSE(stock[k].favourable) << stock[k].text;
    EXPECT_EQ(stock[k].text.rfind(stock_starts[k], 0), 0u) << stock[k].text;
  }

  // The same PC made fit: the real-time kernel, the performance governor, a
  // CPU set aside, everything granted.
  FakeSystemFiles fit({
      {"/sys/kernel/realtime", "1\n"},
      {"/proc/sys/kernel/version", "#1 SMP PREEMPT_RT Debian 6.1.119-1 (2024-11-22)\n"},
      {cpu + "online", "0-1\n"},
      {cpu + "cpu0/cpufreq/scaling_governor", "performance\n"},
      {cpu + "cpu1/cpufreq/scaling_governor", "performance\n"},
      {cpu + "isolated", "1\n"},
  });
  RealtimeGrant granted;
  granted.asked = true;
  granted.memory_locked = true;
  granted.priority = 50;
  granted.cpu_latency_held = true;
  const std::vector<std::string> fit_lines = {
      "kernel: PREEMPT_RT, real-time",
      "real-time: priority 50 (SCHED_FIFO), memory locked",
      "CPU governor: performance on 2 CPUs",
      "isolated CPUs: 1: start the program on one of them with taskset -c 1 (it does not move there itself)",
      "CPU latency: held at 0 us (PM QoS): the CPUs stay out of deep idle states",
  };
  const std::vector<SystemLine> made_fit = system_lines(fit, granted);
  for (size_t k = 0; k < made_fit.size(); ++k) {
    EXPECT_TRUE(made_fit[k].favourable) << made_fit[k].text;
    EXPECT_EQ(made_fit[k].text, fit_lines[k]);
  }

  // A virtual machine booted with preempt=none and no frequency scaling.
  FakeSystemFiles vm({
      {"/proc/sys/kernel/version", "#1 SMP PREEMPT_DYNAMIC Tue Jan  1 00:00:00 UTC 1980\n"},
      {"/proc/cmdline", "console=ttyS0 quiet preempt=none sched_delay_zero=0\n"},
      {cpu + "online", "0-14\n"},
  });
  const std::vector<SystemLine> guest = system_lines(vm, RealtimeGrant{});
  EXPECT_EQ(guest[0].text.rfind("kernel: preemption none (PREEMPT_DYNAMIC, preempt=none at boot), not real-time", 0), 0u)
      << guest[0].text;
  EXPECT_EQ(guest[1].text.rfind("real-time: not asked (VEXUL_RT=0", 0), 0u);
  EXPECT_TRUE(guest[2].favourable);
  EXPECT_EQ(guest[2].text, "CPU governor: no frequency scaling here (no cpufreq): nothing to set");
  EXPECT_EQ(guest[4].text.rfind("CPU latency: not asked", 0), 0u);
}

// Given what the kernel's files say, the kernel line names its preemption
// model: real-time by any of the three signs, otherwise the model that the
// version, the boot line or the build's config in /boot shows.
TEST(Latency, TheKernelLineReadsThePreemptionModelWhereverItIsShown) {
  const std::string version = "/proc/sys/kernel/version", config = "/boot/config-6.1.0-28-amd64";
  const std::pair<std::string, std::string> release{"/proc/sys/kernel/osrelease", "6.1.0-28-amd64\n"};
  const struct {
    std::map<std::string, std::string> files;
    const char* line;  // its start
  } cases[] = {
      {{{"/sys/kernel/realtime", "1\n"}, {version, "#1 SMP PREEMPT RT Debian\n"}}, "kernel: PREEMPT_RT, real-time"},
      {{{version, "#1 SMP PREEMPT_RT Debian 6.1.119-1\n"}}, "kernel: PREEMPT_RT, real-time"},
      {{{version, "#1 SMP Debian\n"}, release, {config, "# CONFIG_PREEMPT_NONE is not set\nCONFIG_PREEMPT_RT=y\n"}},
       "kernel: PREEMPT_RT, real-time"},
      {{{"/sys/kernel/realtime", "0\n"}, {version, "#1 SMP PREEMPT Debian\n"}},
       "kernel: preemption full, not real-time: a step may wait for the kernel for a millisecond; "},
      {{{version, "#1 SMP PREEMPT_DYNAMIC Debian\n"}, {"/proc/cmdline", "quiet preempt=full\n"}},
       "kernel: preemption full (PREEMPT_DYNAMIC, preempt=full at boot), not real-time"},
      {{{version, "#1 SMP Debian\n"}, release, {config, "CONFIG_PREEMPT_NONE=y\n"}},
       "kernel: preemption none, not real-time: a step may wait for the kernel for milliseconds; "},
      {{}, "kernel: preemption not known, not real-time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    FakeSystemFiles files(c.files);
    const SystemLine line = system_lines(files, RealtimeGrant{})[0];
    EXPECT_EQ(line.text.rfind(c.line, 0), 0u) << line.text;
    EXPECT_EQ(line.favourable, std::string(c.line) == "kernel: PREEMPT_RT, real-time");
  }
}

// Whether each of texts stands in out, each after the one before.
testing::AssertionResult in_order(const std::string& out, const std::vector<const char*>& texts) {
  size_t at = 0;
  for (const char* text : texts)
    if ((at = out.find(text, at)) == std::string::npos)
      return testing::AssertionFailure() << "no \"" << text << "\" after the texts before it in:\n" << out;
  return testing::AssertionSuccess();
}

// What a whole check wrote, and its exit status.
struct CheckOutput {
  int status;
  std::string text;
  bool held_at_the_end;  // the CPU latency request, when the check returned
};

// A kernel that grants everything and notes what it was asked.
class GrantingKernel : public RealtimeKernel {
 public:
  explicit GrantingKernel(std::vector<std::string>& calls) : calls_(calls) {}
  bool lock_memory() override { return note("lock"), true; }
  int take_priority(int most) override { return note("priority"), most; }
  std::string hold_cpu_latency(int32_t) override { return note("hold"), ""; }
  void release_cpu_latency() override { note("release"); }

 private:
  void note(const char* call) { calls_.push_back(call); }
  std::vector<std::string>& calls_;
};

// The check of a PC on clock, with the example's settings and no system
// files; the kernel's calls, each with the figures written before it.
CheckOutput check_on(Clock& clock, double seconds, std::vector<std::string>* calls = nullptr) {
  char* text = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  Realtime realtime(calls != nullptr,
                    calls != nullptr ? std::make_unique<GrantingKernel>(*calls) : std::unique_ptr<GrantingKernel>());
  FakeSystemFiles files({});
  const MotionSettings ms = example_motion_settings();
  const int status = check_pc({clock, realtime, files, ms, "examples/vexul.cfg", seconds, out, false});
  std::fclose(out);
  CheckOutput o{status, text, realtime.grant().cpu_latency_held};
  std::free(text);
  return o;
}

// Given a PC paused for 0.5 ms once during the check, longer than a step of
// the example's fastest move, it ends not fit with
// the reason and what it kept; given a Ctrl-C during the fast period, it
// ends with the judgement of what it measured and the signal's status.
TEST(Latency, TheCheckJudgesAPausedPcAndAnEndedRunByWhatItMeasured) {
  {
    LateClock clock;
    clock.late = [](int w) { return w == 1500; };  // in the 0.2 ms run
    clock.late_ns = 500000;
    std::vector<std::string> calls;
    const CheckOutput o = check_on(clock, 2, &calls);
    EXPECT_EQ(o.status, 3) << o.text;
    // The help asked for while the steps are measured, and given back.
    EXPECT_EQ(calls, (std::vector<std::string>{"lock", "priority", "hold", "release"}));
    EXPECT_FALSE(o.held_at_the_end);
    const std::vector<const char*> texts = {
        "\n  CPU latency: held at 0 us (PM QoS)",
        "\nmeasuring 2 s:",
        "\nperiod 1.000 ms: 1000 steps;",
        "\nperiod 0.200 ms: 5000 steps;",
        "max 500.0 us; late (past 50 us): 1\n",
        "\nworst lateness 0.500 ms; 1 of 6000 steps late for that move (past 50 us)\n",
        "\nkept: moves of 0.500 ms a step and slower; a ramp floor below 0.500 ms is not safe here",
        "\nverdict: not fit (a step 0.500 ms late, later than the fastest move's 0.200 ms, can stall its motor)\n",
    };
    EXPECT_TRUE(in_order(o.text, texts));
  }
  {
    LateClock clock;
    clock.late = [](int w) {
      if (w == 1500) request_stop(SIGINT);
      return false;
    };
    const CheckOutput o = check_on(clock, 2);
    request_stop(0);
    EXPECT_EQ(o.status, 128 + SIGINT) << o.text;
    EXPECT_NE(o.text.find("\nperiod 0.200 ms: 496 steps;"), std::string::npos) << o.text;
    EXPECT_NE(o.text.find("\nworst lateness 0.000 ms; 0 of 1496 steps late"), std::string::npos) << o.text;
    EXPECT_NE(o.text.find("\nverdict: fit (no step late)\n"), std::string::npos) << o.text;
  }
}

TEST(Latency, TheStepLoopMeasuresEveryStepAtItsPeriod) {
  LateClock clk;
  clk.late = [](int w) { return w == 100; };
  clk.late_ns = 5000000;
  const LatenessRecord l = run_steps(clk, 0.25, 1001);
  // Every step after the first at 0.25 ms, and the last wait, but the one
  // after the first wait: that wait keeps no deadline.
  ASSERT_EQ(l.steps(), 1000u);
  const Lateness s = summarise(l, 0.25);
  EXPECT_EQ(s.late, 1u);
  EXPECT_EQ(s.max_ns, 5000000);
  EXPECT_EQ(s.median_ns, 0);
  // 1 ms, then 1001 periods of 0.25 ms, and the 5 ms.
  EXPECT_NEAR(clk.now, 1000000 + 1001 * 250000 + 5000000, 1000);
}

TEST(Latency, TheProgramMeasuresBothPeriodsAndJudges) {
  ScratchDir dir;
  dir.write("vexul.cfg", "1 20 20 0.02 0.02 80 4 30 4 6 10 4 4\n");
  RunResult r = run_vexul(dir, {{"20"}, "", {}, 60, VEXUL_BUILD_DIR "/vexul-latency"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // What the system is, then every tenth second of each period, its figures,
  // and the judgement.
  const std::vector<const char*> texts = {
      "\n! real-time: not asked (VEXUL_RT=0, or the virtual clock)",
      "\n! CPU latency: not asked",
      "\nmeasuring 20 s:",
      "\n1.000 ms: 10 s of 10 s, worst so far 0.000 ms\n",
      "\nperiod 1.000 ms: 10000 steps; lateness median 0.0 us",
      "\n0.200 ms: 10 s of 10 s, worst so far 0.000 ms\n",
      "\nperiod 0.200 ms: 50000 steps;",
      "\nfastest move of vexul.cfg: the X table move, down to 0.200 ms a step\n",
      "\nworst lateness 0.000 ms; 0 of 60000 steps late for that move (past 50 us)\n",
      "\nkept: every move of vexul.cfg\n",
      "\nverdict: fit (no step late)\n",
  };
  EXPECT_TRUE(in_order(r.out, texts));
  EXPECT_EQ(r.out.find("kernel: "), 2u) << r.out;  // the first line, marked

  ScratchDir bare;
  RunResult example = run_vexul(bare, {{"1"}, "", {}, 60, VEXUL_BUILD_DIR "/vexul-latency"});
  EXPECT_EQ(example.status, 0) << example.out << example.err;
  EXPECT_NE(example.out.find("no usable vexul.cfg here: judged for the settings of examples/vexul.cfg\n"),
            std::string::npos);
  EXPECT_NE(example.out.find("\nperiod 0.200 ms: 2500 steps;"), std::string::npos) << example.out;

  for (const char* bad : {"0", "x", "-3"}) {
    RunResult u = run_vexul(dir, {{bad}, "", {}, 60, VEXUL_BUILD_DIR "/vexul-latency"});
    EXPECT_EQ(u.status, 1) << bad;
    EXPECT_NE(u.err.find("Usage: vexul-latency [SECONDS]"), std::string::npos);
  }
}

}  // namespace
}  // namespace vexul::test
