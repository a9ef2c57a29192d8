// The one line that says how a run ended and what comes next, written below
// the screen once the terminal is put back.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "job/board.h"

namespace vexul {

// The exit status of a run cancelled with ESC: the job or the board is not
// done and its record stands for the next run. A script tells it from 0 (all
// bored) and from 1 (a failure or an alarm).
constexpr int kCancelledStatus = 2;

struct RunEnd {
  // input_ended: the keys of a script ran out at a pause or a tool change;
  // the record stands as after ESC.
  enum class How { done, cancelled, input_ended, alarm };
  How how = How::done;
  std::string file;              // the hole file, as named on the command line
  const Board* board = nullptr;  // or the board, whose plan is its path
  size_t job = 0;                // the board's job the run stood at, from 0
  uint16_t hole = 0;             // the hole it stood at, from 1; 0: at the job's tool change
  uint16_t plunged = 0;          // the job's hole whose plunge began last in this run; 0: none
  uint16_t resume_from = 0;      // the hole this run went on from; 0: the first
  uint16_t holes = 0;            // of the job file: fewer than read after ESC in the ordering
  uint16_t holes_read = 0;       // of the hole file
};

// "vexul: board.drl cancelled at hole 2 of 3: run it again and answer Y to
// go on from there", and the like for a job done, a board, an alarm.
std::string end_line(const RunEnd& end);

}  // namespace vexul
