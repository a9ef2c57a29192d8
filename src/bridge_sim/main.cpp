// vexul-bridge-sim: the bridge board's firmware in simavr, its pins wired to
// the simulated machine and its serial line on a pseudo-terminal, paced to
// the real clock, until SIGTERM.
#include <poll.h>

#include <cstdio>
#include <ctime>
#include <memory>

#include "bridge_sim/cable.h"
#include "bridge_sim/chip.h"
#include "bridge_sim/pty.h"
#include "platform/stop.h"
#include "sim/machine.h"
#include "version.h"

namespace {

using vexul::bridge_sim::Chip;

constexpr const char* kUsage =
    "Usage: vexul-bridge-sim ELF\n"
    "Runs the bridge board's firmware image ELF (build/firmware/vexul-bridge.elf) on a\n"
    "simulated ATmega328P at 16 MHz, its pins wired to the simulated machine and its\n"
    "serial line on a pseudo-terminal, whose path is the first line on standard output.\n"
    "Point vexul at it with VEXUL_PORT=<that path>. It runs at the real clock's pace\n"
    "until SIGTERM, SIGINT or SIGHUP, then saves the machine file and ends.\n"
    "\n"
    "  --help       show this text\n"
    "  --version    show the version and the git revision\n"
    "\n"
    "Environment: VEXUL_MACHINE (the simulated machine's file), VEXUL_TIMELINE (a\n"
    "file for every pattern a motor takes, on the chip's clock). See vexul-bridge-sim(1).\n";

// The chip runs in slices of this much of its time, each once the real
// clock has reached it: a byte from the line waits at most this long.
constexpr uint64_t kSliceCycles = 16 * 500;  // 0.5 ms
constexpr uint64_t kBootCycles = 16 * 10000;  // 10 ms

int64_t real_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// Runs until a stop signal. The chip never runs ahead of the real clock;
// when the host is slow to keep up it runs on as fast as it can.
void run(Chip& chip, vexul::bridge_sim::Pty& pty) {
  const int64_t start_ns = real_ns();
  const uint64_t start_cycles = chip.cycles();
  while (vexul::stop_requested() == 0) {
    chip.send(pty.read_waiting());
    chip.run(kSliceCycles);
    pty.write(chip.take_received());
    const int64_t due_ns = start_ns + static_cast<int64_t>((chip.cycles() - start_cycles) * 125 / 2);
    const int64_t ahead_ms = (due_ns - real_ns()) / 1000000;
    if (ahead_ms <= 0) continue;
    pollfd p{pty.fd(), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(ahead_ms));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (vexul::answered_help_or_version(argc, argv, kUsage, "vexul-bridge-sim")) return 0;
  if (argc != 2) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  vexul::install_stop_handlers();
  std::unique_ptr<Chip> chip;
  if (vexul::Outcome loaded = Chip::load(argv[1], chip); !loaded.ok()) {
    std::fprintf(stderr, "vexul-bridge-sim: %s\n", loaded.report().c_str());
    return 1;
  }
  std::unique_ptr<vexul::sim::Machine> machine;
  if (vexul::Outcome opened = vexul::sim::machine_from_env(chip->clock(), machine); !opened.ok()) {
    std::fprintf(stderr, "vexul-bridge-sim: %s\n", opened.report().c_str());
    return 1;
  }
  vexul::bridge_sim::Cable cable(*chip, *machine);
  // The line is offered once the firmware listens on it, as a board that
  // has booted: its receiver drops what comes before.
  chip->run(kBootCycles);
  vexul::bridge_sim::Pty pty;
  if (vexul::Outcome made = pty.open(); !made.ok()) {
    std::fprintf(stderr, "vexul-bridge-sim: %s\n", made.report().c_str());
    return 1;
  }
  std::printf("%s\n", pty.path().c_str());
  std::fflush(stdout);
  try {
    run(*chip, pty);
  } catch (const vexul::bridge_sim::ChipStopped& stopped) {
    std::fprintf(stderr, "vexul-bridge-sim: %s\n", stopped.report.c_str());
    return 1;
  }
  return 0;  // the machine saves its file as it goes
}
