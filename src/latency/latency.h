// The check of a PC before a machine is connected: the drive's own step loop
// on a port that goes nowhere, every step's lateness kept, and a verdict
// against the moves the settings make.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "motion/settings.h"
#include "platform/clock.h"
#include "platform/port.h"

namespace vexul {

// The settings of examples/vexul.cfg, judged for where no usable vexul.cfg
// stands: the tool at 4, 4 and 6 ms, A 10, AD1 and AD2 4.
MotionSettings example_motion_settings();

// A move the settings make, and where its ramp settles. A step later than
// the settled period can stall the motor: it has slowed down, and the next
// steps come at the full speed again.
struct SettingsMove {
  const char* name;  // "the X table move"
  double start_ms;   // its first step period
  int ramp;          // the limit it ramps by: 1 AD1, 2 AD2, 0 none
  double floor_ms;   // the period its ramp settles at
};
std::vector<SettingsMove> settings_moves(const MotionSettings& ms);

// The shortest step period, in ms, that the drive can reach with the motion
// settings ms read from vexul.cfg (speedd, speedd2, speedd3, A, AD1, AD2): the
// ramps of the table moves and the plunge cycle run down to it. 0 or less
// when a ramp runs down to no wait at all.
double fastest_period_ms(const MotionSettings& ms);
const SettingsMove& fastest_move(const std::vector<SettingsMove>& moves);

// What a run shows while it measures, written by the measuring thread and
// read by another: the steps measured so far at the current period and the
// latest of them. `tick` is called once per `steps_per_tick` steps.
struct Progress {
  std::atomic<uint64_t> steps{0};
  std::atomic<int64_t> worst_ns{0};
  uint64_t steps_per_tick = 1000;
  void (*tick)(void* context) = nullptr;
  void* context = nullptr;
};

// Every step's lateness, in memory that does not grow with the run (a day at
// 0.2 ms is 432 million steps): a count per nanosecond below 1 ms, per
// microsecond below 100 ms, and every later one whole. An early step counts
// as on time.
class LatenessRecord {
 public:
  static constexpr int64_t kFineNs = 1000000;     // to here by the nanosecond
  static constexpr int64_t kCoarseNs = 100000000;  // to here by the microsecond

  LatenessRecord();
  void add(int64_t lateness_ns);
  uint64_t steps() const { return steps_; }
  int64_t max_ns() const { return max_ns_; }
  // The lateness of the step at rank floor(q * steps) from the earliest;
  // to the microsecond below from 1 ms on. 0 for an empty record.
  int64_t quantile(double q) const;
  // The steps later than threshold_ns, which must be below kFineNs.
  uint64_t later_than(int64_t threshold_ns) const;

 private:
  std::vector<uint32_t> fine_, coarse_;
  std::vector<int64_t> later_;  // from kCoarseNs on, unsorted
  uint64_t steps_ = 0;
  int64_t max_ns_ = 0;
};

// Runs `steps` steps of the drive, 1 ms apart and then period_ms apart, on
// clock and a port that goes nowhere, with settings of its own;
// returns the lateness of every step measured at period_ms. A stop (Ctrl-C)
// ends it early with what was measured.
LatenessRecord run_steps(Clock& clock, double period_ms, uint64_t steps, Progress* progress = nullptr);
// The same on port and its clock: a board's, whose own figures tell the
// steps' lateness.
LatenessRecord run_steps(PortBackend& port, Clock& clock, double period_ms, uint64_t steps);

struct Lateness {
  double period_ms = 0;
  uint64_t steps = 0;
  int64_t median_ns = 0, p99_ns = 0, p999_ns = 0, max_ns = 0;
  int64_t threshold_ns = 0;  // past this a step of period_ms counts as late
  uint64_t late = 0;
  // Late for the fastest move of the settings, rule_ms: a pause measured at
  // one period may as well fall on that move.
  uint64_t late_for_rule = 0;
};
// rule_ms 0: the period's own threshold.
Lateness summarise(const LatenessRecord& record, double period_ms, double rule_ms = 0);

// "period 1.000 ms: 30000 steps; lateness median 2.1 us, p99 ..."
std::string lateness_line(const Lateness& l);

// fit: no step late for the fastest move. marginal: late steps, none later
// than the period of the fastest move, which a motor rides through. not fit:
// a step later than that, however rare, or nothing measured.
enum class Verdict { fit, marginal, not_fit };
const char* verdict_name(Verdict v);
// The exit status that says it: 0 fit, 2 marginal, 3 not fit.
int verdict_status(Verdict v);

struct Judgement {
  Verdict verdict = Verdict::not_fit;
  int64_t worst_ns = 0;  // the latest step of every period measured
  uint64_t steps = 0, late = 0;  // late: for the fastest move
};
// The runs judged against the period of the fastest move, rule_ms.
Judgement judge(const std::vector<Lateness>& runs, double rule_ms);

// The fastest settings this PC kept within the rule: the largest AD1 and AD2
// (with the A of the settings) whose ramps settle no faster than the worst
// lateness. 0 where even the start of a move was slower than that.
struct Kept {
  double ad1 = 0, ad2 = 0;
  double ad1_floor_ms = 0, ad2_floor_ms = 0;  // where the table's ramps then settle
  std::vector<SettingsMove> unkept;            // moves too fast whatever the ramp
};
Kept kept_settings(const MotionSettings& ms, int64_t worst_ns);

// The lines that say what the run found, after the figures of each period:
// the worst lateness, the fastest move, what was kept and the verdict.
std::vector<std::string> judgement_lines(const Judgement& j, const MotionSettings& ms, const char* settings_name);

}  // namespace vexul
