// Steps that came later than the PC should have sent them: every step's real
// start measured against its deadline, counted over the whole run.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace vexul {

// Hears of every step measured, beside the count: the PC check keeps them all.
using StepObserver = std::function<void(int64_t lateness_ns, int64_t period_ns)>;

struct LateSteps {
  uint64_t steps = 0;     // steps measured against a deadline
  uint64_t late = 0;      // of them, later than their threshold
  int64_t worst_ns = 0;   // the latest of all measured steps
  StepObserver observer;  // empty: nobody
};

// A step of a period_ns period is late past a quarter of the period, or past
// 250 us, whichever is less: the quarter judges fast steps by their own
// period, the 250 us keeps a quarter of a slow step from hiding long delays.
int64_t late_threshold_ns(int64_t period_ns);

// A step with a deadline, lateness_ns after it (negative: early).
void note_step(LateSteps& count, int64_t lateness_ns, int64_t period_ns);


// The operator's line after a job:
// "vexul: 3 of 51234 steps late (past min(period/4, 250 us)), the worst 4.210 ms late",
// then what the job knows of the holes they touched ("; 2 holes ...").
std::string late_steps_line(const LateSteps& count, const std::string& holes = "");

}  // namespace vexul
