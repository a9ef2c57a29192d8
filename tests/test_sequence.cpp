// The phase sequence run in this process on the simulated machine: what the
// control lines go through from the start-up to the end sequence.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "fakes.h"
#include "job/sequence.h"
#include "job_in_process.h"
#include "run_support.h"
#include "sim/machine.h"

namespace vexul::test {
namespace {

// The machine, with every value written to the control register logged.
class ControlLog : public SharedMachine {
 public:
  ControlLog(const JobInProcess& job, std::vector<int>& log) : SharedMachine(job.machine, job.writes), log_(log) {}
  void write_control(uint8_t v) override {
    log_.push_back(v);
    SharedMachine::write_control(v);
  }

 private:
  std::vector<int>& log_;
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
  for (const ControlCase& c : cases) {
    SCOPED_TRACE(c.what);
    sim::Params p;
    p.control_start = c.start;
    JobInProcess job("X+00100Y+00100\n", {'N'}, p);
    if (c.job_file_fails) std::filesystem::create_directory(job.dir.file("vexul.tmp"));
    std::vector<int> log;
    job.parts.port = std::make_unique<ControlLog>(job, log);
    std::string err;
    EXPECT_EQ(job.run(err), c.job_file_fails ? 1 : 0) << err;
    EXPECT_EQ(log, c.expect);
  }
}

// Given a disk that fills up after the first hole's number, the job is
// bored to its end, and the end names the failure with status 1.
TEST(Sequence, AResumeFileThatFillsTheDiskIsNamedAtTheEndWithStatus1) {
  JobInProcess job("X+00100Y+00100\nX+00200Y+00100\nX+00300Y+00100\n", {'N'});
  // Room for the lock file, the run log's first line, the job file and the
  // first hole's number.
  job.parts.disk = std::make_unique<FillingDisk>(4);
  std::string err;
  EXPECT_EQ(job.run(err), 1);
  EXPECT_EQ(err, "vexul: vexul.pos could not be written at hole 2: No space left on device; "
                 "the number in it may be out of date\n"
                 "vexul: vexul.log could not be written: No space left on device; the log misses part of the run\n"
                 "vexul: board.drl done: every hole bored, 3 holes\n");
  EXPECT_EQ(job.machine->plunges().size(), 3u);
  EXPECT_EQ(job.dir.read("vexul.pos"), "1");
}

}  // namespace
}  // namespace vexul::test
