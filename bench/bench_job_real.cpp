// A whole job on the real clock and the simulated machine, in this process:
// a board of 100 holes in interleaved and in ramped mode, the screen drawn on
// a terminal pipe read at once or slowly, the drive's sleeping wait against
// the spin it replaced. Reports every step's lateness, the gap at a change
// between X and Y, and the CPU the job used after the calibration. Every
// strobe is also timed against the deadline of the wait before it, the waits
// after a move's first step apart from the rest.
// Usage: bench_job_real [holes [run]]   (about 1 s a hole and 10 s of calibration a
// run; run: the number of one run below, from 1)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "job/sequence.h"
#include "pc/pc.h"
#include "platform/realtime.h"
#include "sim/machine.h"
#include "timing_support.h"

namespace {

struct Run {
  const char* name;
  int xy_steps;  // 1: interleaved, 0: ramped
  bool spin;     // the former wait, without a real-time priority
  bool slow_terminal;
};

std::string scratch() {
  char tmpl[] = "/tmp/vexul-bench-real-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) std::exit(2);
  return tmpl;
}

// Rows of ten holes 300 units apart (60 full steps of X), every other hole
// 150 units up (60 half steps of Y), so that every move drives both motors;
// bored in the file's order.
void write_board(const std::string& dir, int holes, int xy_steps) {
  std::ofstream(dir + "/vexul.cfg") << xy_steps << " 20 20 0.02 0.02 80 4 30 4 6 10 4 4\n";
  std::ofstream f(dir + "/board.drl");
  char line[32];
  for (int i = 0; i < holes; ++i) {
    std::snprintf(line, sizeof line, "X+%05dY+%05d\n", 1000 + 300 * (i % 10),
                  1000 + 300 * (i / 10) + 150 * (i % 2));
    f << line;
  }
}

void run(const Run& r, int holes) {
  const std::string dir = scratch();
  write_board(dir, holes, r.xy_steps);
  const std::string here = std::filesystem::current_path();
  if (chdir(dir.c_str()) != 0) std::exit(2);

  bench::StepTiming timing;
  bench::CpuMeter cpu;
  int status = 0;
  size_t drawn = 0;
  int priority = 0;
  vexul::LateSteps late;
  {
    bench::PipeTerminal term(r.slow_terminal, "N");
    vexul::PcParts parts;
    std::unique_ptr<vexul::Clock> clock;
    if (r.spin) {
      clock = std::make_unique<bench::SpinClock>();
    } else {
      clock = vexul::make_real_clock();
    }
    parts.clock = std::make_unique<bench::WatchedClock>(std::move(clock), timing);
    parts.port = std::make_unique<bench::TimedPort<vexul::sim::Machine>>(timing, [&] { cpu.start(); }, *parts.clock);
    const char* rt = std::getenv("VEXUL_RT");
    parts.realtime = std::make_unique<vexul::Realtime>(!r.spin && !(rt != nullptr && std::string(rt) == "0"),
                                                       vexul::make_system_realtime_kernel());
    parts.terminal = term.make();
    vexul::Pc pc(std::move(parts));
    pc.late_steps().observer = timing.observer();
    status = vexul::run_job(pc, "board.drl");
    drawn = term.bytes;
    priority = pc.realtime()->grant().priority;
    late = pc.late_steps();
  }
  const double percent = cpu.percent(), seconds = cpu.seconds();
  if (chdir(here.c_str()) != 0) std::exit(2);
  std::filesystem::remove_all(dir);

  std::printf("%s: status %d, %.1f s after the calibration, CPU %.1f %% of one core, %zu bytes drawn, "
              "real-time priority %d, %llu of %llu measured steps late\n",
              r.name, status, seconds, percent, drawn, priority, static_cast<unsigned long long>(late.late),
              static_cast<unsigned long long>(late.steps));
  bench::print_figures("step lateness (measured by the drive)", bench::figures(timing.step_late_us));
  bench::print_figures("strobe after a move's first wait", bench::figures(timing.after_first_wait_us));
  bench::print_figures("strobe after any later wait", bench::figures(timing.after_later_wait_us));
  bench::print_figures("gap at a change X <-> Y", bench::figures(timing.motor_change_us));
  std::printf("  strobes past 50 us (a quarter of the fastest step, 0.2 ms): %zu after a first wait, %zu after a later one\n",
              bench::count_past(timing.after_first_wait_us, 50), bench::count_past(timing.after_later_wait_us, 50));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int holes = argc > 1 ? std::atoi(argv[1]) : 100;
  // The spin first: a real-time priority, once taken, stays with the thread.
  const Run runs[] = {
      {"interleaved, spin, terminal read at once", 1, true, false},
      {"ramped, spin, terminal read at once", 0, true, false},
      {"interleaved, sleep, terminal read at once", 1, false, false},
      {"interleaved, sleep, terminal read slowly", 1, false, true},
      {"ramped, sleep, terminal read at once", 0, false, false},
      {"ramped, sleep, terminal read slowly", 0, false, true},
  };
  const int only = argc > 2 ? std::atoi(argv[2]) : 0;
  for (int k = 1; k <= static_cast<int>(std::size(runs)); ++k)
    if (only == 0 || only == k) run(runs[k - 1], holes);
  return 0;
}
