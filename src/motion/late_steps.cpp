// The run's count of late steps and the line that tells the operator.
#include "motion/late_steps.h"

#include <algorithm>
#include <cstdio>

namespace vexul {
namespace {
constexpr int64_t kMostLateNs = 250000;
}  // namespace

int64_t late_threshold_ns(int64_t period_ns) { return std::min(period_ns / 4, kMostLateNs); }

void note_step(LateSteps& count, int64_t lateness_ns, int64_t period_ns) {
  ++count.steps;
  if (lateness_ns > late_threshold_ns(period_ns)) ++count.late;
  count.worst_ns = std::max(count.worst_ns, lateness_ns);
  if (count.observer) count.observer(lateness_ns, period_ns);
}

std::string late_steps_line(const LateSteps& count, const std::string& holes) {
  char buf[160];
  std::snprintf(buf, sizeof buf,
                "vexul: %llu of %llu steps late (past a quarter of their period or 250 us), "
                "the worst %.3f ms late",
                static_cast<unsigned long long>(count.late),
                static_cast<unsigned long long>(count.steps), count.worst_ns / 1e6);
  std::string line = buf + holes;
  if (count.late > 0) line += ": see \"Late steps\" in docs/timing.md";
  return line;
}

}  // namespace vexul
