// Running the program in a scratch directory.
#include "run_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vexul::test {

ScratchDir::ScratchDir() {
  char tmpl[] = "/tmp/vexul-test-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void ScratchDir::write(const std::string& name, const std::string& content) const {
  std::ofstream f(file(name), std::ios::binary);
  f << content;
}

std::string ScratchDir::read(const std::string& name) const {
  std::ifstream f(file(name), std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool ScratchDir::exists(const std::string& name) const {
  return std::filesystem::exists(file(name));
}

namespace {

std::vector<std::string> environment(const ScratchDir& dir, const RunOptions& o) {
  std::map<std::string, std::string> env = {
      {"VEXUL_CLOCK", "virtual"},
      {"VEXUL_MACHINE", dir.file("machine.json")},
      {"PATH", "/usr/bin:/bin"},
      {"TZ", "UTC"},
  };
  for (const auto& [k, v] : o.env) env[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : env)
    if (!v.empty()) out.push_back(k + "=" + v);
  return out;
}

[[noreturn]] void exec_child(const ScratchDir& dir, const RunOptions& o, int in_fd) {
  dup2(in_fd, 0);
  int out = open(dir.file(".stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int err = open(dir.file(".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(out, 1);
  dup2(err, 2);
  if (chdir(dir.path().c_str()) != 0) _exit(126);
  std::vector<std::string> env = environment(dir, o);
  const std::string program = o.program.empty() ? VEXUL_BINARY : o.program;
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : o.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  execve(program.c_str(), argv.data(), envp.data());
  _exit(127);
}

}  // namespace

RunResult run_vexul(const ScratchDir& dir, const RunOptions& o) {
  // Keys go through a file, so the program sees them all and then the end.
  dir.write(".stdin", o.keys);
  int in_fd = open(dir.file(".stdin").c_str(), O_RDONLY);
  pid_t pid = fork();
  if (pid == 0) exec_child(dir, o, in_fd);
  close(in_fd);
  RunResult r;
  int wstatus = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(o.timeout_s);
  while (waitpid(pid, &wstatus, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      r.err = "[test: killed after the time-out]\n";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) {
    r.signaled = true;
    r.status = 128 + WTERMSIG(wstatus);
  }
  r.out = dir.read(".stdout");
  r.err += dir.read(".stderr");
  return r;
}

Points plunges(const nlohmann::json& machine) {
  Points out;
  for (const auto& p : machine["plunges"]) out.emplace_back(p["x"].get<int>(), p["y"].get<int>());
  return out;
}

std::string without_end_line(const std::string& err) {
  if (err.empty() || err.back() != '\n') return err;
  const size_t start = err.rfind('\n', err.size() - 2);
  const size_t line = start == std::string::npos ? 0 : start + 1;
  const std::string last = err.substr(line);
  const bool end_line = last.rfind("vexul: ", 0) == 0 &&
                        (last.find(" stopped by the alarm above ") != std::string::npos ||
                         last.find(" done") != std::string::npos || last.find(" cancelled ") != std::string::npos);
  return end_line ? err.substr(0, line) : err;
}

nlohmann::json machine_state(const ScratchDir& dir) {
  return nlohmann::json::parse(dir.read("machine.json"));
}

std::string drill_samples_dir() {
  const char* given = std::getenv("VEXUL_DRILL_SAMPLES");
  return given != nullptr ? given : VEXUL_SOURCE_DIR "/../shared/drill-samples";
}

}  // namespace vexul::test
