// The installed programs, manual pages and examples, and the Debian package
// made of them: installed into a scratch root and run from there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "run_support.h"

namespace vexul::test {
namespace {

namespace fs = std::filesystem;

struct Shell {
  int status = -1;
  std::string out, err;
};

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Runs a shell command line; its output is caught in dir.
Shell shell(const ScratchDir& dir, const std::string& command) {
  const std::string line = "(" + command + ") >'" + dir.file(".sh_out") + "' 2>'" +
                           dir.file(".sh_err") + "'";
  Shell r;
  const int raw = std::system(line.c_str());
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = slurp(dir.file(".sh_out"));
  r.err = slurp(dir.file(".sh_err"));
  return r;
}

std::vector<std::string> split_list(const std::string& list) {
  std::vector<std::string> out;
  std::stringstream s(list);
  for (std::string item; std::getline(s, item, ',');)
    if (!item.empty()) out.push_back(item);
  return out;
}

const std::vector<std::string>& programs() {
  static const std::vector<std::string> p = split_list(VEXUL_PROGRAM_NAMES);
  return p;
}

// One install for every test of the suite: DESTDIR=<scratch> with prefix /usr,
// as the package lays it out.
class InstalledTree : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new ScratchDir;
    const Shell r = shell(*root_, std::string("DESTDIR='") + root_->path() + "' '" +
                                      VEXUL_CMAKE + "' --install '" + VEXUL_BUILD_DIR +
                                      "' --prefix /usr");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  static void TearDownTestSuite() {
    delete root_;
    root_ = nullptr;
  }
  static std::string usr(const std::string& rel) { return root_->path() + "/usr/" + rel; }
  static ScratchDir* root_;
};
ScratchDir* InstalledTree::root_ = nullptr;

TEST_F(InstalledTree, EveryProgramAnswersHelpAndVersion) {
  ASSERT_FALSE(programs().empty());
  for (const std::string& name : programs()) {
    SCOPED_TRACE(name);
    const std::string bin = usr("bin/" + name);
    ASSERT_TRUE(fs::exists(bin));
    const Shell version = shell(*root_, "'" + bin + "' --version");
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out.rfind(name + " " + VEXUL_VERSION_TEXT + " (git ", 0), 0u)
        << version.out;
    const Shell help = shell(*root_, "'" + bin + "' --help");
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_NE(help.out.find("Usage: " + name), std::string::npos) << help.out;
  }
}

TEST_F(InstalledTree, ControllerWithNoArgumentStillPrintsItsUsageAndFails) {
  const Shell r = shell(*root_, "'" + usr("bin/vexul") + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Error command:"), std::string::npos);
}

TEST_F(InstalledTree, EveryProgramHasAManualPageThatRendersWithoutWarnings) {
  if (!VEXUL_MAN_PAGES) GTEST_SKIP() << "no manual pages: scdoc was not found at configure time";
  std::vector<std::string> pages;
  for (const std::string& name : programs()) pages.push_back("man/man1/" + name + ".1.gz");
  pages.push_back("man/man5/vexul.cfg.5.gz");
  pages.push_back("man/man5/vexul-machine.5.gz");
  pages.push_back("man/man5/vexul.travel.5.gz");
  for (const std::string& page : pages) {
    SCOPED_TRACE(page);
    const std::string path = usr("share/" + page);
    ASSERT_TRUE(fs::exists(path));
    const Shell r = shell(*root_, "MANWIDTH=80 man --warnings -l '" + path + "'");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_GT(r.out.size(), 500u);
  }
}

// The options a program's --help names: every -x or --name that stands after
// a blank, a bracket or a parenthesis (so "./-name" and "board-PTH" are not).
std::set<std::string> help_options(const std::string& help) {
  std::set<std::string> out;
  static const std::regex option(R"((?:^|[\s\[(])(--?[a-z][-a-z]*))");
  for (std::sregex_iterator it(help.begin(), help.end(), option), end; it != end; ++it)
    out.insert((*it)[1]);
  return out;
}

// The options a manual page's OPTIONS section describes: each item's head
// line, such as "*--order* *file*|*rows*".
std::set<std::string> page_options(const std::string& page) {
  std::set<std::string> out;
  std::stringstream lines(page);
  bool in_options = false;
  static const std::regex head(R"(^\*(--?[a-z][-a-z]*)\*)");
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("# ", 0) == 0) in_options = line == "# OPTIONS";
    std::smatch m;
    if (in_options && std::regex_search(line, m, head)) out.insert(m[1]);
  }
  return out;
}

// A user reads --help and the manual page side by side: an option added to
// one and not the other leaves one of them wrong.
TEST_F(InstalledTree, EveryProgramsHelpNamesTheOptionsOfItsManualPage) {
  for (const std::string& name : programs()) {
    SCOPED_TRACE(name);
    const Shell help = shell(*root_, "'" + usr("bin/" + name) + "' --help");
    ASSERT_EQ(help.status, 0) << help.err;
    const std::string page =
        slurp(std::string(VEXUL_SOURCE_DIR) + "/docs/man/" + name + ".1.scd");
    ASSERT_FALSE(page.empty());
    const std::set<std::string> in_page = page_options(page);
    EXPECT_TRUE(in_page.count("--help") && in_page.count("--version"));
    EXPECT_EQ(help_options(help.out), in_page) << help.out;
  }
}

