// The pictures of --svg: one per job, its holes in its drill's colour and its
// path in the order of its hole file, and one of the whole board.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "job/holes.h"

#include "plan/jobs.h"
#include "plan/output.h"

namespace vexul::plan {

// names[i] is the hole file of jobs[i] (empty: none written); files holds
// the hole files' texts, which the pictures are drawn from as the machine
// parses them. Each job's picture is named as its hole file with .svg, the
// board's <stem>.svg.
// A side of a board bored from both: its name for the titles, the pin axis
// in hole-file units, and on the back the pins it stands on, where the front
// bored them.
struct SideView {
  std::string side;  // "front", "back"; empty: one side
  std::optional<double> axis_x;
  std::vector<Hole> pins_standing;
  double pin_diameter_mm = 0;  // 0: not known, drawn at the fixed size
};

// The hole files as written: names[i] is the hole file of jobs[i] (empty
// for a job of none), its text among files.
struct HoleFilesWritten {
  const std::vector<Job>& jobs;
  const std::vector<std::string>& names;
  const std::vector<OutputFile>& files;
};

std::vector<OutputFile> job_pictures(const std::string& source, const std::string& stem,
                                     const HoleFilesWritten& written, double unit_mm, const SideView& side = {});

}  // namespace vexul::plan
