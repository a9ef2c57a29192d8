// The summary <stem>.plan.json: where the jobs came from and how to map each
// written hole back onto the board.
#pragma once
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plan/jobs.h"
#include "plan/orders.h"
#include "plan/drills.h"
#include "plan/placement.h"
#include "plan/sides.h"

namespace vexul::plan {

// The jobs as written: files[i] is the hole file of jobs[i], empty for a
// job with no hole; costs[i], where given, what the order written for
// jobs[i] costs.
struct WrittenJobs {
  const std::vector<Job>& jobs;
  const std::vector<std::string>& files;
  const std::vector<JobCost>& costs;
};

nlohmann::ordered_json plan_summary(const std::string& source, double unit_mm, const Placement& placement,
                                    const WrittenJobs& written, const std::vector<std::string>& warnings);

// What the workshop added to a plan: the drill files read, the rack and
// what it could not bore, and the sides of a board bored from both.
struct Workshop {
  std::vector<std::string> sources;
  std::vector<double> rack_mm;  // empty: no --drills
  std::vector<LeftOut> left_out;
  TwoSided sides;
  double pin_diameter_mm = 0;
};

// Adds to a summary of plan_summary, for the same jobs: each job's file
// diameters ("stands_for") and whether it is the pins; the sources, the
// rack, the holes left out, the side, the pin axis and the pins.
void add_workshop(nlohmann::ordered_json& summary, const Workshop& workshop, const std::vector<Job>& jobs,
                  const Placement& placement);

}  // namespace vexul::plan
