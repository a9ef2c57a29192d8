// Building the summary of one drill file's jobs.
#include "plan/summary.h"

namespace vexul::plan {

nlohmann::ordered_json plan_summary(const std::string& source, double unit_mm, const Placement& placement,
                            const std::vector<Job>& jobs, const std::vector<std::string>& files,
                            const std::vector<std::string>& warnings) {
  nlohmann::ordered_json out;
  out["source"] = source;
  out["unit_mm"] = unit_mm;
  out["map"] = {{"x", {placement.x0, placement.x_mm_per_unit}}, {"y", {placement.y0, placement.y_mm_per_unit}}};
  out["jobs"] = nlohmann::ordered_json::array();
  for (size_t i = 0; i < jobs.size(); ++i) {
    const Job& job = jobs[i];
    out["jobs"].push_back({
        {"file", files[i].empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(files[i])},
        {"diameter_mm", job.sized ? nlohmann::ordered_json(job.diameter_mm) : nlohmann::ordered_json(nullptr)},
        {"tools", job.tools},
        {"holes", job.holes.size()},
        {"slots_left_out", job.slots_left_out},
    });
  }
  out["warnings"] = warnings;
  return out;
}

}  // namespace vexul::plan
