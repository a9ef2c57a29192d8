// The machine time of a board as the controller bores it: the start-up after
// the calibration, every job's table moves (with the re-homings its dropped
// fractions call for) and plunge cycles, the tool changes and the end. The
// operator's time at the prompts is not the machine's.
#pragma once
#include <cstdint>
#include <vector>

#include "job/config.h"
#include "job/holes.h"
#include "motion/settings.h"
#include "plan/cost.h"

namespace vexul::plan {

// The depth, in the tool's half steps below its top switch, at which the
// plunge-end sensor of the default simulated machine answers.
constexpr double kDefaultSensorDepth = 260;

// The probe's half steps before the plunge-end sensor answers at
// kDefaultSensorDepth: that depth less the two descents.
double default_probe_steps(const JobSettings& js);

struct JobTime {
  double moves_s = 0;    // table moves, re-homings and the end pass back to (0, 0)
  double plunges_s = 0;  // both descents, the probe, the retract and the tool's homing, every hole
  // Whole steps the table stands from each switch after the end pass (X
  // full, Y half steps): what the next homing creeps.
  double left_x = 0, left_y = 0;
  double total_s() const { return moves_s + plunges_s; }
};

struct BoardTime {
  std::vector<JobTime> jobs;
  double start_up_s = 0;      // after the calibration: the homings and the move out
  double tool_changes_s = 0;  // the homing before each job, the first one included
  double end_s = 0;           // the homing of the end sequence
  int tool_changes = 0;
  double total_s() const;
};

class RunTime {
 public:
  // probe_steps: half steps the probe makes at every hole.
  RunTime(const JobSettings& js, const MotionSettings& ms, double probe_steps);

  // One job from home through `holes` in this order and back.
  JobTime job(const std::vector<Hole>& holes) const;
  // The jobs in the order they are bored, each after a tool change.
  BoardTime board(const std::vector<std::vector<Hole>>& jobs) const;

  double start_up_s() const;
  // X and Y homed from `left` whole steps away (X full, Y half steps).
  double homing_s(double left_x, double left_y) const;

 private:
  double move_ms(double steps_x, double steps_y, bool one_call) const;

  JobSettings js_;
  CallTimes x_, y_;  // the table's drive calls, speed 1 ms
  double plunge_ms_ = 0;
  double start_up_tool_ms_ = 0;  // the tool's steps down at start-up and its creep back
};

}  // namespace vexul::plan
