// The real sample boards bored whole on the simulated machine (virtual
// clock) in move modes 0, 1 and 2 of the example settings, off the step grid
// (vexul-plan --snap off) and on it, side by side: the machine's time, the
// plan's, and what the grid saves.
//   bench_grid [drill-samples folder]  (default: $VEXUL_DRILL_SAMPLES, else beside the checkout)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace {

const std::string kBuild = fs::canonical("/proc/self/exe").parent_path().parent_path().string();

std::string scratch() {
  char tmpl[] = "/tmp/vexul-bench-grid-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) std::exit(2);
  return tmpl;
}

// Runs program with args in dir, standard input from `keys`, output dropped;
// the exit status.
int run(const std::string& dir, const std::string& program, const std::vector<std::string>& args,
        const std::string& keys) {
  std::ofstream(dir + "/keys") << keys;
  std::fflush(stdout);  // what is printed so far, once: not again by the child
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (!freopen("keys", "r", stdin) || !freopen("out", "w", stdout) || !freopen("err", "w", stderr)) _exit(126);
    setenv("VEXUL_CLOCK", "virtual", 1);
    setenv("VEXUL_MACHINE", "machine.json", 1);
    unsetenv("VEXUL_PORT");
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The options a user gives for a sample that cannot say its own units,
// zeros or format, and the coarser unit of a large board.
std::vector<std::string> options_of(const nlohmann::json& truth) {
  std::vector<std::string> o;
  const auto& n = truth["needs_override"];
  if (!n.is_null()) {
    const std::string units = n["units"], format = n["format"], zeros = n["zeros"];
    o = {"--units", units.rfind("inch", 0) == 0 ? "inch" : "mm", "--format", format.substr(0, 3), "--zeros",
         zeros.rfind("LZ", 0) == 0 ? "trailing" : "leading"};
  }
  const auto& size = truth["extent_mm"]["size"];
  if (std::max(size[0].get<double>(), size[1].get<double>()) > 300) o.insert(o.end(), {"--hole-unit", "0.05mm"});
  return o;
}

struct Bored {
  bool ok = false;
  double machine_s = 0, plan_s = 0, moves_s = 0;
  size_t holes = 0;
};

// The board planned (on the grid or off it) and bored whole on a fresh
// simulated machine: its time after the calibration, and the plan's.
Bored bore(const std::string& drill, const std::vector<std::string>& options, int mode, bool snap) {
  const std::string dir = scratch();
  fs::copy_file(drill, dir + "/board.drl");
  std::ofstream(dir + "/vexul.cfg") << mode << " 20 20 0.02 0.02\n80 4 30 4 6\n10 4 4\n";
  std::vector<std::string> args = options;
  if (!snap) args.insert(args.end(), {"--snap", "off"});
  args.push_back("board.drl");
  Bored b;
  if (run(dir, kBuild + "/vexul-plan", args, "") == 0) {
    const nlohmann::json plan = nlohmann::json::parse(std::ifstream(dir + "/board.plan.json"));
    b.plan_s = plan["time_s"];
    for (const auto& job : plan["jobs"])
      if (!job["file"].is_null()) b.moves_s += job["moves_s"].get<double>(), b.holes += job["holes"].get<size_t>();
    if (run(dir, kBuild + "/vexul", {"board.plan.json"}, std::string(40000, 'x')) == 0) {
      const nlohmann::json m = nlohmann::json::parse(std::ifstream(dir + "/machine.json"));
      b.machine_s = m["state"]["time_s"];
      b.ok = m["plunges"].size() == b.holes;
    }
  }
  fs::remove_all(dir);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  // The folder named, else where the tests look: VEXUL_DRILL_SAMPLES or beside the checkout.
  const char* given = std::getenv("VEXUL_DRILL_SAMPLES");
  const std::string folder = argc > 1 ? argv[1] : given ? given : VEXUL_SOURCE_DIR "/../shared/drill-samples";
  std::vector<std::string> truths;
  std::error_code absent;  // no folder: no samples, said below
  for (const auto& e : fs::directory_iterator(folder, absent)) {
    const std::string name = e.path().filename().string();
    if (name.size() > 11 && name.compare(name.size() - 11, 11, ".truth.json") == 0 && name.rfind("synthetic", 0) != 0)
      truths.push_back(e.path().string());
  }
  std::sort(truths.begin(), truths.end());
  if (truths.empty()) {
    std::printf("no drill samples in %s\n", folder.c_str());
    return 0;
  }
  std::printf("| board | holes | mode | machine off the grid s | on the grid s | saved | of the moves | plan vs machine "
              "off / on |\n|---|---|---|---|---|---|---|---|\n");
  double off_all = 0, on_all = 0, worst_plan = 0;
  for (const std::string& t : truths) {
    const nlohmann::json truth = nlohmann::json::parse(std::ifstream(t));
    if (truth["total_holes"].get<int>() == 0) continue;
    const std::string drill = t.substr(0, t.size() - 11);
    for (int mode : {0, 1, 2}) {
      const Bored off = bore(drill, options_of(truth), mode, false), on = bore(drill, options_of(truth), mode, true);
      if (!off.ok || !on.ok) {
        std::printf("| %s | mode %d: not bored whole |\n", fs::path(drill).filename().c_str(), mode);
        continue;
      }
      const double m_off = off.machine_s, m_on = on.machine_s;  // the calibration takes no machine time
      off_all += m_off;
      on_all += m_on;
      const double p_off = (off.plan_s / m_off - 1) * 100, p_on = (on.plan_s / m_on - 1) * 100;
      worst_plan = std::max({worst_plan, std::abs(p_off), std::abs(p_on)});
      std::printf("| %s | %zu | %d | %.1f | %.1f | %.1f s (%.1f %%) | %.1f of %.1f s | %+.2f %% / %+.2f %% |\n",
                  fs::path(drill).filename().c_str(), on.holes, mode, m_off, m_on, m_off - m_on,
                  (1 - m_on / m_off) * 100, off.moves_s - on.moves_s, off.moves_s, p_off, p_on);
    }
  }
  std::printf("\nall boards and modes: %.1f s off the grid, %.1f s on it (%.1f %% less); the plan within %.2f %% of "
              "the machine\n",
              off_all, on_all, (1 - on_all / off_all) * 100, worst_plan);
  return 0;
}
