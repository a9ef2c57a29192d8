// The jobs of one drill file: its holes grouped by drill diameter, since the
// machine has one spindle and the operator changes the drill between jobs.
#pragma once
#include <string>
#include <vector>

#include "plan/excellon.h"

namespace vexul::plan {

constexpr int kMaxJobHoles = 10000;  // the machine's hole table

struct PlanHole {
  double x = 0, y = 0;  // mm, in the drill file's coordinates
  int line = 0;         // where the file places it
  int source = 0;       // of several drill files, which
};

// A diameter as the CAD tool wrote it, and how many holes of it a job bores.
struct CadSize {
  double diameter_mm = 0;
  size_t holes = 0;
  std::vector<std::string> tools;
};

struct Job {
  double diameter_mm = 0;          // 0 for a tool of no size
  bool sized = true;               // false: the file never gives the size
  std::vector<std::string> tools;  // "T1", "T3": the file's tools of this size
  std::vector<PlanHole> holes;     // in the file's order
  int slots_left_out = 0;
  std::vector<CadSize> stands_for;  // the file's diameters this drill bores, smallest first
  bool pins = false;                // the alignment pins of a board bored from both sides
};

enum class SlotMode { leave_out, holes };

// One job per diameter (to the micrometre), smallest drill first; each tool
// of no size is a job of its own, after them. A slot is left out, or with
// SlotMode::holes bored as a row of holes half a diameter apart, where the
// slot stands in the file. What is left out is added to warnings.
std::vector<Job> make_jobs(const DrillFile& file, SlotMode slots, std::vector<std::string>& warnings);

// "D 0.80mm", the drill a job needs, to 3 decimals with trailing zeros
// dropped down to 2; "T5 no size" for a tool of no size.
std::string drill_label(const Job& job);

// "1 hole", "12 holes".
std::string holes_text(size_t count);

}  // namespace vexul::plan
