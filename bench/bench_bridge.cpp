// The lateness of every step of one long ramped table move on the real
// clock, side by side: the direct backend (the drive's own waits, the
// simulated machine on the port) and the USB bridge (the board's firmware in
// simavr paced to the wall clock, fed over its line by the bridge backend),
// first on an idle PC, then with every CPU kept busy. A direct step's
// lateness is against its deadline, as the drive measures it; a bridged
// step's is its pattern's time on the chip's clock against its planned time,
// the two aligned at the step that came earliest against its plan.
// Usage: bench_bridge [FIRMWARE.elf] (build/firmware/vexul-bridge.elf)
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "bridge_sim/cable.h"
#include "bridge_sim/chip.h"
#include "latency/latency.h"
#include "motion/drive.h"
#include "platform/bridge_port.h"
#include "sim/machine.h"
#include "timing_support.h"

namespace {

using bench::now_ns;
constexpr uint64_t kSteps = 15000;  // 1 ms ramping to 0.2 ms: about 3 s
constexpr uint8_t kSelectBits = 0x70;

// The board's chip run by a thread of its own, kept to the wall clock; the
// PC's end of its line waits in real time.
class PacedBoard : public vexul::SerialLine {
 public:
  explicit PacedBoard(vexul::bridge_sim::Chip& chip) : chip_(chip), thread_([this] { run(); }) {}
  ~PacedBoard() override {
    {
      std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
    }
    thread_.join();
  }
  bool write(const uint8_t* bytes, size_t n) override {
    std::lock_guard<std::mutex> lock(m_);
    to_chip_.insert(to_chip_.end(), bytes, bytes + n);
    return true;
  }
  ssize_t read(uint8_t* into, size_t room, int64_t deadline_ns) override {
    std::unique_lock<std::mutex> lock(m_);
    while (from_chip_.empty() && now_ns() < deadline_ns)
      came_.wait_for(lock, std::chrono::nanoseconds(std::max<int64_t>(deadline_ns - now_ns(), 0)));
    const size_t n = std::min(room, from_chip_.size());
    std::copy(from_chip_.begin(), from_chip_.begin() + static_cast<std::ptrdiff_t>(n), into);
    from_chip_.erase(from_chip_.begin(), from_chip_.begin() + static_cast<std::ptrdiff_t>(n));
    return static_cast<ssize_t>(n);
  }
  int64_t now_ns() override { return bench::now_ns(); }
  // How far the chip fell behind the wall clock at its worst, us.
  double worst_behind_us() const { return worst_behind_ns_ / 1e3; }

