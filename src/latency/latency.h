// The check of a PC before a machine is connected: the drive's own step loop
// on a port that goes nowhere, every step's lateness kept, and a verdict.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "motion/settings.h"

namespace vexul {

// The shortest step period, in ms, that the drive can reach with the motion
// settings ms read from vexul.cfg (speedd, speedd2, speedd3, A, AD1, AD2): the
// ramps of the table moves and the plunge cycle run down to it. 0 or less
// when a ramp runs down to no wait at all.
double fastest_period_ms(const MotionSettings& ms);

// Runs `steps` steps of the drive, 1 ms apart and then period_ms apart, on
// the installed clock and a port that goes nowhere, with settings of its own;
// returns every measured
// step's lateness in ns. A stop (Ctrl-C) ends it early with what was measured.
std::vector<int64_t> run_steps(double period_ms, uint64_t steps);

struct Lateness {
  double period_ms = 0;
  size_t steps = 0;
  int64_t median_ns = 0, p99_ns = 0, p999_ns = 0, max_ns = 0;
  int64_t threshold_ns = 0;  // past this a step counts as late
  size_t late = 0;
};
Lateness summarise(std::vector<int64_t> lateness_ns, double period_ms);

// fit: no step late. marginal: late steps, but at most 1 in 1000 (p99.9
// within the threshold). not fit: more.
enum class Verdict { fit, marginal, not_fit };
Verdict judge(const Lateness& l);
const char* verdict_name(Verdict v);

// "period 1.000 ms: 30000 steps; lateness median 2.1 us, p99 ..."
std::string lateness_line(const Lateness& l);

}  // namespace vexul
