// The bridge through a real pseudo-terminal: vexul-bridge-sim serves the
// board's firmware on it, paced to the real clock, and vexul bores a job
// with VEXUL_PORT naming it, where the direct backend bores it.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "bridge_rig.h"
#include "run_support.h"

namespace vexul::test {
namespace {

const std::string kBridgeSim = std::string(VEXUL_BUILD_DIR) + "/vexul-bridge-sim";
// AD1 and AD2 2: the table's ramps stop at 0.5 ms, the simulated machine's
// start-stop rate, so a step that comes late on a busy PC (or from a
// simulated chip that catches up with the wall clock) stalls no motor.
constexpr const char* kConfig = "1 20 20 0.004 0.004 80 4 30 4 6 10 2 2\n";
constexpr const char* kHole = "X+01012Y+00507\n";

// vexul-bridge-sim, ended with SIGTERM (or killed, when a test failed first).
struct BoardProgram {
  pid_t pid = -1;
  std::string pty;
  explicit BoardProgram(const ScratchDir& dir) {
    int out[2];
    if (::pipe(out) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::setenv("VEXUL_MACHINE", dir.file("machine.json").c_str(), 1);
      const std::string elf = vexul::bridge_test::firmware_path();
      ::execl(kBridgeSim.c_str(), kBridgeSim.c_str(), elf.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (::poll(&p, 1, 10000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') pty += c;
    ::close(out[0]);
  }
  int end() {
    int status = -1;
    if (pid > 0 && ::kill(pid, SIGTERM) == 0 && ::waitpid(pid, &status, 0) == pid) pid = -1;
    return status;
  }
  ~BoardProgram() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

// Given the board served on a pseudo-terminal, vexul with VEXUL_PORT naming
// it bores the hole where the direct backend does and ends with the board's
// figures; the board's program then ends on SIGTERM with the machine saved.
TEST(BridgePty, VexulBoresThroughTheBoardOnAPseudoTerminal) {
  ScratchDir direct;
  direct.write("vexul.cfg", kConfig);
  direct.write("board.drl", kHole);
  const RunResult want = run_vexul(direct, {{"board.drl"}, "N"});
  ASSERT_EQ(want.status, 0) << want.err;

  ScratchDir dir;
  dir.write("vexul.cfg", kConfig);
  dir.write("board.drl", kHole);
  BoardProgram board(dir);
  ASSERT_EQ(board.pty.rfind("/dev/pts/", 0), 0u) << board.pty;
  const RunResult got = run_vexul(dir, {{"board.drl"}, "N", {{"VEXUL_PORT", board.pty}}});
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_NE(got.err.find("vexul: " + board.pty + ": the board replayed "), std::string::npos) << got.err;
  const int ended = board.end();
  EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0);
  const nlohmann::json machine = machine_state(dir);
  EXPECT_EQ(plunges(machine), plunges(machine_state(direct)));
  EXPECT_TRUE(machine["faults"].empty()) << machine["faults"].dump();
}

}  // namespace
}  // namespace vexul::test
