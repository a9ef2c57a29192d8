// The drills a workshop owns, and the file's diameters put onto them: each
// hole takes the owned drill nearest its diameter within a tolerance, so the
// jobs are the rack's drills rather than every size a CAD tool writes.
#pragma once
#include <string>
#include <vector>

#include "plan/jobs.h"
#include "platform/outcome.h"

namespace vexul::plan {

// How far an owned drill may stand from a hole's diameter: larger by up to
// `larger_mm`, smaller by up to `smaller_mm`.
struct DrillTolerance {
  double larger_mm = 0.1;
  double smaller_mm = 0.05;
};

struct DrillRack {
  std::vector<double> diameters_mm;  // smallest first, each once
  DrillTolerance tolerance;
  bool leave_out_missing = false;  // holes with no drill left out, not refused
};

// "0.6,0.8,1.0" (mm), each above 0. A refusal saying why for anything else.
Outcome parse_drill_list(const std::string& text, std::vector<double>& diameters_mm);

// A rack file: one diameter a line, in mm (a "mm" after it allowed), with
// '#' comments and blank lines. A refusal names the line.
Outcome parse_drill_file(const std::string& text, std::vector<double>& diameters_mm);

// "+0.1/-0.05", "+0.1mm/-0.05mm", "+0.004in/-0.002in".
bool parse_drill_tolerance(const std::string& text, DrillTolerance& tolerance);

// The owned drill for a diameter: the nearest within the tolerance, the
// larger of two as near; -1 when none is within it.
int drill_for(const DrillRack& rack, double diameter_mm);

// A file's diameters that no drill bores: none of the rack, or none at all.
struct LeftOut {
  CadSize size;
  int first_line = 0;
  int first_source = 0;
  std::string reason;  // why no drill bores them
};

// The jobs of make_jobs put onto the rack: one job per owned drill used,
// smallest first, each with the diameters it stands for; tools of no size
// stay jobs of their own after them. A diameter with no drill is refused
// (naming it, its count and first line, sources[i] naming the drill file i)
// or, with leave_out_missing, left out and listed in left_out.
Outcome onto_drills(std::vector<Job>& jobs, const DrillRack& rack, const std::vector<std::string>& sources,
                    std::vector<LeftOut>& left_out);

// Without a rack: diameters within 0.005 mm of the smallest of them are one
// job (CAD tools write 1.0 and 1.0017 mm for one size), named by the largest.
void merge_close_sizes(std::vector<Job>& jobs);

// "0.95mm" as a diameter is shown in the mapping: to 3 decimals, trailing
// zeros dropped down to 2.
std::string mm_label(double mm);

}  // namespace vexul::plan
