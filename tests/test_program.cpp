// The program's ways out before any hole is bored, run as the operator runs it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <thread>

#include "platform/report.h"
#include "run_support.h"

namespace vexul::test {
namespace {

constexpr const char* kConfig = "1 20 20 0.02 0.02 80 4 30 4 6 10 4 4\n";

TEST(Program, WithoutArgumentPrintsTheUsageTextOnlyAndEndsWithStatus1) {
  ScratchDir dir;
  // A real clock and a port that does not exist: had anything run after the
  // argument test, the port would have been refused or the calibration waited.
  RunResult r = run_vexul(dir, {{}, "", {{"VEXUL_CLOCK", "real"}, {"VEXUL_PORT", "/dev/parport9"}}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\nvexul - controller of the PCB boring machine\nError command:\nvexul filename");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(dir.exists("machine.json"));
}

TEST(Program, SettingsThatCannotBeHadEndTheRunBeforeTheCalibration) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string err_has;
    std::vector<std::string> args = {"board.drl"};
  };
  const std::vector<Case> cases = {
      {{{"VEXUL_PORT", "/dev/parport9"}}, "/dev/parport9: cannot open the parallel port: No such file"},
      {{{"VEXUL_PORT", "lpt1"}}, "VEXUL_PORT=lpt1"},
      {{{"VEXUL_CLOCK", "fast"}}, "VEXUL_CLOCK=fast"},
      {{{"VEXUL_RT", "yes"}}, "VEXUL_RT=yes: must be 0 or 1"},
      {{{"VEXUL_LANG", "de"}}, "VEXUL_LANG=de: the screen speaks \"ru\" (Russian, the default) or \"en\""},
      {{{"VEXUL_LANG", "en"}}, "--lang EN: the screen speaks", {"--lang", "EN", "board.drl"}},
      {{}, "--lang needs a language", {"--lang"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err_has);
    ScratchDir dir;
    dir.write("vexul.cfg", kConfig);
    std::map<std::string, std::string> env = c.env;
    if (!env.count("VEXUL_CLOCK")) env["VEXUL_CLOCK"] = "real";  // a calibration would take 10 s
    RunResult r = run_vexul(dir, {c.args, "", env, 5});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");  // no "Wait...": nothing started
  }
}

// Given a mistake that can be seen in the files, the run should name it and
// its fix on the real clock within seconds, before the 10 s calibration, with
// nothing moved and no "Wait...".
TEST(Program, RefusalsOfTheFilesComeBeforeTheCalibrationAndMoveNothing) {
  struct Case {
    std::string name;
    std::function<void(ScratchDir&)> make;
    std::function<std::string(const ScratchDir&)> err;  // the whole of standard error
    std::string err_has;                                // or a part of it
  };
  const auto holes = [](ScratchDir& d) { d.write("board.drl", "X+00100Y+00200\n"); };
  const std::vector<Case> cases = {
      {"no vexul.cfg", holes,
       [](const ScratchDir& d) {
         return "File CFG: No such file or directory\nvexul: no vexul.cfg in " + d.path() +
                ": copy the example there (examples/vexul.cfg of the source, or "
                "/usr/share/doc/vexul/examples/vexul.cfg from the package) and set it to this machine; see "
                "vexul.cfg(5)\n";
       }},
      {"vexul.cfg a directory",
       [&](ScratchDir& d) {
         holes(d);
         std::filesystem::create_directory(d.file("vexul.cfg"));
       },
       [](const ScratchDir&) { return std::string("File CFG: Is a directory\n"); }},
      {"a CAD drill file",
       [](ScratchDir& d) {
         d.write("vexul.cfg", kConfig);
         d.write("board.drl", "M48\nMETRIC\nT1C0.8\n%\nT1\nX10.5Y20.0\nM30\n");
       },
       nullptr, "vexul-plan"},
      {"a coordinate line too long",
       [](ScratchDir& d) {
         d.write("vexul.cfg", kConfig);
         d.write("board.drl", "X+00100Y+00200\nX+0101234567890123Y+1\n");
       },
       nullptr, "board.drl: line 2"},
      {"a hole beyond the travel",
       [](ScratchDir& d) {
         d.write("vexul.cfg", kConfig);
         d.write("vexul.travel", "1000 1000\n");
         d.write("board.drl", "X+00100Y+00200\nX+02000Y+00200\n");
       },
       nullptr, "board.drl: line 2: X 2000 lies beyond the table's X travel of 1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    c.make(dir);
    RunResult r = run_vexul(dir, {{"board.drl"}, "", {{"VEXUL_CLOCK", "real"}, {"VEXUL_RT", "0"}}, 5});
    EXPECT_EQ(r.status, 1);
    if (c.err) {
      EXPECT_EQ(r.err, c.err(dir));
    } else {
      EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    }
    EXPECT_EQ(r.out, "");
    nlohmann::json m = machine_state(dir);
    EXPECT_EQ(m["state"]["x"], 0);
    EXPECT_EQ(m["state"]["y"], 0);
    EXPECT_EQ(m["params"]["control_start"], 0x0C);
    EXPECT_FALSE(dir.exists("vexul.tmp"));
  }
}

// Settings that would divide by zero, bore every hole at 0, count steps that
// cannot be counted or take steps with no time between them.
TEST(Program, SettingsThatCannotWorkAreRefusedBeforeAnyPortAccess) {
  struct Case {
    std::string config, setting;
  };
  const std::vector<Case> cases = {
      {"1 20 20 0.02 0.02 80 4 30 4 6 0 4 4", "A"},
      {"1 20 20 0.02 0.02 80 4 30 4 6 10 0 4", "AD1"},
      {"1 20 20 0.02 0.02 80 4 30 4 6 10 4 0", "AD2"},
      {"1 0 20 0.02 0.02 80 4 30 4 6 10 4 4", "cof_pox"},
      {"1 20 0 0.02 0.02 80 4 30 4 6 10 4 4", "cof_poy"},
      {"1 -20 20 0.02 0.02 80 4 30 4 6 10 4 4", "cof_pox"},
      {"1 20 1e-9 0.02 0.02 80 4 30 4 6 10 4 4", "cof_poy"},
      {"1 20 20 0.02 0.02 1e99 4 30 4 6 10 4 4", "h_hod"},
      {"1 20 20 0.02 0.02 80 0 30 4 6 10 4 4", "speedd"},
      {"1 20 20 0.02 0.02 80 4 30 -1 6 10 4 4", "speedd2"},
      {"1 20 20 0.02 0.02 80 4 30 4 1 10 4 4", "speedd3"},
      {"1 20 20 0.02 0.02 80 4 30 4 6 10 -1 4", "AD1"},
      {"1 20 20 0.02 0.02 80 4 30 4 6 2 4 4", "A"},
      {"1 20 20 0.02 0.02 80 4 30 4 6 5 4 10", "A"},
      {"1 131069 20 0.02 0.02 80 4 30 4 6 10 4 4", "cof_pox"},
      {"1 20 20 0.02 0.02 -80 4 30 4 6 10 4 4", "h_hod"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    ScratchDir dir;
    dir.write("vexul.cfg", c.config);
    RunResult r = run_vexul(dir, {{"board.drl"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("vexul.cfg"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" " + c.setting + " "), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(machine_state(dir)["params"]["control_start"], 0x0C);
  }
}

TEST(Program, MissingHoleFileEndsWithStatus1AfterTheStartUpHoming) {
  ScratchDir dir;
  dir.write("vexul.cfg", kConfig);
  RunResult r = run_vexul(dir, {{"missing.drl"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "File:: No such file or directory\n");
  EXPECT_EQ(r.out.rfind("Wait...", 0), 0u) << r.out;
  nlohmann::json m = machine_state(dir);
  EXPECT_EQ(m["state"]["x"], 0);
  EXPECT_EQ(m["state"]["y"], 0);
  EXPECT_EQ(m["state"]["tool"], 0);
  // The control lines stay as the start-up set them: bits 2 and 3.
  EXPECT_EQ(m["params"]["control_start"], 0x0C);
  EXPECT_EQ(m["faults"].size(), 0u) << m["faults"].dump();
  EXPECT_FALSE(dir.exists("vexul.tmp"));
}

TEST(Program, VisibleShowsControlBytesAndKeepsPrintableText) {
  const struct {
    std::string text, shown;
  } cases[] = {
      {"board.drl", "board.drl"},
      {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
      {"a\tb\r\nc\x7f", "a\\x09b\\x0d\\x0ac\\x7f"},
      {"Всего дырок", "Всего дырок"},
      {"\xc2\x9b" "2J", "\\xc2\\x9b2J"},  // CSI as a UTF-8 C1 control
      {"\x9b" "2J \xff \xd0", "\\x9b2J \\xff \\xd0"},  // bytes that are no UTF-8
      {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},  // an over-long slash
  };
  for (const auto& c : cases) EXPECT_EQ(visible(c.text), c.shown);
}

bool has_control(const std::string& text) {
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\n') || c == 0x7f || c == 0x9b) return true;
  return false;
}

// Given outside text with an escape sequence in it, the message names it and
// the bytes written hold no control byte but the line feeds.
TEST(Program, OutsideTextInAMessageCannotControlTheTerminal) {
  const std::string esc_name = "b\x1b]0;t\x07.drl";
  struct Case {
    const char* what;
    std::string arg, hole_file_content, machine_json;
    std::map<std::string, std::string> env;
    std::string err_has;
  };
  const std::vector<Case> cases = {
      {"a hole file beyond the limits", esc_name, "X+40000\n", "", {}, "b\\x1b]0;t\\x07.drl: line 1"},
      {"a machine file key", "board.drl", "", "{\"params\": {\"\\u001b[2J\": 1}}", {},
       "params.\\x1b[2J: is not a key"},
      {"a clock setting", "board.drl", "", "", {{"VEXUL_CLOCK", "\x1b]0;t\x07"}}, "VEXUL_CLOCK=\\x1b]0;t\\x07"},
      {"a port device", "board.drl", "", "", {{"VEXUL_PORT", "/dev/\x1b[2J\x9b"}}, "/dev/\\x1b[2J\\x9b: cannot open"},
      {"a machine file path", "board.drl", "", "", {{"VEXUL_MACHINE", "m\x1b" "c/x.json"}}, "m\\x1bc/x.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.write("vexul.cfg", kConfig);
    if (!c.hole_file_content.empty()) dir.write(c.arg, c.hole_file_content);
    if (!c.machine_json.empty()) dir.write("machine.json", c.machine_json);
    RunResult r = run_vexul(dir, {{c.arg}, "N", c.env});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    EXPECT_FALSE(has_control(r.err)) << r.err;
    EXPECT_FALSE(has_control(r.out)) << r.out;
  }
}

// Given a FIFO, a directory or a device in place of one of the program's
// files, the run ends at once with what stands there named; nothing waits.
TEST(Program, FilesThatAreNotRegularFilesAreRefusedWithoutWaiting) {
  struct Case {
    const char* fifo;  // made a FIFO in the scratch directory
    std::string arg, err;
  };
  const std::vector<Case> cases = {
      {"board.drl", "board.drl", "board.drl: is a FIFO, not a regular file\n"},
      {nullptr, "/dev/zero", "/dev/zero: is a character device, not a regular file\n"},
      {"vexul.tmp", "board.drl", "File:: vexul.tmp: is a FIFO, not a regular file\n"},
      {"vexul.pos", "board.drl", "Invalid file name TMP: vexul.pos: is a FIFO, not a regular file\n"},
      {"machine.json", "board.drl", "vexul: machine file "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    ScratchDir dir;
    dir.write("vexul.cfg", kConfig);
    if (c.arg == "board.drl" && std::string(c.fifo) != "board.drl") dir.write("board.drl", "X+00100Y+00100\n");
    if (c.fifo != nullptr) {
      ASSERT_EQ(mkfifo(dir.file(c.fifo).c_str(), 0644), 0);
    }
    RunResult r = run_vexul(dir, {{c.arg}, "NN", {}, 20});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    if (c.fifo != nullptr && std::string(c.fifo) == "machine.json") {
      EXPECT_NE(r.err.find("machine.json: (whole file): is a FIFO, not a regular file"), std::string::npos)
          << r.err;
    }
  }
}

// A hole file from a pipe that does not end: SIGTERM during the read ends the
// run at once with 128 + 15, as it does everywhere else.
TEST(Program, SigtermDuringTheReadOfAPipeEndsTheRun) {
  ScratchDir dir;
  dir.write("vexul.cfg", kConfig);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(fds[0], 3);
    const int null_in = open("/dev/null", O_RDONLY);
    const int err = open(dir.file(".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int out = open(dir.file(".stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(null_in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    char* const argv[] = {const_cast<char*>(VEXUL_BINARY), const_cast<char*>("/dev/fd/3"), nullptr};
    char* const envp[] = {const_cast<char*>("VEXUL_CLOCK=virtual"), nullptr};
    execve(VEXUL_BINARY, argv, envp);
    _exit(127);
  }
  close(fds[0]);
  const std::string lines(4096, '%');
  ASSERT_EQ(write(fds[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  // Once the program has taken what was sent, it is in the read, waiting.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int unread = 1;
  while (unread > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(ioctl(fds[1], FIONREAD, &unread), 0);
  }
  ASSERT_EQ(unread, 0) << "the program never read the pipe";
  kill(pid, SIGTERM);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (waitpid(pid, &status, WNOHANG) == 0 && !WIFEXITED(status)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  close(fds[1]);
  ASSERT_TRUE(WIFEXITED(status)) << "killed: it did not end on SIGTERM";
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM) << dir.read(".stderr");
}

}  // namespace
}  // namespace vexul::test
