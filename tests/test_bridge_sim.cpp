// vexul-bridge-sim as a program: the pseudo-terminal's path first on its
// standard output, the board answering on it, and SIGTERM ending it with
// the machine file saved.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge_protocol.h"
#include "bridge_rig.h"
#include "run_support.h"

namespace vexul::bridge_test {
namespace {

using vexul::test::ScratchDir;

const std::string kBridgeSim = std::string(VEXUL_BUILD_DIR) + "/vexul-bridge-sim";

// Reads what fd has within timeout_ms of the system's own waiting; returns
// as soon as want bytes are there.
std::string read_some(int fd, size_t want, int timeout_ms) {
  std::string got;
  while (got.size() < want) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) break;
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

// The types of the whole frames in bytes, as the PC's reader takes them.
std::vector<uint8_t> frame_types(const std::string& bytes) {
  std::vector<uint8_t> types;
  for (size_t at = 0; at + BRIDGE_FRAME_OVERHEAD <= bytes.size();) {
    const size_t len = static_cast<uint8_t>(bytes[at + 1]);
    if (bytes[at] != static_cast<char>(BRIDGE_SOF) || at + len + BRIDGE_FRAME_OVERHEAD > bytes.size()) break;
    types.push_back(static_cast<uint8_t>(bytes[at + 3]));
    at += len + BRIDGE_FRAME_OVERHEAD;
  }
  return types;
}

// The program, killed at the end of a test that failed before its SIGTERM.
struct Child {
  pid_t pid = -1;
  ~Child() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

TEST(BridgeSim, ServesTheBoardOnAPseudoTerminalUntilSigterm) {
  ScratchDir dir;
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const std::string machine = dir.file("machine.json");
  Child child;
  const pid_t pid = child.pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::setenv("VEXUL_MACHINE", machine.c_str(), 1);
    ::execl(kBridgeSim.c_str(), kBridgeSim.c_str(), firmware_path().c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  const std::string first = read_some(out[0], 1, 10000);
  const size_t eol = first.find('\n');
  ASSERT_NE(eol, std::string::npos) << first;
  const std::string path = first.substr(0, eol);
  EXPECT_EQ(path.rfind("/dev/pts/", 0), 0u) << "nothing before the path: " << first;

  const int line = ::open(path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(line, 0);
  ASSERT_TRUE(::isatty(line));
  const std::vector<uint8_t> hello = BridgeRig::frame(0, BRIDGE_HELLO);
  ASSERT_EQ(::write(line, hello.data(), hello.size()), static_cast<ssize_t>(hello.size()));
  // The BOOT of the board's start waits on the line, then the answer.
  const std::string reply = read_some(line, 2 * BRIDGE_FRAME_OVERHEAD + BRIDGE_BOOT_SIZE + BRIDGE_HELLO_REPLY_SIZE, 10000);
  EXPECT_EQ(frame_types(reply), (std::vector<uint8_t>{BRIDGE_BOOT, BRIDGE_HELLO_REPLY}));
  ::close(line);

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  child.pid = -1;
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_some(out[0], 1, 1000), "") << "the path is the only line";
  ::close(out[0]);
  EXPECT_TRUE(dir.exists("machine.json"));
}

TEST(BridgeSim, AMissingImageIsNamedAndNothingIsServed) {
  const vexul::test::RunResult r = [] {
    vexul::test::RunResult res;
    const std::string cmd = "'" + kBridgeSim + "' /nonexistent/fw.elf 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, p)) res.out.append(buffer, n);
    res.status = WEXITSTATUS(::pclose(p));
    return res;
  }();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("/nonexistent/fw.elf"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("/dev/pts/"), std::string::npos);
}

}  // namespace
}  // namespace vexul::bridge_test
