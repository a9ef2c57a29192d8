// Cost of the simulated machine: nanoseconds per port write, and the cost of
// the file save that follows every plunge, over a 10000-hole job.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/clock.h"
#include "sim/machine.h"

namespace {

using vexul::sim::Machine;
using Clock = std::chrono::steady_clock;

constexpr uint8_t kAt[8] = {10, 2, 6, 4, 5, 1, 9, 8};
constexpr uint8_t kSelect[3] = {16, 32, 48};

// Strobes 1 ms apart on the virtual clock: slow enough for every rotor. A
// rotor `position` half steps from its switch stands at the switch's phase
// on from there; the motors by select code less one (Y, X, tool).
void strobe(vexul::Clock& clock, Machine& m, int motor, int32_t position) {
  const vexul::sim::Params defaults;
  const int32_t phase[3] = {defaults.y_switch_phase, defaults.x_switch_phase, defaults.tool_switch_phase};
  clock.wait_ns(1000000);
  const uint8_t p = kAt[(phase[motor] + position) & 7];
  m.write_data(p);
  m.write_data(p | kSelect[motor]);
  m.write_data(p);
}

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Ten million strobes spread over the three motors, each walking back and
// forth inside its travel with the tool above the board: no fault, no plunge.
void per_write(vexul::Clock& clock) {
  Machine m(clock);
  constexpr int64_t kStrobes = 10000000;
  int32_t pos[3] = {0, 0, 0};
  const int32_t span[3] = {30000, 30000, 150};
  const auto t0 = Clock::now();
  for (int64_t i = 0; i < kStrobes; ++i) {
    const int motor = static_cast<int>(i % 3);
    const int64_t lap = (i / 3) % (2 * span[motor]);
    pos[motor] += lap < span[motor] ? 1 : -1;
    strobe(clock, m, motor, pos[motor]);
  }
  const double s = seconds_since(t0);
  const uint8_t status = m.read_status();
  std::printf("port writes: %.2f ns per write (%lld strobes in %.3f s; faults %zu, status 0x%02X)\n",
              s * 1e9 / (3.0 * kStrobes), static_cast<long long>(kStrobes), s, m.faults().size(), status);
}

// A job's worth of plunges on a file-backed machine; each one saves the file.
void per_plunge(vexul::Clock& clock, const std::string& dir) {
  const std::string path = dir + "/machine.json";
  std::unique_ptr<Machine> m;
  if (const vexul::Outcome opened = Machine::open(clock, path, m); !opened.ok()) {
    std::fprintf(stderr, "%s\n", opened.report().c_str());
    return;
  }
  constexpr int kHoles = 10000;
  int32_t tool = 0;
  const auto t0 = Clock::now();
  for (int h = 1; h <= kHoles; ++h) {
    strobe(clock, *m, 1, h);
    while (tool < 200) strobe(clock, *m, 2, ++tool);
    while (tool > 190) strobe(clock, *m, 2, --tool);
  }
  const double s = seconds_since(t0);
  std::printf("plunges with saves: %.1f us per plunge (%d plunges in %.3f s; %zu on record)\n",
              s * 1e6 / kHoles, kHoles, s, m->plunges().size());
  m.reset();
  std::remove(path.c_str());
}

}  // namespace

int main() {
  const std::unique_ptr<vexul::Clock> clock = vexul::make_virtual_clock();
  per_write(*clock);
  char tmpl[] = "/tmp/vexul-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  per_plunge(*clock, tmpl);
  rmdir(tmpl);
  return 0;
}
