// What the machine really did to a whole board: each plunge of the machine
// file given to the job whose turn it was, through the run log's job marks,
// and matched with that job's holes; a plunge at a hole of another job is
// one bored with the wrong drill.
#pragma once
#include <string>
#include <vector>

#include "job/config.h"
#include "job/holes.h"
#include "job/run_log.h"
#include "sim/machine_file.h"
#include "view/overlay.h"

namespace vexul::view {

struct BoardJobHoles {
  std::string file;  // the hole file as the plan names it
  std::string name;  // "0.80 mm", for the summary
  std::vector<Hole> holes;
};

struct BoardOverlay {
  std::vector<Overlay> jobs;  // holes and outcomes, by job; their stray and faults are empty
  std::vector<picture::WrongDrill> wrong_drill;
  std::vector<picture::Spot> stray;  // near no hole of any job, or with no job mark in the log
  std::vector<picture::FaultMark> faults;
  size_t unmarked = 0;     // machine plunges the log names no job for
  size_t unfinished = 0;   // log plunges the machine has no plunge for: plunges cut before the surface
};

// log: the plunges of the run log, in order, with their marks. Each machine
// plunge takes the next logged plunge whose hole stands within reach of it,
// passing over at most a few that have none (the cut runs' last plunges).
BoardOverlay compare_board(const std::vector<BoardJobHoles>& jobs, const sim::MachineRecord& record,
                           const std::vector<LoggedPlunge>& log, const JobSettings& js);

// "21 holes, 21 bored, 0 not bored, 0 off place, 0 with the wrong drill, 0
// plunges with no hole, 0 faults; 0.60 mm: 7 of 7 bored, ..."
std::string board_summary_line(const std::vector<BoardJobHoles>& jobs, const BoardOverlay& o,
                               const sim::MachineRecord& record);

// 0 when every hole of every job is bored at its place with its own drill
// and nothing else happened, else 3.
int board_exit_status(const BoardOverlay& o, const sim::MachineRecord& record);

}  // namespace vexul::view
