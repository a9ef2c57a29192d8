// The phase sequence run in this process on the simulated machine: what the
// control lines go through from the start-up to the end sequence.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "fakes.h"
#include "job/sequence.h"
#include "run_support.h"
#include "sim/machine.h"

namespace vexul::test {
namespace {

// The machine, with every value written to the control register logged.
class ControlLog : public PortBackend {
 public:
  ControlLog(Clock& clock, const sim::Params& p, std::shared_ptr<std::vector<int>> log)
      : machine_(clock, p), log_(std::move(log)) {}
  void write_data(uint8_t v) override { machine_.write_data(v); }
  uint8_t read_status() override { return machine_.read_status(); }
  uint8_t read_control() override { return machine_.read_control(); }
  void write_control(uint8_t v) override {
    log_->push_back(v);
    machine_.write_control(v);
  }

 private:
  sim::Machine machine_;
  std::shared_ptr<std::vector<int>> log_;
};

struct ControlCase {
  const char* what;
  uint8_t start;
  bool job_file_fails;
  std::vector<int> expect;
};

TEST(Sequence, ControlLinesFromStartUpToTheEndSequence) {
  const std::vector<ControlCase> cases = {
      {"whole job", 0x0C, false, {0x08, 0x0C, 0x0C, 0x0E, 0x0C, 0x04, 0x00, 0x04}},
      // Every other bit is kept as it was read.
      {"other bits set", 0xF3, false, {0xF3, 0xF7, 0xFF, 0xFF, 0xFD, 0xF5, 0xF1, 0xF5}},
      // The end sequence before the boring run still clears bit 1.
      {"job file fails", 0x0E, true, {0x0A, 0x0E, 0x0E, 0x0C, 0x04, 0x00, 0x04}},
  };
  const std::string here = std::filesystem::current_path();
  for (const ControlCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.write("vexul.cfg", "1 20 20 0.004 0.004 80 4 30 4 6 10 4 4\n");
    dir.write("board.drl", "X+00100Y+00100\n");
    if (c.job_file_fails) std::filesystem::create_directory(dir.file("vexul.tmp"));
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    auto log = std::make_shared<std::vector<int>>();
    sim::Params p;
    p.control_start = c.start;
    PcParts parts;
    parts.clock = make_virtual_clock(1700000000);
    parts.port = std::make_unique<ControlLog>(*parts.clock, p, log);
    auto terminal = std::make_unique<ScriptedTerminal>();
    terminal->keys = {'N'};
    parts.terminal = std::move(terminal);
    Pc pc(std::move(parts));
    const int status = run_job(pc, "board.drl");
    ASSERT_EQ(chdir(here.c_str()), 0);
    EXPECT_EQ(status, c.job_file_fails ? 1 : 0);
    EXPECT_EQ(*log, c.expect);
  }
}

// The machine behind a port that the run lets go; the test keeps it.
class SharedMachine : public PortBackend {
 public:
  explicit SharedMachine(std::shared_ptr<sim::Machine> m) : m_(std::move(m)) {}
  void write_data(uint8_t v) override { m_->write_data(v); }
  uint8_t read_status() override { return m_->read_status(); }
  uint8_t read_control() override { return m_->read_control(); }
  void write_control(uint8_t v) override { m_->write_control(v); }

 private:
  std::shared_ptr<sim::Machine> m_;
};

// Given a disk that fills up after the first hole's number, the job is
// bored to its end, and the end names the failure with status 1.
TEST(Sequence, AResumeFileThatFillsTheDiskIsNamedAtTheEndWithStatus1) {
  const std::string here = std::filesystem::current_path();
  ScratchDir dir;
  dir.write("vexul.cfg", "1 20 20 0.004 0.004 80 4 30 4 6 10 4 4\n");
  dir.write("board.drl", "X+00100Y+00100\nX+00200Y+00100\nX+00300Y+00100\n");
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  PcParts parts;
  parts.clock = make_virtual_clock(1700000000);
  auto machine = std::make_shared<sim::Machine>(*parts.clock);
  parts.port = std::make_unique<SharedMachine>(machine);
  auto terminal = std::make_unique<ScriptedTerminal>();
  terminal->keys = {'N'};
  parts.terminal = std::move(terminal);
  // Room for the run log's first line and the first hole's number.
  parts.disk = std::make_unique<FillingDisk>(2);
  Pc pc(std::move(parts));
  testing::internal::CaptureStderr();
  const int status = run_job(pc, "board.drl");
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(chdir(here.c_str()), 0);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "vexul: vexul.pos could not be written at hole 2: No space left on device; "
                 "the number in it may be out of date\n"
                 "vexul: vexul.log could not be written: No space left on device; the log misses part of the run\n");
  EXPECT_EQ(machine->plunges().size(), 3u);
  EXPECT_EQ(dir.read("vexul.pos"), "1");
}

}  // namespace
}  // namespace vexul::test
