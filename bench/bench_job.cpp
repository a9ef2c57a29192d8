// A job of 10000 holes on the virtual clock and the simulated machine, driven
// by a script, as the program runs it: wall time and peak memory, without
// the machine file and with it, and what the file costs.
// Usage: bench_job [path/to/vexul] [holes]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

std::string scratch() {
  char tmpl[] = "/tmp/vexul-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) std::exit(2);
  return tmpl;
}

void write_job(const std::string& dir, int holes) {
  std::ofstream(dir + "/vexul.cfg") << "1 20 20 0.02 0.02 80 4 30 4 6 10 4 4\n";
  std::ofstream f(dir + "/board.drl");
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> at(0, 8000);
  char line[32];
  for (int i = 0; i < holes; ++i) {
    std::snprintf(line, sizeof line, "X+%05dY+%05d\n", at(rng), at(rng));
    f << line;
  }
  std::ofstream(dir + "/keys") << "Y";
}

struct Run {
  bool ok = false;
  double wall_s = 0, cpu_s = 0;
};

// One run of the job in a fresh folder; with_machine: the simulated machine
// saves its file (machine.json) after every plunge, as VEXUL_MACHINE asks.
Run run_job(const std::string& vexul, int holes, bool with_machine) {
  const std::string dir = scratch();
  write_job(dir, holes);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    int in = open("keys", O_RDONLY);
    int out = open("out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    setenv("VEXUL_CLOCK", "virtual", 1);
    if (with_machine)
      setenv("VEXUL_MACHINE", "machine.json", 1);
    else
      unsetenv("VEXUL_MACHINE");
    unsetenv("VEXUL_PORT");
    execl(vexul.c_str(), vexul.c_str(), "board.drl", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  Run r;
  r.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  r.cpu_s = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
  std::error_code ec;
  const auto file_bytes = std::filesystem::file_size(dir + "/machine.json", ec);
  std::printf("%d holes%s: exit %d, %.2f s wall, %.2f s user, %.2f s system, peak memory %ld kB", holes,
              with_machine ? ", machine file" : "", WIFEXITED(status) ? WEXITSTATUS(status) : -1, r.wall_s,
              ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6, ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6,
              ru.ru_maxrss);
  if (with_machine) std::printf(", file %.0f kB", ec ? 0.0 : file_bytes / 1024.0);
  std::printf("\n");
  std::filesystem::remove_all(dir);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string vexul = std::filesystem::absolute(
      argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::path(argv[0]).parent_path().parent_path() / "vexul");
  const int holes = argc > 2 ? std::atoi(argv[2]) : 10000;
  // The least of three runs each, in turn: the wall time of a shared PC
  // waits on others, the CPU time much less so.
  Run bare, filed;
  bool ok = true;
  for (int i = 0; i < 3; ++i) {
    const Run b = run_job(vexul, holes, false), f = run_job(vexul, holes, true);
    ok = ok && b.ok && f.ok;
    if (i == 0 || b.cpu_s < bare.cpu_s) bare = b;
    if (i == 0 || f.cpu_s < filed.cpu_s) filed = f;
  }
  std::printf("the machine file's cost: %.2f times the run without it in CPU time (%.2f s against %.2f s)\n",
              filed.cpu_s / bare.cpu_s, filed.cpu_s, bare.cpu_s);
  return ok ? 0 : 1;
}
