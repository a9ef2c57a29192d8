// The recorded runs: each fixed run of trace_run/cases.h made again, its
// exit status, output, files and whole traffic compared byte for byte with
// tests/traces/NAME.txt. A change of the program's behaviour shows here as a
// changed trace. To record the traces again after a deliberate change of
// behaviour, run this test with VEXUL_RECORD_TRACES=1 and read the diff.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "run_support.h"
#include "trace_run/cases.h"

namespace vexul::test {
namespace {

namespace fs = std::filesystem;

// Text as it stands, but control bytes other than the line feed, and bytes
// of no UTF-8 character, written as \xNN; every line indented.
std::string shown(const std::string& text) {
  std::string out = "  ";
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = text[i];
    if (c == '\n') {
      out += "\\n\n  ";
    } else if (c < 0x20 || c == 0x7F || c >= 0x80) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\n";
}

std::string read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The run log names the build it came from, which every commit changes.
std::string without_version(std::string log) {
  const std::string key = "\"version\":\"";
  for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at)) {
    at += key.size();
    log.replace(at, log.find('"', at) - at, "(this build)");
  }
  return log;
}

// Every file and folder the run left, by name, the test's own aside.
std::string folder_text(const ScratchDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    const std::string n = e.path().filename().string();
    if (n != ".stdin" && n != ".stdout" && n != ".stderr" && n != ".trace") names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& n : names) {
    if (fs::is_directory(dir.file(n)))
      out += "folder " + n + "\n";
    else
      out += "file " + n + "\n" + shown(n == "vexul.log" ? without_version(dir.read(n)) : dir.read(n));
  }
  return out;
}

// A message that names the run's folder names a new one at every run.
std::string in_any_folder(std::string text, const ScratchDir& dir) {
  for (size_t at = text.find(dir.path()); at != std::string::npos; at = text.find(dir.path(), at))
    text.replace(at, dir.path().size(), "(the run's folder)");
  return text;
}

std::string run_case(const trace::Case& c) {
  ScratchDir dir;
  if (c.settings != "-") dir.write("vexul.cfg", c.settings);
  if (c.holes != "-") dir.write("board.drl", c.holes);
  if (c.resume != "-") dir.write("vexul.pos", c.resume);
  for (const std::string& d : c.directories) fs::create_directory(dir.file(d));
  RunOptions o;
  o.keys = c.keys;
  o.env = c.env;
  if (c.whole_program) {
    o.args = c.args;
  } else {
    o.args = {c.name};
    o.program = VEXUL_TRACE_RUNNER;
  }
  const RunResult r = run_vexul(dir, o);
  std::string out = "status " + std::to_string(r.status) + "\nstdout\n" + shown(r.out) + "stderr\n" +
                    shown(in_any_folder(r.err, dir));
  out += folder_text(dir);
  if (!c.whole_program) out += read_all(dir.file(".trace"));
  return out;
}

// The first line where two texts differ, with its number.
std::string first_difference(const std::string& want, const std::string& got) {
  std::istringstream a(want), b(got);
  std::string la, lb;
  for (int n = 1;; ++n) {
    const bool ha = static_cast<bool>(std::getline(a, la));
    const bool hb = static_cast<bool>(std::getline(b, lb));
    if (!ha && !hb) return "none";
    if (!ha || !hb || la != lb)
      return "line " + std::to_string(n) + ":\n  recorded: " + (ha ? la : "(end)") + "\n  now:      " +
             (hb ? lb : "(end)");
  }
}

TEST(Traces, EveryRecordedRunIsMadeAgainByteForByte) {
  const bool record = std::getenv("VEXUL_RECORD_TRACES") != nullptr;
  const std::string folder = std::string(VEXUL_SOURCE_DIR) + "/tests/traces/";
  for (const trace::Case& c : trace::cases()) {
    SCOPED_TRACE(c.name);
    const std::string got = run_case(c);
    const std::string path = folder + c.name + ".txt";
    if (record) {
      std::ofstream(path, std::ios::binary) << got;
      continue;
    }
    ASSERT_TRUE(fs::exists(path)) << path << " is not recorded";
    const std::string want = read_all(path);
    if (want == got) continue;
    const std::string now = std::string(VEXUL_BUILD_DIR) + "/" + c.name + ".trace.txt";
    std::ofstream(now, std::ios::binary) << got;
    ADD_FAILURE() << "the run differs from " << path << " at " << first_difference(want, got)
                  << "\nthe whole run now: " << now;
  }
}

// Every recorded trace belongs to a run: none is left over from a run
// taken out of the table.
TEST(Traces, EveryTraceKeptHasItsRun) {
  std::set<std::string> names;
  for (const trace::Case& c : trace::cases()) EXPECT_TRUE(names.insert(c.name + ".txt").second) << c.name;
  for (const auto& e : fs::directory_iterator(std::string(VEXUL_SOURCE_DIR) + "/tests/traces"))
    EXPECT_EQ(names.count(e.path().filename().string()), 1u) << e.path();
}

}  // namespace
}  // namespace vexul::test
