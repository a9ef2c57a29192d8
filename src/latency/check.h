// One run of the PC check on the PC passed in: what the system is, the
// measuring at each period, and the judgement, with the exit status.
#pragma once
#include <cstdio>
#include <vector>

#include "latency/system.h"
#include "motion/settings.h"
#include "platform/clock.h"
#include "platform/realtime.h"

namespace vexul {

struct PcCheck {
  Clock& clock;
  Realtime& realtime;  // asked for while the steps are measured, given back after
  SystemFiles& files;  // what the system lines are read from
  const MotionSettings& motion;  // the settings judged
  const char* settings_name;     // where they come from: "vexul.cfg"
  double seconds;                // shared among the periods measured
  std::FILE* out;
  bool terminal;  // out is a terminal: progress rewritten in place
};

// The periods to measure: 1 ms, and the fastest of the settings when shorter.
std::vector<double> periods_to_measure(const MotionSettings& ms);

// 0 fit, 2 marginal, 3 not fit; 128 + the signal after a Ctrl-C, which ends
// the measuring early and is judged with what was measured.
int check_pc(const PcCheck& check);

}  // namespace vexul
