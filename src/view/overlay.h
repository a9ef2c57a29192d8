// What the machine really did to a job: the machine file's plunges mapped
// back to hole-file units through the settings and matched with the holes,
// the faults placed where they happened, and the counts that sum it up.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "job/config.h"
#include "job/holes.h"
#include "picture/job_picture.h"
#include "sim/machine_file.h"

namespace vexul::view {

// How far, in hole-file units along each axis, a plunge may stand from its
// hole and still be at its place: one step of the axis, which the machine
// drops as a fraction, and the dropped distance the settings let add up
// before the axis is homed again (pogresh_x, pogresh_y).
struct Tolerance {
  double x, y;
};
Tolerance tolerance_of(const JobSettings& js);

// A plunge farther than this many tolerances from every hole, along either
// axis, belongs to no hole.
constexpr double kReach = 3.0;

struct Overlay {
  std::vector<picture::HoleMark> holes;  // in the order of the hole file
  std::vector<picture::Spot> stray;      // plunges with no hole near them
  std::vector<picture::FaultMark> faults;
};

Overlay compare(const std::vector<Hole>& holes, const sim::MachineRecord& record, const JobSettings& js);

// The record of the job's last run: the machine's runs from the last one that
// began afresh (its first plunge at the job's first hole, in the file's order
// or row by row) to the end, so that a job cut short and resumed is judged
// whole and a job bored again is not judged with the one before. A record
// that keeps no runs, or none that began afresh, is taken whole. first_run:
// how many runs the record held before those taken.
sim::MachineRecord last_run_of(const sim::MachineRecord& record, const std::vector<Hole>& holes,
                               const JobSettings& js, size_t& first_run);

struct Summary {
  size_t holes = 0, bored = 0, more_than_once = 0, not_bored = 0, off_place = 0, stray = 0;
  uint64_t faults = 0;  // kept and dropped
};

Summary summarise(const Overlay& overlay, const sim::MachineRecord& record);

// "26 holes, 26 bored, 0 not bored, 0 off place, 0 plunges with no hole, 0 faults"
std::string summary_line(const Summary& s);

// 0 when every hole is bored at its place and nothing else happened, else 3.
int exit_status(const Summary& s);

}  // namespace vexul::view
