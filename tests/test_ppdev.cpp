// The ppdev backend through its system-call seam: the exact calls it makes
// from the start to the release, a whole job on the simulated machine behind
// them, and a failure injected at each kind of call.
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fake_ppdev.h"
#include "fakes.h"
#include "job/sequence.h"
#include "platform/ppdev_port.h"
#include "run_support.h"
#include "sim/machine.h"

namespace vexul::test {
namespace {

using PpdevTest = PlatformTest;

// Given a port that starts, is used once each way and is let go, the calls
// should be exactly: the open read-write and closed on exec, exclusive access
// before the claim, one ioctl per access, the release and the close, all on
// the descriptor the open gave.
TEST_F(PpdevTest, CallsFromTheStartToTheReleaseInTheirOrder) {
  std::vector<Call> log;
  auto p = fake_backend(*port, log);
  ASSERT_TRUE(p->start().ok());
  p->write_data(0x35);
  port->status = 0x57;
  EXPECT_EQ(p->read_status(), 0x57);
  p->write_control(0x0E);
  EXPECT_EQ(p->read_control(), 0x0E);
  p.reset();
  EXPECT_EQ(names(log), (std::vector<std::string>{"open /dev/parport0", "PPEXCL", "PPCLAIM", "PPWDATA", "PPRSTATUS",
                                                  "PPWCONTROL", "PPRCONTROL", "PPRELEASE", "close"}));
  EXPECT_EQ(log[0].flags, O_RDWR | O_CLOEXEC);
  for (size_t i = 1; i < log.size(); ++i) EXPECT_EQ(log[i].fd, kFd) << log[i].name;
  EXPECT_EQ(port->data(), std::vector<uint8_t>{0x35});
  EXPECT_EQ(port->control_writes(), std::vector<uint8_t>{0x0E});
}

// Given a release or a close that fails at the end, the backend should still
// close the device, and the end of the run go on: there is nothing left to
// do with a port that is being let go.
TEST_F(PpdevTest, ReleaseOrCloseThatFailsStillEndsTheRun) {
  for (const char* fails : {"PPRELEASE", "close"}) {
    SCOPED_TRACE(fails);
    std::vector<Call> log;
    auto p = fake_backend(*port, log, fails, 1, EIO);
    ASSERT_TRUE(p->start().ok());
    p->write_data(1);
    EXPECT_NO_THROW(p.reset());
    EXPECT_EQ(names(log), (std::vector<std::string>{"open /dev/parport0", "PPEXCL", "PPCLAIM", "PPWDATA",
                                                    "PPRELEASE", "close"}));
  }
}

struct StartCase {
  const char* fails;
  int errnum;
  std::string report;
  std::vector<std::string> calls;  // every call, the backend's end included
};

// Given a start that fails at one of its steps, the report should name the
// device, the step and the system's reason, and the device be closed again
// without a release of a port never claimed.
TEST_F(PpdevTest, StartThatFailsNamesItsStepAndClosesTheDevice) {
  const std::vector<StartCase> cases = {
      {"open /dev/parport0", ENOENT,
       "vexul: /dev/parport0: cannot open the parallel port: No such file or directory", {"open /dev/parport0"}},
      {"PPEXCL", EBUSY,
       "vexul: /dev/parport0: cannot get exclusive access to the parallel port: Device or resource busy",
       {"open /dev/parport0", "PPEXCL", "close"}},
      {"PPCLAIM", ENXIO, "vexul: /dev/parport0: cannot claim the parallel port: No such device or address",
       {"open /dev/parport0", "PPEXCL", "PPCLAIM", "close"}},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.fails);
    std::vector<Call> log;
    auto p = fake_backend(*port, log, c.fails, 1, c.errnum);
    const Outcome started = p->start();
    p.reset();
    EXPECT_FALSE(started.ok());
    EXPECT_EQ(started.report(), c.report);
    EXPECT_EQ(started.errnum(), c.errnum);
    EXPECT_EQ(names(log), c.calls);
  }
  EXPECT_TRUE(port->ops.empty());
}

struct AccessCase {
  const char* fails;
  std::string report;
};

// Given a register access that fails after the start, it should throw a
// report naming the device, the access and the reason; from then on every
// access throws the same without a call, and the end still releases the port
// and closes the device.
TEST_F(PpdevTest, AccessThatFailsEndsEveryLaterAccess) {
  const std::vector<AccessCase> cases = {
      {"PPWDATA", "vexul: /dev/parport0: cannot write the data register of the parallel port: No such device"},
      {"PPRSTATUS", "vexul: /dev/parport0: cannot read the status register of the parallel port: No such device"},
      {"PPRCONTROL", "vexul: /dev/parport0: cannot read the control register of the parallel port: No such device"},
      {"PPWCONTROL",
       "vexul: /dev/parport0: cannot write the control register of the parallel port: No such device"},
  };
  for (const AccessCase& c : cases) {
    SCOPED_TRACE(c.fails);
    std::vector<Call> log;
    port->ops.clear();
    auto p = fake_backend(*port, log, c.fails, 2, ENODEV);  // the second of its kind fails
    ASSERT_TRUE(p->start().ok());
    std::string report;
    try {
      for (int round = 0; round < 2; ++round) {
        p->write_data(0x12);
        p->read_status();
        p->read_control();
        p->write_control(0x0C);
      }
    } catch (const PortFailed& f) {
      report = f.report;
    }
    EXPECT_EQ(report, c.report);
    const size_t calls_at_failure = log.size();
    EXPECT_EQ(log.back().name, c.fails);
    const auto later = [&](auto access) {
      try {
        access();
      } catch (const PortFailed& f) {
        return f.report;
      }
      return std::string("no failure");
    };
    EXPECT_EQ(later([&] { p->write_data(1); }), c.report);
    EXPECT_EQ(later([&] { p->read_status(); }), c.report);
    EXPECT_EQ(later([&] { p->read_control(); }), c.report);
    EXPECT_EQ(later([&] { p->write_control(1); }), c.report);
    EXPECT_EQ(log.size(), calls_at_failure) << "no call after the failure";
    const size_t writes_before = port->data_writes() + port->control_writes().size();
    p.reset();
    EXPECT_EQ(port->data_writes() + port->control_writes().size(), writes_before);
    EXPECT_EQ(names({log.end() - 2, log.end()}), (std::vector<std::string>{"PPRELEASE", "close"}));
  }
}

// cof 20/20, descents of 80 full and 30 half steps; three holes.
constexpr const char* kConfig = "1 20 20 0.004 0.004 80 4 30 4 6 10 4 4\n";
constexpr const char* kHoles = "X+01012Y+00507\nX+01030Y+00520\nX+01041Y+00497\n";

// An access of a run on the machine itself: the name of its ioctl, and how
// many times the tool had gone down before it.
struct Access {
  std::string name;
  size_t plunges_before;
};

// The register accesses of a run on the machine itself, into a list that
// outlives the port.
class AccessTap : public PortBackend {
 public:
  AccessTap(sim::Machine& machine, std::vector<Access>& accesses) : machine_(machine), accesses_(accesses) {}
  void write_data(uint8_t v) override {
    note("PPWDATA");
    machine_.write_data(v);
  }
  uint8_t read_status() override {
    note("PPRSTATUS");
    return machine_.read_status();
  }
  uint8_t read_control() override {
    note("PPRCONTROL");
    return machine_.read_control();
  }
  void write_control(uint8_t v) override {
    note("PPWCONTROL");
    machine_.write_control(v);
  }

