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
  size_t others = 0;       // machine plunges of runs of other plans, set aside
  std::string unaligned;   // not empty: the machine file and the log cannot be lined up, and why
};

// runs: the run log's runs in order; plan[r]: which plan run r was started
// on, 0 for this board (numbers above 0 tell other plans apart). Each machine
// plunge takes the next logged plunge whose hole stands within reach of it,
// passing over at most a few that have none (the cut runs' last plunges).
//
// A log may hold runs of other plans too (the two sides of a board bored in
// one folder), and the machine file all of the log's runs or only some
// plans' (one machine file to a side). Then every choice of the plans whose
// runs the machine file holds is lined up, and one fits when every machine
// plunge takes a line of its runs, every logged plunge passed over is one
// of the last few of its run, and in every run at least half of the
// plunges stand within reach of their lines. Of the choices that fit, the one with the
// most plunges within reach of their lines is taken; none that fits, or two
// as good that pair the plunges differently, is told in unaligned and
// nothing is matched. The plunges of other plans' runs are set aside. A log
// of this board's runs alone must take every machine plunge, at least half of
// them within reach of their lines.
BoardOverlay compare_board(const std::vector<BoardJobHoles>& jobs, const sim::MachineRecord& record,
                           const std::vector<LoggedRun>& runs, const std::vector<size_t>& plan,
                           const JobSettings& js);

// "21 holes, 21 bored, 0 not bored, 0 off place, 0 with the wrong drill, 0
// plunges with no hole, 0 faults; 0.60 mm: 7 of 7 bored, ..."
std::string board_summary_line(const std::vector<BoardJobHoles>& jobs, const BoardOverlay& o,
                               const sim::MachineRecord& record);

// 0 when every hole of every job is bored at its place with its own drill
// and nothing else happened, else 3.
int board_exit_status(const BoardOverlay& o, const sim::MachineRecord& record);

}  // namespace vexul::view
