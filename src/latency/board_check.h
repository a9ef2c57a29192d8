// The check of a USB bridge board: the drive's step loop queued on the board
// at each period, its strobes selecting no motor of the machine (a machine
// on the cable holds still), and the board's own figures of how late it
// replayed them, with a verdict against the moves of the settings.
#pragma once
#include <cstdio>
#include <vector>

#include "latency/latency.h"
#include "motion/settings.h"
#include "platform/bridge_port.h"
#include "platform/clock.h"

namespace vexul {

struct BoardCheck {
  BridgePort& port;
  Clock& step_clock;  // the board's planning clock
  const char* device;
  const MotionSettings& motion;  // the settings judged
  const char* settings_name;     // where they come from: "vexul.cfg"
  double seconds;                // shared among the periods measured
  std::FILE* out;
};

// How the board kept one period's steps.
struct BoardRun {
  double period_ms = 0;
  uint64_t steps = 0;
  BoardTiming timing;
};

// fit: every event within 4 us of its time and the queue never ran dry
// mid-move; marginal: later events, none past the fastest move's threshold
// of lateness (a quarter of its period, at most 250 us); not fit: later
// than that, a queue that ran dry (a step missing), or nothing replayed.
Verdict board_verdict(const std::vector<BoardRun>& runs, double rule_ms);

// 0 fit, 2 marginal, 3 not fit; 128 + the signal after a Ctrl-C, which ends
// the measuring early and is judged with what was replayed.
int check_board(const BoardCheck& check);

}  // namespace vexul
