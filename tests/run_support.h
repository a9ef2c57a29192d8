// Runs the program itself in a scratch directory, as an operator or a script
// would, on the virtual clock and the simulated machine.
#pragma once
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vexul::test {

// Sets an environment variable for one test and puts the old value back.
class EnvSetting {
 public:
  EnvSetting(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~EnvSetting() { had_ ? setenv(name_, old_.c_str(), 1) : unsetenv(name_); }
  EnvSetting(const EnvSetting&) = delete;
  EnvSetting& operator=(const EnvSetting&) = delete;

 private:
  const char* name_;
  bool had_;
  std::string old_;
};

// A fresh directory under /tmp, removed with everything in it at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& content) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;

 private:
  std::string path_;
};

struct RunResult {
  int status = -1;       // exit status, or 128 + signal when killed by one
  bool signaled = false; // ended by a signal it did not handle
  std::string out, err;
};

struct RunOptions {
  std::vector<std::string> args;             // after the program name
  std::string keys;                          // standard input, then end of input
  std::map<std::string, std::string> env;    // added to VEXUL_CLOCK=virtual
  int timeout_s = 60;
  std::string program;                       // a path; empty: the controller
};

// Runs the program in dir; the environment holds VEXUL_CLOCK=virtual and the
// machine file dir/machine.json unless options say otherwise.
RunResult run_vexul(const ScratchDir& dir, const RunOptions& options);

// The simulated machine's file after a run.
nlohmann::json machine_state(const ScratchDir& dir);

// What vexul-view's summary of a machine file begins with.
const std::string kSimulatedSummary = "simulated machine: ";

// Standard error without the run's last line ("vexul: ... stopped by the
// alarm above ...", "... done ...", "... cancelled ..."), which the tests of
// the end line check on their own; the text as it is when it has no such line.
std::string without_end_line(const std::string& err);

// The real drill files with their truth: beside the checkout, or where
// VEXUL_DRILL_SAMPLES says (a worktree elsewhere). Tests skip when absent.
std::string drill_samples_dir();

// Where the tool went down, in the machine's half steps, in order.
using Points = std::vector<std::pair<int, int>>;
Points plunges(const nlohmann::json& machine);

}  // namespace vexul::test