 private:
  void note(const char* name) { accesses_.push_back({name, machine_.plunges().size()}); }
  sim::Machine& machine_;
  std::vector<Access>& accesses_;
};

std::unique_ptr<PortBackend> tapped(sim::Machine& m, std::vector<Access>& accesses) {
  return std::make_unique<AccessTap>(m, accesses);
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n') + 1); }

struct JobRun {
  int status = -1;
  std::string err;
  std::vector<sim::Plunge> plunges;
  std::string resume;  // vexul.pos after the run
  std::string prompt;  // the prompt window's rows, trailing blanks dropped, joined by a blank
};

// A whole job in this process in a fresh folder, on the virtual clock, with
// the port that make_port builds over the simulated machine.
template <class MakePort>
JobRun run_job_on(MakePort make_port, sim::SensorFault sensor = sim::SensorFault::none) {
  ScratchDir dir;
  dir.write("vexul.cfg", kConfig);
  dir.write("board.drl", kHoles);
  const std::string here = std::filesystem::current_path();
  EXPECT_EQ(chdir(dir.path().c_str()), 0);
  sim::Params p;
  p.start_pattern_x = p.start_pattern_y = p.start_pattern_tool = 10;
  p.sensor_fault = sensor;
  PcParts parts;
  parts.clock = make_virtual_clock(1700000000);
  sim::Machine machine(*parts.clock, p);
  parts.port = make_port(machine);
  auto terminal = std::make_unique<ScriptedTerminal>();
  terminal->keys = {'N'};
  parts.terminal = std::move(terminal);
  parts.real_machine = true;
  Pc pc(std::move(parts));
  request_stop(0);
  JobRun r;
  testing::internal::CaptureStderr();
  r.status = run_job(pc, "board.drl");
  r.err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(chdir(here.c_str()), 0);
  r.plunges = machine.plunges();
  r.resume = dir.exists("vexul.pos") ? dir.read("vexul.pos") : "";
  r.prompt = prompt_text(pc.screen());
  return r;
}

bool same_places(const std::vector<sim::Plunge>& a, const std::vector<sim::Plunge>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].x != b[i].x || a[i].y != b[i].y) return false;
  return true;
}

