// Measures the ordering and the writing of a full job file: 10000 random
// holes, answer Y, into a temporary file, with the counts on the screen.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "console/layout.h"
#include "console/screen.h"
#include "job/ordering.h"
#include "pc/pc.h"
#include "sim/machine.h"

namespace {

// Answers the question with Y and has no further key; draws nothing.
class AnswerYes : public vexul::Terminal {
 public:
  void clear_terminal() override {}
  void draw(const vexul::ScreenImage&) override {}
  bool kbhit() override { return false; }
  int getch() override { return 'Y'; }
  void restore() override {}
};

}  // namespace

int main() {
  vexul::PcParts parts;
  parts.clock = vexul::make_virtual_clock();
  parts.port = std::make_unique<vexul::sim::Machine>(*parts.clock);
  parts.terminal = std::make_unique<AnswerYes>();
  vexul::Pc pc(std::move(parts));
  vexul::status_window(pc.screen());
  char path[] = "/tmp/vexul-bench-ordering-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return 1;
  close(fd);

  std::mt19937 random(1);
  std::uniform_int_distribution<int> coordinate(0, 32767);
  std::vector<vexul::Hole> holes(vexul::kMaxHoles);
  std::vector<double> ms;
  for (int run = 0; run < 21; ++run) {
    for (vexul::Hole& h : holes)
      h = {static_cast<int16_t>(coordinate(random)), static_cast<int16_t>(coordinate(random))};
    unsigned char ch = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto result = vexul::write_job_file(pc, path, holes.data(), vexul::kMaxHoles, ch);
    const auto end = std::chrono::steady_clock::now();
    if (!result.ok()) return 1;
    ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::remove(path);
  std::sort(ms.begin(), ms.end());
  std::printf("order and write %d holes: median %.2f ms, max %.2f ms (%zu runs)\n", vexul::kMaxHoles,
              ms[ms.size() / 2], ms.back(), ms.size());
  return 0;
}