 private:
  void run() {
    const int64_t wall0 = bench::now_ns();
    const uint64_t cycles0 = chip_.cycles();
    uint64_t slices = 0;
    for (;;) {
      const int64_t wall = bench::now_ns() - wall0;
      const uint64_t target = cycles0 + static_cast<uint64_t>(wall) * 16 / 1000;
      const int64_t behind = static_cast<int64_t>((target - std::min(target, chip_.cycles())) * 1000 / 16);
      worst_behind_ns_ = std::max(worst_behind_ns_, behind);
      while (chip_.cycles() < target) {
        {
          std::lock_guard<std::mutex> lock(m_);
          if (stop_) return;
          // simavr's receiver takes a byte in about two of the line's byte times.
          if (!to_chip_.empty() && chip_.waiting_to_send() == 0 && ++slices % 2 == 0) {
            chip_.send({to_chip_.front()});
            to_chip_.pop_front();
          }
        }
        chip_.run(vexul::bridge_sim::kLineByteCycles);
        const std::vector<uint8_t> got = chip_.take_received();
        if (!got.empty()) {
          std::lock_guard<std::mutex> lock(m_);
          from_chip_.insert(from_chip_.end(), got.begin(), got.end());
          came_.notify_all();
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }

  vexul::bridge_sim::Chip& chip_;
  std::mutex m_;
  std::condition_variable came_;
  std::deque<uint8_t> to_chip_, from_chip_;
  bool stop_ = false;
  int64_t worst_behind_ns_ = 0;
  std::thread thread_;
};

// The bridge port with each strobe's planned time kept.
class PlannedTimes : public vexul::PortBackend {
 public:
  PlannedTimes(vexul::PortBackend& port, vexul::Clock& planning) : port_(port), planning_(planning) {}
  void write_data(uint8_t v) override { port_.write_data(v); }
  uint8_t read_status() override { return port_.read_status(); }
  uint8_t read_control() override { return port_.read_control(); }
  void write_control(uint8_t v) override { port_.write_control(v); }
  void strobe(uint8_t p, uint8_t s, uint8_t r) override {
    planned.push_back(planning_.monotonic_ns());
    port_.strobe(p, s, r);
  }
  void move_ends() override { port_.move_ends(); }
  std::vector<int64_t> planned;

 private:
  vexul::PortBackend& port_;
  vexul::Clock& planning_;
};

vexul::MotionSettings settings() {
  vexul::MotionSettings ms = vexul::example_motion_settings();  // A 10, AD1 4: down to 0.2 ms
  ms.cycle3 = 1;
  return ms;
}

const vexul::MotorMove kMove{vexul::kMotorX, vexul::kAway, static_cast<double>(kSteps), 1, vexul::kFullStep, 4};

struct Result {
  std::vector<double> late_us;
  std::string extra;
};

Result direct() {
  auto clock = vexul::make_real_clock();
  vexul::sim::Machine machine(*clock);
  Result r;
  vexul::LateSteps late;
  late.observer = [&](int64_t ns, int64_t) { r.late_us.push_back(static_cast<double>(ns) / 1e3); };
  vexul::rotate({machine, *clock, late}, settings(), kMove, 0);
  r.extra = std::to_string(machine.faults().size() + machine.faults_dropped()) + " faults on the machine";
  return r;
}

Result bridged(const char* elf) {
  std::unique_ptr<vexul::bridge_sim::Chip> chip;
  if (!vexul::bridge_sim::Chip::load(elf, chip).ok()) {
    std::fprintf(stderr, "bench_bridge: %s: cannot load the firmware\n", elf);
    std::exit(2);
  }
  vexul::sim::Machine machine(chip->clock());
  vexul::bridge_sim::Cable cable(*chip, machine);
  std::vector<uint64_t> taken;  // cycles of each pattern a motor took
  cable.on_data([&](uint64_t cycle, uint8_t data) {
    if (data & kSelectBits) taken.push_back(cycle);
  });
  auto calendar = vexul::make_real_clock();
  auto planning = vexul::make_planning_clock(*calendar);
  Result r;
  {
    auto line = std::make_unique<PacedBoard>(*chip);
    const PacedBoard* board = line.get();
    vexul::BridgePort port(std::move(line), "simulated board", *planning);
    if (!port.start(3000000000).ok()) std::exit(2);
    PlannedTimes planned(port, *planning);
    vexul::LateSteps late;
    vexul::rotate({planned, *planning, late}, settings(), kMove, 0);
    const vexul::BoardTiming t = port.timing();
    // The chip's clock and the plan are aligned at the step that came
    // earliest against its plan: every other step is later by its lateness.
    std::vector<double> offset;
    for (size_t k = 0; k < taken.size() && k < planned.planned.size(); ++k)
      offset.push_back(static_cast<double>(taken[k] - taken[0]) / 16.0 -
                       static_cast<double>(planned.planned[k] - planned.planned[0]) / 1e3);
    const double earliest = offset.empty() ? 0 : *std::min_element(offset.begin(), offset.end());
    for (double o : offset) r.late_us.push_back(o - earliest);
    char buf[300];
    std::snprintf(buf, sizeof buf,
                  "board: %lu later than 4 us, the latest %.1f us; queue dry mid-move %llu times; %zu faults on the "
                  "machine; the simulated chip at worst %.1f ms behind the wall clock",
                  static_cast<unsigned long>(t.late), t.worst_ns / 1e3, static_cast<unsigned long long>(t.underruns),
                  machine.faults().size() + machine.faults_dropped(), board->worst_behind_us() / 1e3);
    r.extra = buf;
  }
  return r;
}

void report(const char* what, const Result& r) {
  const bench::Figures f = bench::figures(r.late_us);
  const size_t over4 = static_cast<size_t>(std::count_if(r.late_us.begin(), r.late_us.end(), [](double v) { return v > 4; }));
  bench::print_figures(what, f);
  std::printf("  %-34s %zu later than 4 us; %s\n", "", over4, r.extra.c_str());
}

// Every CPU kept busy while it stands.
class Load {
 public:
  Load() {
    for (unsigned k = 0; k < std::max(1u, std::thread::hardware_concurrency()); ++k)
      threads_.emplace_back([this] {
        volatile double x = 1;
        while (!stop_) x = x * 1.0000001 + 1e-9;
      });
  }
  ~Load() {
    stop_ = true;
    for (std::thread& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace

int main(int argc, char** argv) {
  const char* elf = argc > 1 ? argv[1] : "build/firmware/vexul-bridge.elf";
  std::printf("one X move of %llu steps from 1 ms down to 0.2 ms a step; lateness of every step\n",
              static_cast<unsigned long long>(kSteps));
  for (bool loaded : {false, true}) {
    std::printf("%s:\n", loaded ? "every CPU busy" : "idle PC");
    std::unique_ptr<Load> load;
    if (loaded) load = std::make_unique<Load>();
    report("direct, the PC's clock", direct());
    try {
      report("bridge, the board's timer", bridged(elf));
    } catch (const vexul::PortFailed& f) {
      std::printf("  bridge, the board's timer: %s\n", f.report.c_str());
    }
  }
  return 0;
}