// Given a whole job through the backend, the tool should go down where it
// goes on the machine itself, and the calls be the start, exactly the
// register accesses of that job in their order, the release and the close.
TEST(PpdevJob, WholeJobMakesTheStartTheJobsAccessesAndTheRelease) {
  std::vector<Access> direct;
  const JobRun want = run_job_on([&](sim::Machine& m) { return tapped(m, direct); });
  ASSERT_EQ(want.status, 0) << want.err;
  ASSERT_EQ(want.plunges.size(), 3u);

  std::vector<Call> log;
  const JobRun got = run_job_on([&](sim::Machine& m) {
    auto p = fake_backend(m, log);
    EXPECT_TRUE(p->start().ok());
    return std::unique_ptr<PortBackend>(std::move(p));
  });
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_TRUE(same_places(got.plunges, want.plunges));
  std::vector<std::string> expected = {"open /dev/parport0", "PPEXCL", "PPCLAIM"};
  for (const Access& a : direct) expected.push_back(a.name);
  expected.insert(expected.end(), {"PPRELEASE", "close"});
  EXPECT_TRUE(names(log) == expected) << log.size() << " calls, " << expected.size() << " expected";
}

struct JobFailureCase {
  const char* fails;
  const char* access;  // as the report names it
  size_t plunges;      // the access that fails is the first of its kind after this many plunges
  std::string resume;  // what the resume file holds after
};

// Given a port that fails in the middle of a job at each kind of access, the
// run should end at once with status 1 and the message naming the device,
// the access and the reason in the prompt window and on standard error; no
// call follows but the release and the close (no homing, no control line),
// the tool went down only where the whole job went down first, and the
// resume file keeps the hole it began last.
TEST(PpdevJob, PortThatFailsInTheJobEndsTheRunAtOnce) {
  std::vector<Access> direct;
  const JobRun want = run_job_on([&](sim::Machine& m) { return tapped(m, direct); });
  ASSERT_EQ(want.status, 0) << want.err;
  const std::vector<JobFailureCase> cases = {
      {"PPWDATA", "write the data register", 1, "1"},
      {"PPRSTATUS", "read the status register", 1, "1"},
      // The control register is first read and written after the start-up as
      // the boring run begins, before any hole.
      {"PPRCONTROL", "read the control register", 0, ""},
      {"PPWCONTROL", "write the control register", 0, ""},
  };
  for (const JobFailureCase& c : cases) {
    SCOPED_TRACE(c.fails);
    // The number, among the calls of its kind, of the access to fail.
    int nth = 0;
    for (const Access& a : direct) {
      if (a.name != c.fails) continue;
      ++nth;
      if (a.plunges_before == c.plunges && (c.plunges > 0 || nth > 3)) break;
    }
    std::vector<Call> log;
    const JobRun got = run_job_on([&](sim::Machine& m) {
      auto p = fake_backend(m, log, c.fails, nth, ENODEV);
      EXPECT_TRUE(p->start().ok());
      return std::unique_ptr<PortBackend>(std::move(p));
    });
    EXPECT_EQ(got.status, 1);
    const std::string message = std::string("vexul: /dev/parport0: cannot ") + c.access +
                                " of the parallel port: No such device; the machine stays where it stopped";
    EXPECT_EQ(first_line(got.err), message + "\n");
    EXPECT_EQ(got.prompt, message) << "in the prompt window, as an alarm's";
    const auto failed = std::find_if(log.begin(), log.end(), [&, seen = 0](const Call& call) mutable {
      return call.name == c.fails && ++seen == nth;
    });
    ASSERT_NE(failed, log.end());
    EXPECT_EQ(names({failed + 1, log.end()}), (std::vector<std::string>{"PPRELEASE", "close"}));
    EXPECT_EQ(got.plunges.size(), c.plunges);
    EXPECT_TRUE(same_places(got.plunges, {want.plunges.begin(), want.plunges.begin() + c.plunges}));
    EXPECT_EQ(got.resume, c.resume);
  }
}

// Given a sensor that never answers and a port that fails as the alarm's
// ending begins (its first access, the control write that ends the boring
// run), the run should end with both messages and no homing: nothing
// follows the failed call but the release and the close.
TEST(PpdevJob, PortThatFailsInAnAlarmsEndingEndsItThere) {
  std::vector<Call> log;
  // Control writes: three in the start-up, one as the boring run begins,
  // then the ending's.
  const JobRun got = run_job_on(
      [&](sim::Machine& m) {
        auto p = fake_backend(m, log, "PPWCONTROL", 5, EIO);
        EXPECT_TRUE(p->start().ok());
        return std::unique_ptr<PortBackend>(std::move(p));
      },
      sim::SensorFault::never);
  EXPECT_EQ(got.status, 1);
  const std::string messages =
      "the plunge-end sensor did not answer at hole 1\n"
      "vexul: /dev/parport0: cannot write the control register of the parallel port: Input/output error; "
      "the machine stays where it stopped\n";
  EXPECT_EQ(got.err.substr(0, messages.size()), messages) << "then the line of late steps";
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[log.size() - 3].name, "PPWCONTROL");
  EXPECT_EQ(names({log.end() - 2, log.end()}), (std::vector<std::string>{"PPRELEASE", "close"}));
  EXPECT_EQ(got.resume, "1");
}

}  // namespace
}  // namespace vexul::test
