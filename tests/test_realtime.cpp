// The system's help in keeping time: what is asked of the kernel and when,
// what the operator is told, and the CPU latency request held over the whole
// of a job on the simulated machine.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fakes.h"
#include "job_in_process.h"
#include "pc_choice.h"
#include "platform/realtime.h"
#include "run_support.h"

namespace vexul::test {
namespace {

// What the kernel was asked, in order, and what it answers.
struct KernelLog {
  bool lock = true;
  int priority_granted = 50;  // up to what is asked
  std::string cpu_latency_refusal;
  std::vector<std::string> calls;
  std::function<std::string()> state;  // noted beside each call
};

class FakeKernel : public RealtimeKernel {
 public:
  explicit FakeKernel(std::shared_ptr<KernelLog> log) : log_(std::move(log)) {}
  bool lock_memory() override {
    note("lock");
    return log_->lock;
  }
  int take_priority(int most) override {
    note("priority " + std::to_string(most));
    return std::min(most, log_->priority_granted);
  }
  std::string hold_cpu_latency(int32_t us) override {
    note("hold " + std::to_string(us));
    return log_->cpu_latency_refusal;
  }
  void release_cpu_latency() override { note("release"); }

 private:
  void note(const std::string& call) { log_->calls.push_back(log_->state ? call + " " + log_->state() : call); }
  std::shared_ptr<KernelLog> log_;
};

TEST(Realtime, WhatIsAskedAndWhatTheOperatorIsTold) {
  struct Case {
    const char* what;
    bool allowed, lock;
    int priority;
    std::string refusal;
    std::vector<std::string> calls;  // enter, then leave twice
    std::string line;
  };
  const std::vector<std::string> all = {"lock", "priority 50", "hold 0", "release"};
  const Case cases[] = {
      {"not allowed (VEXUL_RT=0, the virtual clock)", false, true, 50, "", {}, ""},
      {"everything granted", true, true, 50, "", all, "vexul: real-time priority 50, memory locked, CPU latency held at 0 us"},
      {"a lower priority limit", true, true, 20, "", all, "vexul: real-time priority 20, memory locked, CPU latency held at 0 us"},
      {"the device refused", true, true, 50, "/dev/cpu_dma_latency: Permission denied",
       {"lock", "priority 50", "hold 0"},
       "vexul: real-time priority 50, memory locked, CPU latency not held (/dev/cpu_dma_latency: Permission "
       "denied): steps may come late under load; the CPU latency request with KERNEL==\"cpu_dma_latency\", "
       "GROUP=\"lp\", MODE=\"0660\" in /etc/udev/rules.d/60-vexul.rules (then udevadm trigger); VEXUL_RT=0 stops "
       "trying"},
      {"no limits for the user", true, false, 0, "", all,
       "vexul: no real-time priority, memory not locked, CPU latency held at 0 us: steps may come late under "
       "load; members of the lp group get the priority and the lock with \"@lp - rtprio 50\" and \"@lp - memlock "
       "unlimited\" in /etc/security/limits.d/vexul.conf (log in again); VEXUL_RT=0 stops trying"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto log = std::make_shared<KernelLog>();
    log->lock = c.lock;
    log->priority_granted = c.priority;
    log->cpu_latency_refusal = c.refusal;
    auto clock = make_virtual_clock(0);
    {
      Realtime rt(c.allowed, std::make_unique<FakeKernel>(log));
      const RealtimeGrant& g = rt.enter(*clock);
      rt.enter(*clock);  // once asked, never again
      EXPECT_EQ(g.priority, c.allowed ? c.priority : 0);
      rt.leave();
      rt.leave();
      EXPECT_EQ(realtime_line(rt.grant()), c.line);
      EXPECT_EQ(realtime_refused(rt.grant()), c.allowed && (c.priority == 0 || !c.refusal.empty()));
    }  // and not again at the end
    EXPECT_EQ(log->calls, c.calls);
  }
}

// Given the environment, the help is allowed on the real clock unless
// VEXUL_RT=0, never on the virtual clock (which waits for nothing), and a
// value other than 0 or 1 is refused with it named.
TEST(Realtime, VexulRtZeroAndTheVirtualClockTurnTheHelpOff) {
  struct Case {
    const char* clock;  // VEXUL_CLOCK, nullptr: unset
    const char* rt;     // VEXUL_RT, nullptr: unset
    bool ok, allowed;
  };
  const Case cases[] = {
      {nullptr, nullptr, true, true}, {"real", "1", true, true},     {"real", "0", true, false},
      {nullptr, "0", true, false},    {"virtual", nullptr, true, false}, {"virtual", "1", true, false},
      {"real", "yes", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "VEXUL_CLOCK=" << (c.clock ? c.clock : "(unset)")
                                    << " VEXUL_RT=" << (c.rt ? c.rt : "(unset)"));
    EnvSetting clock_setting("VEXUL_CLOCK", c.clock);
    EnvSetting rt_setting("VEXUL_RT", c.rt);
    const ClockChoice choice = clock_from_env();
    EXPECT_EQ(choice.chosen.ok(), c.ok) << choice.chosen.report();
    EXPECT_EQ(choice.realtime_allowed, c.allowed);
  }
}

// Given a job of two holes on a port taken as a real machine's, the CPU
// latency request is held before the first step and given back after the
// last one of the end sequence, with every axis home; the line after the job
// says what was held.
TEST(Realtime, TheCpuLatencyRequestIsHeldForTheWholeJob) {
  JobInProcess job("X+00100Y+00100\nX+00300Y+00200\n", {'N'});
  job.parts.real_machine = true;
  auto log = std::make_shared<KernelLog>();
  log->state = [&] {
    return std::to_string(*job.writes) + " writes, " + std::to_string(job.machine->plunges().size()) + " plunges";
  };
  job.parts.realtime = std::make_unique<Realtime>(true, std::make_unique<FakeKernel>(log));
  std::string err;
  const int status = job.run(err, [&](Pc&) {
    // The release is the last call; the machine has stood still since.
    ASSERT_EQ(log->calls.size(), 4u);
    EXPECT_EQ(log->calls.back(), "release " + std::to_string(*job.writes) + " writes, 2 plunges");
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(log->calls[2], "hold 0 0 writes, 0 plunges");
  EXPECT_EQ(job.machine->x(), 0);
  EXPECT_EQ(job.machine->y(), 0);
  EXPECT_TRUE(job.machine->faults().empty());
  EXPECT_EQ(err.rfind("vexul: real-time priority 50, memory locked, CPU latency held at 0 us\n", 0), 0u) << err;
}

}  // namespace
}  // namespace vexul::test
