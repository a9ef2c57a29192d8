// Files and folders that cannot hurt: writes beside a final name that no
// planted link or FIFO can turn, vexul-plan's set written whole or not at all,
// outside bytes and sizes kept in bounds, and readers that refuse a file of
// the wrong kind instead of waiting on it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <sstream>
#include <nlohmann/json.hpp>

#include "plan/options.h"
#include "plan/output.h"
#include "plan_support.h"
#include "platform/files.h"
#include "platform/report.h"
#include "run_support.h"
#include "sim/machine_file.h"

namespace vexul::test {
namespace {

namespace fs = std::filesystem;

const std::string kView = VEXUL_BUILD_DIR "/vexul-view";
const std::string kLatency = VEXUL_BUILD_DIR "/vexul-latency";
constexpr const char* kConfig = "1 20 20 0.004 0.004 80 4 30 4 6 10 4 4\n";
constexpr const char* kVictim = "the user's own file\n";
constexpr const char* kDrill = "M48\nMETRIC\nT1C1.0\n%\nT1\nX1.0Y1.0\nX2.0Y1.0\n";

RunResult run(const ScratchDir& dir, const std::string& program, std::vector<std::string> args,
              const std::string& keys = "", int timeout_s = 20) {
  RunOptions o;
  o.program = program;
  o.args = std::move(args);
  o.keys = keys;
  o.timeout_s = timeout_s;
  o.env["SOURCE_DATE_EPOCH"] = "1798000000";
  return run_vexul(dir, o);
}

// Names in the folder (and its sub-folders) that end in ".tmp" and are not
// the one planted there: what a writer left behind.
std::vector<std::string> left_behind(const ScratchDir& dir, const std::string& planted = "") {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    const std::string rel = e.path().string().substr(dir.path().size() + 1);  // links not followed
    if (rel != planted && name.find(".tmp") != std::string::npos && name != "vexul.tmp") out.push_back(rel);
  }
  return out;
}

enum class Plant { link, fifo };

void plant(const ScratchDir& dir, const std::string& name, Plant kind) {
  fs::create_directories(fs::path(dir.file(name)).parent_path());
  if (kind == Plant::link) {
    fs::create_directory(dir.file("elsewhere"));
    dir.write("elsewhere/victim", kVictim);
    fs::create_symlink(dir.file("elsewhere/victim"), dir.file(name));
  } else {
    ASSERT_EQ(::mkfifo(dir.file(name).c_str(), 0644), 0);
  }
}

// --- Writes beside a final name ---------------------------------------------

// Given a link to the user's file or a FIFO at the name each program once
// wrote its temporary file to, or at the final name itself, it should write
// its file in full, leave the user's file as it was and never wait; a
// picture is not put in place of a link at its name, which stays (status 1).
TEST(SafeWrites, APlantedLinkOrFifoIsNeitherWrittenThroughNorWaitedOn) {
  struct Case {
    std::string program;  // "plan", "view" or "vexul"
    std::string planted;
    Plant kind;
    std::string written;  // the file the run must write; empty: the run refuses it
  };
  const std::vector<Case> cases = {
      {"plan", "o/board-1.00mm.txt.tmp", Plant::link, "o/board-1.00mm.txt"},
      {"plan", "o/board-1.00mm.txt", Plant::link, "o/board-1.00mm.txt"},
      {"plan", "o/board.plan.json.tmp", Plant::fifo, "o/board.plan.json"},
      {"view", "picture.svg.tmp", Plant::link, "picture.svg"},
      {"view", "picture.svg", Plant::link, ""},
      {"view", "picture.svg.tmp", Plant::fifo, "picture.svg"},
      {"vexul", "machine.json.tmp", Plant::fifo, "machine.json"},
      {"vexul", "machine.json.tmp", Plant::link, "machine.json"},
      {"vexul", "vexul.tmp", Plant::link, "vexul.tmp"},
      {"vexul", "vexul.pos.new", Plant::link, "vexul.pos"},
      {"vexul", "vexul.pos.new", Plant::fifo, "vexul.pos"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " " + c.planted + (c.kind == Plant::link ? " link" : " FIFO"));
    ScratchDir dir;
    dir.write("vexul.cfg", kConfig);
    dir.write("board.drl", kDrill);
    dir.write("job.txt", "X+00100Y+00100\nX+00200Y+00100\n");
    plant(dir, c.planted, c.kind);
    RunResult r;
    if (c.program == "plan") r = run(dir, kPlanBinary, {"-o", "o", "board.drl"});
    if (c.program == "view") r = run(dir, kView, {"job.txt", "-o", "picture.svg"});
    if (c.program == "vexul") r = run(dir, VEXUL_BINARY, {"job.txt"}, "NN");
    EXPECT_EQ(r.status, c.written.empty() ? 1 : 0) << r.err;
    if (c.written.empty()) {
      EXPECT_TRUE(fs::is_symlink(dir.file(c.planted)));
      EXPECT_EQ(dir.read("elsewhere/victim"), kVictim);
      continue;
    }
    struct stat st;
    ASSERT_EQ(::lstat(dir.file(c.written).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the final name holds the new file itself";
    if (c.written != "vexul.pos") {
      EXPECT_GT(st.st_size, 0);
    }
    if (c.kind == Plant::link) {
      EXPECT_EQ(dir.read("elsewhere/victim"), kVictim);
    }
    EXPECT_EQ(left_behind(dir, c.planted), std::vector<std::string>{});
  }
}

// Given a link to the user's file at the run log's name, the run should bore
// its job and append nothing to the file the link leads to.
TEST(SafeWrites, ALinkAtTheRunLogIsNotAppendedThrough) {
  ScratchDir dir;
  dir.write("vexul.cfg", kConfig);
  dir.write("job.txt", "X+00100Y+00100\n");
  plant(dir, "vexul.log", Plant::link);
  RunResult r = run(dir, VEXUL_BINARY, {"job.txt"}, "NN");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(machine_state(dir)["plunges"].size(), 1u);
  EXPECT_EQ(dir.read("elsewhere/victim"), kVictim);
  EXPECT_NE(r.err.find("vexul.log"), std::string::npos) << "the log that could not be written is named: " << r.err;
}

// Given whatever stands at the final name, the helper should put a whole new
// regular file there and touch nothing a link there leads to.
TEST(SafeWrites, FileBesideReplacesWhateverStandsAtTheFinalName) {
  struct Case {
    const char* what;
    void (*make)(const ScratchDir&);
  };
  const std::vector<Case> cases = {
      {"nothing", [](const ScratchDir&) {}},
      {"a regular file", [](const ScratchDir& d) { d.write("final", "old\n"); }},
      {"a link to the user's file", [](const ScratchDir& d) { plant(d, "final", Plant::link); }},
      {"a dangling link", [](const ScratchDir& d) { fs::create_symlink(d.file("nowhere/x"), d.file("final")); }},
      {"a FIFO", [](const ScratchDir& d) { plant(d, "final", Plant::fifo); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    c.make(dir);
    Disk disk;
    const Outcome written = write_whole_file(disk, dir.file("final"), "new\n", true);
    EXPECT_TRUE(written.ok()) << written.report();
    struct stat st;
    ASSERT_EQ(::lstat(dir.file("final").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(dir.read("final"), "new\n");
    if (dir.exists("elsewhere/victim")) {
      EXPECT_EQ(dir.read("elsewhere/victim"), kVictim);
    }
    EXPECT_EQ(left_behind(dir), std::vector<std::string>{});
  }
}

// Given a file that must outlive a power cut, its data reaches the disk
// before the rename (or a cut after it could leave the final name empty) and
// the folder's entry after it; a file that need not is synced not at all.
TEST(SafeWrites, ADurableFileBesideIsSyncedBeforeItsRenameAndItsFolderAfter) {
  for (bool durable : {true, false}) {
    SCOPED_TRACE(durable ? "durable" : "not durable");
    ScratchDir dir;
    RecordingDisk disk;
    ASSERT_TRUE(write_whole_file(disk, dir.file("final"), "new\n", durable).ok());
    std::vector<std::string> want = {"open final.XXXXXXXX.tmp", "write final.XXXXXXXX.tmp"};
    if (durable) want.push_back("sync final.XXXXXXXX.tmp");
    want.push_back("close final.XXXXXXXX.tmp");
    want.push_back("rename final.XXXXXXXX.tmp to final");
    if (durable) want.push_back("sync the folder");
    EXPECT_EQ(disk.seen, want);
    EXPECT_EQ(dir.read("final"), "new\n");
  }
}

TEST(SafeWrites, AFileThatCannotBeWrittenLeavesTheOldOneAndNothingBeside) {
  ScratchDir dir;
  dir.write("final", "old\n");
  FillingDisk full(0);
  {
    FileBeside f(full);
    ASSERT_TRUE(f.create(dir.file("final")));
    EXPECT_EQ(folder_of(f.path()), dir.path()) << "beside its final name, in the same folder";
    EXPECT_FALSE(f.write("new\n"));
    EXPECT_EQ(errno, ENOSPC);
  }
  EXPECT_EQ(dir.read("final"), "old\n");
  EXPECT_EQ(left_behind(dir), std::vector<std::string>{});
  Disk disk;
  FileBeside missing(disk);
  EXPECT_FALSE(missing.create(dir.file("no/such/folder/final")));
  EXPECT_EQ(errno, ENOENT);
}

// Two files made for one final name at once each get a name of their own.
TEST(SafeWrites, EachFileBesideHasANameOfItsOwn) {
  ScratchDir dir;
  Disk disk;
  FileBeside a(disk), b(disk);
  ASSERT_TRUE(a.create(dir.file("final")));
  ASSERT_TRUE(b.create(dir.file("final")));
  EXPECT_NE(a.path(), b.path());
}

// --- vexul-plan's set: all or nothing ----------------------------------------

constexpr const char* kThreeDrills =
    "M48\nMETRIC\nT1C0.8\nT2C1.0\nT3C1.2\n%\nT1\nX1.0Y1.0\nT2\nX2.0Y1.0\nT3\nX3.0Y1.0\nX4.0Y2.0\n";
const std::vector<std::string> kSet = {"board-0.80mm.txt", "board-1.00mm.txt", "board-1.20mm.txt", "board.plan.json"};

std::map<std::string, std::string> contents(const ScratchDir& dir) {
  std::map<std::string, std::string> out;
  for (const std::string& name : kSet)
    if (dir.exists(name) && fs::is_regular_file(dir.file(name))) out[name] = dir.read(name);
  return out;
}

// Given the files of an earlier run (bored from the bottom, --mirror x) and a
// place of the new set that cannot take its file, it should write nothing,
// leave every old file as it was and say so.
TEST(PlanAllOrNothing, APlaceThatCannotTakeItsFileLeavesTheWholeOldSet) {
  struct Case {
    std::string blocked;  // a directory stands at this name
    std::vector<std::string> args;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"board-1.20mm.txt", {"board.drl"}, "nothing written: ./board-1.20mm.txt: is a directory"},
      {"board.plan.json", {"--mirror", "y", "board.drl"}, "nothing written: ./board.plan.json: is a directory"},
      {"board-0.80mm.txt", {"--order", "rows", "board.drl"}, "nothing written: ./board-0.80mm.txt: is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blocked);
    ScratchDir dir;
    dir.write("board.drl", kThreeDrills);
    ASSERT_EQ(run_plan(dir, {"--mirror", "x", "board.drl"}).status, 0);
    const auto old_set = contents(dir);
    ASSERT_EQ(old_set.size(), kSet.size());
    fs::remove(dir.file(c.blocked));
    fs::create_directory(dir.file(c.blocked));
    RunResult r = run_plan(dir, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("vexul-plan: board.drl: " + c.reason + "; every file there stands as it was"),
              std::string::npos)
        << r.err;
    auto expected = old_set;
    expected.erase(c.blocked);
    EXPECT_EQ(contents(dir), expected);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(left_behind(dir), std::vector<std::string>{});
  }
}

TEST(PlanAllOrNothing, NoOutputIsWrittenOverTheDrillFileItself) {
  ScratchDir dir;
  dir.write("board.svg", kDrill);  // the board's picture would be board.svg
  RunResult r = run_plan(dir, {"--svg", "board.svg"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("nothing written: ./board.svg: is the drill file itself"), std::string::npos) << r.err;
  EXPECT_EQ(dir.read("board.svg"), kDrill);
  EXPECT_FALSE(dir.exists("board-1.00mm.txt"));
}

// Whether strace can trace here (a container may forbid ptrace).
bool strace_works() {
  ScratchDir dir;
  return run(dir, "/usr/bin/strace", {"-o", "/dev/null", "/bin/true"}).status == 0;
}

// Given an old set (bored from the bottom) and a stop signal at the n-th
// call of each system call that writes the new one, as strace sends it, it
// should leave no file beside its place and the old set or the new set
// whole, ending with 128 + the signal when the old set stands (killed by it
// before anything was written, or stopped).
TEST(PlanAllOrNothing, AStopSignalWhileTheSetIsWrittenLeavesTheOldSetOrTheNewWhole) {
  if (!strace_works()) GTEST_SKIP() << "strace cannot trace here";
  ScratchDir fresh;
  fresh.write("board.drl", kThreeDrills);
  ASSERT_EQ(run_plan(fresh, {"board.drl"}).status, 0);
  const auto new_set = contents(fresh);
  const struct {
    const char* name;
    int signo;
  } signals[] = {{"INT", SIGINT}, {"TERM", SIGTERM}, {"HUP", SIGHUP}};
  int signal_at = 0;
  std::map<std::string, int> stood;  // which set stood, over the cases
  for (const char* call : {"openat", "write", "fsync", "renameat2", "unlink"}) {
    for (int n = 1; n <= 6; ++n) {
      const auto& sig = signals[signal_at++ % 3];
      SCOPED_TRACE(std::string(call) + " " + std::to_string(n) + " SIG" + sig.name);
      ScratchDir dir;
      dir.write("board.drl", kThreeDrills);
      ASSERT_EQ(run_plan(dir, {"--mirror", "x", "board.drl"}).status, 0);
      const auto old_set = contents(dir);
      ASSERT_NE(old_set, new_set);
      // LeakSanitizer cannot run under ptrace and would end a sanitized
      // vexul-plan with status 1 at its exit: it is left out of the traced run.
      const char* asan = std::getenv("ASAN_OPTIONS");
      const std::string no_leak_check =
          std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "detect_leaks=0";
      RunResult r = run(dir, "/usr/bin/strace",
                        {"-o", "/dev/null", "-E", no_leak_check, "-e", std::string("trace=") + call, "-e",
                         std::string("inject=") + call + ":signal=" + sig.name + ":when=" + std::to_string(n),
                         kPlanBinary, "board.drl"});
      EXPECT_EQ(left_behind(dir), std::vector<std::string>{});
      const auto now = contents(dir);
      EXPECT_TRUE(now == old_set || now == new_set) << "a set in part";
      if (now == old_set) {
        EXPECT_EQ(r.status, 128 + sig.signo);  // or ended by it, before anything was written
      } else {
        EXPECT_TRUE(r.status == 0 || r.status == 128 + sig.signo) << r.status;
      }
      ++stood[now == old_set ? "old" : "new"];
    }
  }
  EXPECT_GT(stood["old"], 0);
  EXPECT_GT(stood["new"], 0);
}

// A rename that fails after others went through, as on a file system that
// turns one down: the renames before it are undone.
class FailingRenames : public Disk {
 public:
  std::string fail_into;     // every rename of a new file into this name fails
  bool then_all = false;     // and every rename after that one
  bool no_exchange = false;  // a file system without RENAME_EXCHANGE

  int rename(const std::string& from, const std::string& to, unsigned flags) override {
    if (no_exchange && (flags & RENAME_EXCHANGE) != 0) {
      errno = EINVAL;
      return -1;
    }
    const bool new_file = from.size() > 4 && from.compare(from.size() - 4, 4, ".tmp") == 0;
    const bool into = to.size() > fail_into.size() &&
                      to.compare(to.size() - fail_into.size(), std::string::npos, fail_into) == 0;
    if ((new_file && into) || (then_all && failed_)) {
      failed_ = true;
      errno = EIO;
      return -1;
    }
    return Disk::rename(from, to, flags);
  }

 private:
  bool failed_ = false;
};

TEST(PlanAllOrNothing, ARenameThatFailsPutsBackWhatTheOnesBeforeItReplaced) {
  struct Case {
    std::string fail_into;  // the file whose rename fails
    bool undo_fails;
    std::string message;
    std::vector<std::string> new_names;  // files of the new set afterwards
    bool no_exchange = false;
  };
  const std::vector<Case> cases = {
      {"/a", false, "nothing written: %/a: Input/output error; every file there stands as it was", {}},
      {"/c", false, "nothing written: %/c: Input/output error; every file there stands as it was", {}},
      {"/d", false, "nothing written: %/d: Input/output error; every file there stands as it was", {}},
      // b was not there before: taking it back is a removal, which works.
      {"/c", true, "written only in part: %/c: Input/output error; new: a; every other file stands as it was", {"a"}},
      // Without the exchange each old file is set aside first, and put back.
      {"/c", false, "nothing written: %/c: Input/output error; every file there stands as it was", {}, true},
      {"/d", false, "nothing written: %/d: Input/output error; every file there stands as it was", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ScratchDir dir;
    dir.write("a", "old a\n");
    dir.write("c", "old c\n");
    dir.write("d", "old d\n");  // b is new in this set
    const std::vector<plan::OutputFile> files = {{"a", "new a\n"}, {"b", "new b\n"}, {"c", "new c\n"}, {"d", "new d\n"}};
    FailingRenames disk;
    disk.fail_into = c.fail_into;
    disk.then_all = c.undo_fails;
    disk.no_exchange = c.no_exchange;
    const Outcome written = plan::write_all(disk, dir.path(), files, "");
    EXPECT_FALSE(written.ok());
    std::string expect = c.message;
    expect.replace(expect.find('%'), 1, dir.path());
    EXPECT_EQ(written.report(), expect);
    for (const char* name : {"a", "b", "c", "d"}) {
      const bool is_new = std::find(c.new_names.begin(), c.new_names.end(), name) != c.new_names.end();
      if (is_new) {
        EXPECT_EQ(dir.read(name), "new " + std::string(name) + "\n");
      } else if (std::string(name) == "b") {
        EXPECT_FALSE(dir.exists("b"));
      } else {
        EXPECT_EQ(dir.read(name), "old " + std::string(name) + "\n");
      }
    }
    if (!c.undo_fails) {
      EXPECT_EQ(left_behind(dir), std::vector<std::string>{});
    }
  }
  for (bool exchange : {true, false}) {
    SCOPED_TRACE(exchange ? "exchanged" : "set aside");
    ScratchDir dir;
    dir.write("a", "old a\n");
    FailingRenames disk;
    disk.fail_into = "/none";
    disk.no_exchange = !exchange;
    const Outcome written = plan::write_all(disk, dir.path(), {{"a", "new a\n"}, {"b", "new b\n"}}, "");
    ASSERT_TRUE(written.ok()) << written.report();
    EXPECT_EQ(dir.read("a"), "new a\n");
    EXPECT_EQ(dir.read("b"), "new b\n");
    EXPECT_EQ(left_behind(dir), std::vector<std::string>{}) << "the old files go once the new set stands";
  }
}

// --- Bytes and sizes that vexul-plan takes ---------------------------------

std::string board_with(const std::string& extra) { return "M48\nMETRIC\nT1C1.0\n%\nT1\nX1.0Y1.0\n" + extra; }

// Given a drill file each of whose faults once crashed the program, wrapped a
// number or took all the memory, it should refuse it with the line and the
// fault named, within a memory limit far below what the faults took.
TEST(PlanBytesAndSizes, EachOutOfBoundsInputIsRefusedNamed) {
  std::string bomb = "M48\nMETRIC\nT1C1.0\n%\nT1\nX0.01Y0.01\n";
  for (int i = 0; i < 2000; ++i) bomb += "R9999X0.001\n";
  struct Case {
    std::string drill;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {bomb, "line 107: more than 1000000 holes in the file, more than any board for the machine can have"},
      {"M48\nMETRIC\nT1C" + std::string(30, '9') + "\n%\nT1\nX1.0Y1.0\n",
       "line 3: C" + std::string(30, '9') + " is not a drill size: more than 1000 mm"},
      {"M48\nMETRIC\nT1C1e308\n%\nT1\nX1.0Y1.0\n", "line 3: C1E308 is not a drill size"},
      {"M48\nMETRIC\nT1C0.4e1\n%\nT1\nX1.0Y1.0\n", "line 3: C0.4E1 is not a drill size"},
      {"M48\nMETRIC\nT1C1.0\nT4294967297C0.8\n%\nT1\nX1.0Y1.0\nT4294967297\nX2.0Y2.0\n",
       "line 4: T4294967297 is not a tool number: above 2147483647"},
      {"M48\nMETRIC\nT2147483648C0.8\n%\nT2147483648\nX1.0Y1.0\n",
       "line 3: T2147483648 is not a tool number: above 2147483647"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    ScratchDir dir;
    dir.write("board.drl", c.drill);
    // 256 MB of memory: the repeats once took 1.44 GB. AddressSanitizer
    // reserves terabytes of address space for its shadow, so under it the
    // bound is its own limit on resident memory instead of ulimit -v.
#if defined(__SANITIZE_ADDRESS__)
    const std::string limit = "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}hard_rss_limit_mb=256\"; ";
#else
    const std::string limit = "ulimit -v 262144; ";
#endif
    RunResult r = run(dir, "/bin/sh", {"-c", limit + "exec " + kPlanBinary + " board.drl"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vexul-plan: board.drl: " + c.reason + "\n");
    EXPECT_FALSE(dir.exists("board.plan.json"));
  }
}

// Given bytes that are no UTF-8, or control bytes, in a line passed over or in
// the drill file's name, it should write plan.json as valid JSON and standard
// output with every such byte shown as \xNN, and name the files the same way,
// on one side or on both.
TEST(PlanBytesAndSizes, OutsideBytesReachPlanJsonAndStandardOutputValidAndVisible) {
  struct Case {
    std::string name, drill;
    std::string stem_shown;  // the stem as files, plan.json and stdout show it
    std::string warning;     // a warning plan.json must hold, shown
  };
  const std::vector<Case> cases = {
      {"board.drl", board_with(";\xff comment\nQ\xfe\n"), "board", "line 8: \"Q\\xfe\" is not understood and is passed over"},
      {"b\xff.drl", board_with(""), "b\\xff", ""},
      {"b\x1b[31m\x9b.drl", board_with(""), "b\\x1b[31m\\xc2\\x9b", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stem_shown);
    ScratchDir dir;
    std::string name = c.name;
    if (name.find('\x9b') != std::string::npos) name.replace(name.find('\x9b'), 1, "\xc2\x9b");  // C1 CSI in UTF-8
    dir.write(name, c.drill);
    RunResult r = run_plan(dir, {"--", name});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
      EXPECT_EQ(line, visible(line)) << "nothing on standard output that acts on a terminal or is no UTF-8";
    EXPECT_NE(r.out.find(c.stem_shown + "-1.00mm.txt: D 1.00mm, 1 hole;"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.stem_shown + ".plan.json\n"), std::string::npos) << r.out;
    nlohmann::json plan;
    ASSERT_NO_THROW(plan = nlohmann::json::parse(dir.read(c.stem_shown + ".plan.json")));
    EXPECT_EQ(plan["source"], visible(name));
    EXPECT_EQ(plan["jobs"][0]["file"], c.stem_shown + "-1.00mm.txt");
    EXPECT_TRUE(dir.exists(c.stem_shown + "-1.00mm.txt")) << "the file is named as plan.json names it";
    if (!c.warning.empty()) {
      bool found = false;
      for (const auto& w : plan["warnings"]) found = found || w.get<std::string>() == c.warning;
      EXPECT_TRUE(found) << plan["warnings"].dump();
    }
    // Bored from both sides: the back's line about the pins names the file
    // the front wrote, as it was written.
    for (const char* side : {"front", "back"}) {
      r = run_plan(dir, {"--pins", "3", "--side", side, "--", name});
      ASSERT_EQ(r.status, 0) << side << ": " << r.err;
      std::istringstream side_lines(r.out);
      for (std::string line; std::getline(side_lines, line);) EXPECT_EQ(line, visible(line)) << side;
    }
    const std::string pins = c.stem_shown + "-front-pins.txt";
    EXPECT_NE(r.out.find("pins: set in the holes the front side bored (" + pins + ")"), std::string::npos) << r.out;
    EXPECT_TRUE(dir.exists(pins));
  }
}

TEST(PlanBytesAndSizes, DoubleDashEndsTheOptions) {
  ScratchDir dir;
  dir.write("-x.drl", kDrill);
  RunResult r = run_plan(dir, {"--", "-x.drl"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(dir.exists("-x-1.00mm.txt"));
  // After "--" a name like an option is a drill file of the board.
  EXPECT_EQ(run_plan(dir, {"--", "-x.drl", "--svg"}).err,
            "vexul-plan: --svg: cannot be read: No such file or directory\n");
}

// --- Files of the wrong kind -------------------------------------------------

// Given a FIFO or a terminal in place of a file a program reads, it should
// refuse it for what it is at once (the time-out is far above a run's), or,
// for a summary it only looks for, pass it over.
TEST(WrongKindOfFile, EveryFileAProgramReadsIsRefusedForWhatItIsWithoutWaiting) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string fifo;      // made a FIFO; empty: vexul.cfg is a link to /dev/tty
    int status;
    std::string err;       // standard error holds this
  };
  const std::vector<Case> cases = {
      {VEXUL_BINARY, {"job.txt"}, "vexul.cfg", 1, "File CFG: vexul.cfg: is a FIFO, not a regular file\n"},
      {VEXUL_BINARY, {"job.txt"}, "", 1, "File CFG: vexul.cfg: is a character device, not a regular file\n"},
      {kPlanBinary, {"--cfg", "m.cfg", "board.drl"}, "m.cfg", 1,
       "vexul-plan: m.cfg: cannot be read: is a FIFO, not a regular file\n"},
      {kPlanBinary, {"board.drl"}, "board.drl", 1, "vexul-plan: board.drl: cannot be read: is a FIFO, not a regular file\n"},
      {kPlanBinary, {"--drills", "rack.txt", "board.drl"}, "rack.txt", 1,
       "vexul-plan: board.drl: --drills rack.txt: cannot be read: is a FIFO, not a regular file\n"},
      {kView, {"job.txt", "-o", "p.svg", "--plan", "p.plan.json"}, "p.plan.json", 1,
       "vexul-view: p.plan.json: cannot be read: is a FIFO, not a regular file\n"},
      {kView, {"job.txt", "-o", "p.svg", "--machine", "machine.json", "--cfg", "m.cfg"}, "m.cfg", 1,
       "vexul-view: m.cfg: is a FIFO, not a regular file\n"},
      {kView, {"job.txt", "-o", "p.svg"}, "x.plan.json", 0,
       "vexul-view: x.plan.json: cannot be read: is a FIFO, not a regular file; passed over\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    ScratchDir dir;
    dir.write("job.txt", "X+00100Y+00100\n");
    if (c.fifo != "board.drl") dir.write("board.drl", kDrill);
    dir.write("machine.json", "{}");
    if (c.fifo != "vexul.cfg" && !c.fifo.empty()) dir.write("vexul.cfg", kConfig);
    if (c.fifo.empty()) fs::create_symlink("/dev/tty", dir.file("vexul.cfg"));
    else ASSERT_EQ(::mkfifo(dir.file(c.fifo).c_str(), 0644), 0);
    RunResult r = run(dir, c.program, c.args, "NN", 20);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

// Given each kind of thing at a path, open_regular should keep only a
// regular file and say why not in the two shapes its callers report: under
// the path itself, and under a program's own failure text.
TEST(WrongKindOfFile, OpenRegularKeepsOnlyAFileAndSaysWhyNot) {
  struct Case {
    std::string name;
    std::string kind;
    int errnum;
    std::string report;  // with "<dir>/" in front of the name
    std::string under;   // under "File CFG"
  };
  const std::vector<Case> cases = {
      {"file", "", 0, "", ""},
      {"fifo", "a FIFO", 0, "fifo: is a FIFO, not a regular file", "File CFG: <dir>/fifo: is a FIFO, not a regular file"},
      {"folder", "a directory", 0, "folder: is a directory, not a regular file",
       "File CFG: <dir>/folder: is a directory, not a regular file"},
      {"missing", "", ENOENT, "missing: No such file or directory", "File CFG: No such file or directory"},
  };
  ScratchDir dir;
  dir.write("file", "12\n");
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0644), 0);
  fs::create_directory(dir.file("folder"));
  const auto with_dir = [&](std::string text) {
    const size_t at = text.find("<dir>/");
    if (at != std::string::npos) text.replace(at, 6, visible(dir.path()) + "/");
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Disk disk;
    const Opened opened = open_regular(disk, dir.file(c.name), O_RDONLY);
    EXPECT_EQ(opened.ok(), c.report.empty());
    EXPECT_EQ(opened.kind, c.kind);
    EXPECT_EQ(opened.failure.errnum(), c.errnum);
    if (opened.ok()) {
      EXPECT_TRUE(opened.failure.ok());
      ::close(opened.fd);
      continue;
    }
    EXPECT_EQ(opened.fd, -1);
    EXPECT_EQ(opened.failure.report(), visible(dir.path()) + "/" + c.report);
    EXPECT_EQ(opened.under("File CFG").report(), with_dir(c.under));
  }
}

TEST(WrongKindOfFile, TheLatencyProgramDoesNotWaitOnAFifoForItsSettings) {
  ScratchDir dir;
  ASSERT_EQ(::mkfifo(dir.file("vexul.cfg").c_str(), 0644), 0);
  RunResult r = run(dir, kLatency, {}, "", 60);
  EXPECT_EQ(r.err.find("[test: killed"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("no usable vexul.cfg here: judged for the settings of examples/vexul.cfg"), std::string::npos)
      << r.out;
}

// --- The machine file ----------------------------------------------------------

// Given a machine switched on for longer than the file's clock holds and more
// faults dropped than its count holds, every save should be one its reader
// takes back, at the limits.
TEST(MachineFileLimits, EverySavedFileIsOneTheReaderTakesBack) {
  struct Case {
    int64_t start_ns;
    int64_t plunge_ns;
    uint64_t dropped;
  };
  constexpr int64_t kLimitNs = 1000000000LL * 1000000000LL;
  const std::vector<Case> cases = {
      {kLimitNs - 5, kLimitNs + 1000, 0},
      {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max(), std::numeric_limits<uint64_t>::max()},
      {0, 0, static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start_ns);
    ScratchDir dir;
    Disk disk;
    sim::MachineFileWriter w(disk, dir.file("machine.json"));
    sim::Params p;
    p.start_time_ns = c.start_ns;
    w.add_plunge({10, 20, c.plunge_ns});
    ASSERT_TRUE(w.save(p, c.dropped).ok());
    sim::MachineRecord rec;
    const Outcome read = sim::read_machine_file(disk, dir.file("machine.json"), rec);
    ASSERT_TRUE(read.ok()) << read.report() << "\n" << dir.read("machine.json");
    // Seconds near 1e9 are exact to some 100 ns in a double.
    EXPECT_NEAR(static_cast<double>(rec.params.start_time_ns), static_cast<double>(std::min(c.start_ns, kLimitNs)), 1e3);
    ASSERT_EQ(rec.plunges.size(), 1u);
    EXPECT_NEAR(static_cast<double>(rec.plunges[0].t_ns), static_cast<double>(std::min(c.plunge_ns, kLimitNs)), 1e3);
    EXPECT_EQ(rec.faults_dropped, std::min<uint64_t>(c.dropped, std::numeric_limits<int64_t>::max()));
    // A file at the limits saves and reads back again unchanged.
    ASSERT_TRUE(w.save(rec.params, rec.faults_dropped).ok());
    sim::MachineRecord again;
    EXPECT_TRUE(sim::read_machine_file(disk, dir.file("machine.json"), again).ok());
  }
}

}  // namespace
}  // namespace vexul::test

namespace vexul::test {
namespace {

// --- The first start-up pattern after a cut ----------------------------------

// Given rotors that their latches hold at any of the eight positions, as a
// cut leaves them,
// the start-up's first patterns pull them the short way or not at all: a real
// slip, recorded as one before homing. The homing that follows finds every
// switch, so each hole is bored at its place and vexul-view counts no fault.
TEST(StartAfterACut, ASlipBeforeTheHomingIsRecordedAndCostsNoHole) {
  int slips = 0;
  constexpr int kPatterns[] = {10, 2, 6, 4, 5, 1, 9, 8};  // by electrical position, half steps
  for (int k = 0; k < 8; ++k) {
    SCOPED_TRACE(k);
    const int pattern = kPatterns[k];
    ScratchDir dir;
    dir.write("vexul.cfg", kConfig);
    dir.write("board.txt", "X+00200Y+00200\nX+01000Y+00600\n");
    const nlohmann::json machine = {
        {"state", {{"x", 400 + k}, {"y", 400 + k}, {"tool", k}, {"patterns", {{"x", pattern}, {"y", pattern}, {"tool", pattern}}}}}};
    dir.write("machine.json", machine.dump());
    ASSERT_EQ(run(dir, VEXUL_BINARY, {"board.txt"}, "NN").status, 0);
    const nlohmann::json after = machine_state(dir);
    for (const auto& f : after["faults"]) {
      EXPECT_EQ(f["kind"], "slip") << f.dump();
      EXPECT_EQ(f.value("before_homing", false), true) << f.dump();
      ++slips;
    }
    RunResult v = run(dir, kView, {"board.txt", "--machine", "machine.json", "-o", "p.svg"});
    EXPECT_EQ(v.status, 0) << v.out << v.err;
    EXPECT_EQ(v.out, kSimulatedSummary + "2 holes, 2 bored, 0 not bored, 0 off place, 0 plunges with no hole, 0 faults\n");
  }
  EXPECT_GT(slips, 0) << "some latched pattern must be three or four from the first one";
}

}  // namespace
}  // namespace vexul::test
