// The run's count of late steps and the line that tells the operator.
#include "motion/late_steps.h"

#include <algorithm>
#include <cstdio>

namespace vexul {
namespace {
LateSteps g_late;
StepObserver g_observer = nullptr;
constexpr int64_t kMostLateNs = 250000;
}  // namespace

int64_t late_threshold_ns(int64_t period_ns) { return std::min(period_ns / 4, kMostLateNs); }

void note_step(int64_t lateness_ns, int64_t period_ns) {
  ++g_late.steps;
  if (lateness_ns > late_threshold_ns(period_ns)) ++g_late.late;
  g_late.worst_ns = std::max(g_late.worst_ns, lateness_ns);
  if (g_observer != nullptr) g_observer(lateness_ns, period_ns);
}

void observe_steps(StepObserver observer) { g_observer = observer; }

const LateSteps& late_steps() { return g_late; }
void reset_late_steps() { g_late = LateSteps{}; }

std::string late_steps_line() {
  char buf[160];
  std::snprintf(buf, sizeof buf,
                "vexul: %llu of %llu steps late (past a quarter of their period or 250 us), "
                "the worst %.3f ms late",
                static_cast<unsigned long long>(g_late.late),
                static_cast<unsigned long long>(g_late.steps), g_late.worst_ns / 1e6);
  std::string line = buf;
  if (g_late.late > 0) line += ": see \"Late steps\" in the README";
  return line;
}

}  // namespace vexul