// Given the installed example board and settings copied into a work folder,
// the installed controller should bore every hole of the board.
TEST_F(InstalledTree, InstalledExampleBoardIsBoredWhole) {
  ScratchDir work;
  for (const char* f : {"board.drl", "vexul.cfg"})
    fs::copy_file(usr(std::string("share/doc/vexul/examples/") + f), work.file(f));
  RunOptions o;
  o.program = usr("bin/vexul");
  o.args = {"board.drl"};
  o.keys = "NN";
  const RunResult r = run_vexul(work, o);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string board = work.read("board.drl");
  size_t holes = 0;
  for (size_t at = board.find("\nX"); at != std::string::npos; at = board.find("\nX", at + 1))
    ++holes;
  EXPECT_EQ(machine_state(work)["plunges"].size(), holes);
  EXPECT_TRUE(machine_state(work)["faults"].empty());
}

// Given the installed KiCad example, the installed vexul-plan should write
// its jobs, and the installed controller bore one of them whole.
TEST_F(InstalledTree, InstalledPlannerTurnsTheKiCadExampleIntoJobs) {
  ScratchDir work;
  fs::copy_file(usr("share/doc/vexul/examples/kicad-board.drl"), work.file("kicad-board.drl"));
  RunOptions plan;
  plan.program = usr("bin/vexul-plan");
  plan.args = {"kicad-board.drl"};
  const RunResult planned = run_vexul(work, plan);
  ASSERT_EQ(planned.status, 0) << planned.err;
  const nlohmann::json summary = nlohmann::json::parse(work.read("kicad-board.plan.json"));
  ASSERT_EQ(summary["jobs"].size(), 4u);
  const nlohmann::json& job = summary["jobs"][1];  // the 0.8 mm drill: the DIP-8
  EXPECT_EQ(job["diameter_mm"], 0.8);
  ASSERT_EQ(job["holes"], 8);

  // One step per 0.01 mm unit: 4 units per 4 full X steps, 8 per 8 half Y steps.
  work.write("vexul.cfg", "1 4 8 0.02 0.02\n80 4 30 4 6\n10 4 4\n");
  RunOptions bore;
  bore.program = usr("bin/vexul");
  bore.args = {job["file"].get<std::string>()};
  bore.keys = "NN";
  const RunResult bored = run_vexul(work, bore);
  ASSERT_EQ(bored.status, 0) << bored.err;
  EXPECT_EQ(machine_state(work)["plunges"].size(), 8u);
  EXPECT_TRUE(machine_state(work)["faults"].empty());
}

TEST(Package, HoldsTheProgramsPagesAndExamplesAndLintianFindsNoError) {
  if (!VEXUL_MAN_PAGES) GTEST_SKIP() << "no package without manual pages: scdoc was not found at configure time";
  ScratchDir dir;
  const Shell pack = shell(dir, std::string("cd '") + VEXUL_BUILD_DIR + "' && '" +
                                    VEXUL_CPACK + "' -G DEB -B '" + dir.path() + "'");
  ASSERT_EQ(pack.status, 0) << pack.out << pack.err;
  const std::string deb = dir.file(std::string("vexul_") + VEXUL_VERSION_TEXT + "_amd64.deb");
  ASSERT_TRUE(fs::exists(deb)) << pack.out;
  const Shell unpack = shell(dir, "dpkg-deb -x '" + deb + "' '" + dir.file("root") + "'");
  ASSERT_EQ(unpack.status, 0) << unpack.err;
  std::vector<std::string> wanted = {"usr/share/man/man5/vexul.cfg.5.gz",
                                     "usr/share/man/man5/vexul-machine.5.gz",
                                     "usr/share/man/man5/vexul.travel.5.gz",
                                     "usr/share/doc/vexul/examples/board.drl",
                                     "usr/share/doc/vexul/examples/vexul.cfg",
                                     "usr/share/doc/vexul/examples/vexul.travel",
                                     "usr/share/doc/vexul/copyright"};
  // The bridge board's image, where the build could make it.
  if (fs::exists(VEXUL_FIRMWARE_DIR "/vexul-bridge.hex")) wanted.push_back("usr/share/vexul/firmware/vexul-bridge.hex");
  for (const std::string& name : programs()) {
    wanted.push_back("usr/bin/" + name);
    wanted.push_back("usr/share/man/man1/" + name + ".1.gz");
  }
  for (const std::string& f : wanted) EXPECT_TRUE(fs::exists(dir.file("root/" + f))) << f;

  const Shell depends = shell(dir, "dpkg-deb -f '" + deb + "' Depends");
  EXPECT_NE(depends.out.find("libc6"), std::string::npos) << depends.out;

  const Shell lint = shell(dir, "lintian --tag-display-limit 0 '" + deb + "'");
  EXPECT_EQ(lint.out.find("E: "), std::string::npos) << lint.out;
}

}  // namespace
}  // namespace vexul::test
