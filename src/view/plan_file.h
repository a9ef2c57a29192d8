// The plan summary that vexul-plan writes beside its hole files
// (<stem>.plan.json): the hole-file unit and the drill of every job.
#pragma once
#include <optional>
#include <string>

#include "platform/files.h"
#include <string_view>
#include <vector>

#include "board/plan_summary.h"

namespace vexul::view {

// The plan as every program reads it: a job of slots only has no file, a
// tool of no size a diameter of 0.
using PlanJob = PlanSummaryJob;
using Plan = PlanSummary;

// The plan, or why the bytes are not one (error set, plan empty).
struct PlanRead {
  std::optional<Plan> plan;
  std::string error;
};

PlanRead parse_plan(std::string_view bytes);

// The job of a plan that names the hole file, by the file's name.
const PlanJob* job_for(const Plan& plan, const std::string& hole_file);

// A plan found beside a hole file: every *.plan.json in its directory is
// read, in name order, and the first whose jobs name the file is taken.
// Plans that cannot be read are passed over, each with a warning.
struct PlanBeside {
  std::optional<Plan> plan;
  std::string path;
  std::vector<std::string> warnings;
};

PlanBeside find_plan_beside(Disk& disk, const std::string& hole_file);

// Reads and parses one plan file; the error names the file.
PlanRead read_plan_file(Disk& disk, const std::string& path);

}  // namespace vexul::view
