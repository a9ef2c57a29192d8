// The summary <stem>.plan.json: where the jobs came from and how to map each
// written hole back onto the board.
#pragma once
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plan/jobs.h"
#include "plan/placement.h"

namespace vexul::plan {

// files[i] is the hole file of jobs[i], empty for a job with no hole.
nlohmann::ordered_json plan_summary(const std::string& source, double unit_mm, const Placement& placement,
                            const std::vector<Job>& jobs, const std::vector<std::string>& files,
                            const std::vector<std::string>& warnings);

}  // namespace vexul::plan
