// The cost of a table move between two holes, as the tour planner weighs it:
// the machine's own time for the move from the settings of a vexul.cfg, or
// without them the X and Y travel.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "job/config.h"
#include "job/holes.h"
#include "motion/settings.h"

namespace vexul::plan {

// Waits of one drive call, in ms: the first step waits the start period,
// each later one speed / A less while the period is above speed / AD; a
// period that has reached 0 waits nothing. The same doubles in the same
// order as the drive computes them. The table runs until the period settles
// (or kMostRamp steps); later steps all wait the last period.
class CallTimes {
 public:
  CallTimes(double speed_ms, double A, double AD);
  // The waits of a call of `steps` whole steps.
  double ms(int64_t steps) const;

 private:
  static constexpr size_t kMostRamp = size_t{1} << 22;
  std::vector<double> total_;  // total_[n]: the waits of the first n steps
  double last_ = 0;            // the wait of every step past the table
};

// The homing of an axis `left` whole steps from its switch: the fast move
// back all but the margin, then the creep of the rest at one step a call.
double homing_ms(const CallTimes& call, double margin, double left);

// Reads path with the controller's own configuration reader and refuses the
// settings it would refuse. A refusal with the reason (the setting and its
// value, or why the file cannot be read), without the file's name.
Outcome read_machine_settings(Disk& disk, const std::string& path, JobSettings& js, MotionSettings& ms);

// The time of one axis's move of d hole-file units (d = 0 to 65535), as the
// step conversion and the drive make it: the whole steps the conversion
// makes of d, either in one ramped drive call or one call per step, each at
// the start period.
class AxisTiming {
 public:
  AxisTiming() = default;
  // whole_steps[d]: the steps of a move of d units; call: the axis's drive.
  AxisTiming(const std::vector<int64_t>& whole_steps, const CallTimes& call);

  double ramped_ms(int32_t d) const { return ramped_[d]; }
  double stepwise_ms(int32_t d) const { return stepwise_[d]; }

 private:
  std::vector<double> ramped_, stepwise_;  // by d
};

class MoveCost {
 public:
  // The sum of the X and Y distances, hole-file units.
  MoveCost() = default;
  // Machine time in seconds, from the settings read from a vexul.cfg (the
  // ramp settings A, AD1 and AD2 as the configuration reader holds them).
  MoveCost(const JobSettings& js, double A, double AD1, double AD2);

  // Reads path with the controller's own configuration reader and refuses
  // the settings it would refuse, as read_machine_settings does.
  static Outcome from_config_file(Disk& disk, const std::string& path, MoveCost& cost);

  // The same cost for a job of these holes, with the share of a re-homing
  // that each move's dropped fractions call for: the fraction of the
  // threshold it drops, times a homing from the holes' mean distance and the
  // move back out. Where every move is whole steps (the holes on the step
  // grid) the share is 0; without settings there is none.
  MoveCost for_holes(const std::vector<Hole>& holes) const;

  bool timed() const { return timed_; }

  double operator()(const Hole& a, const Hole& b) const {
    const int32_t dx = a.x > b.x ? a.x - b.x : b.x - a.x;
    const int32_t dy = a.y > b.y ? a.y - b.y : b.y - a.y;
    return timed_ ? seconds(dx, dy) : static_cast<double>(dx + dy);
  }

 private:
  double seconds(int32_t dx, int32_t dy) const;

  // What a move of d units costs and drops on each axis, d = 0 to 65535.
  struct Tables {
    std::array<AxisTiming, kTableAxes> timing;
    std::array<std::vector<double>, kTableAxes> share;  // of the threshold, by d
    std::array<CallTimes, kTableAxes> calls;
  };

  bool timed_ = false;
  uint16_t xy_steps_ = 1;
  std::shared_ptr<const Tables> tables_;
  std::array<double, kTableAxes> rehome_s_{};  // one re-homing of each axis, for_holes' job
};

// The cost of boring the holes in `order`: from home (0, 0) through every
// hole and back home, as the end pass drives.
double order_cost(const std::vector<Hole>& holes, const std::vector<uint32_t>& order, const MoveCost& cost);

}  // namespace vexul::plan
