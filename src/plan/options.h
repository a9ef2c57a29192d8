// vexul-plan's command line: one table of options, read into one struct.
#pragma once
#include <string>

#include <vector>

#include "plan/drills.h"
#include "plan/excellon.h"
#include "plan/jobs.h"
#include "plan/placement.h"
#include "plan/sides.h"
#include "plan/tour.h"
#include "platform/outcome.h"

namespace vexul::plan {

struct PlanOptions {
  std::vector<std::string> drill_files;  // several: the files of one board, placed as one
  std::string out_dir = ".";
  DrillOptions drill;
  PlacementOptions placement;
  SlotMode slots = SlotMode::leave_out;
  Order order = Order::shortest;  // the order each job is written in
  std::string cfg;                // the machine's vexul.cfg, for costs in machine time
  double probe_steps = -1;        // half steps of the probe at each hole; below 0: the default machine's
  bool snap = true;               // with the machine's settings, every hole on the step grid
  bool help = false;
  bool version = false;
  bool svg = false;  // also the pictures of the jobs and the board
  bool force_units_flag = false;  // --force-units, given to drill.force_units
  std::string drills;       // --drills: a list of diameters or a rack file; empty: none
  DrillTolerance tolerance;
  bool leave_out_missing = false;
  PinOptions pins;
  Side side = Side::none;
};

// A refusal with the reason for an unknown option, a bad value, no drill
// file, or options that cannot go together.
Outcome parse_options(int argc, const char* const* argv, PlanOptions& options);

std::string usage_text();

// A length such as "0.01mm", "0.001in" or "1" (mm when no unit is named).
bool parse_length_mm(const std::string& text, double& mm);

}  // namespace vexul::plan
