// Building the summary of one drill file's jobs.
#include "plan/summary.h"

#include "platform/report.h"

namespace vexul::plan {

nlohmann::ordered_json plan_summary(const std::string& source, double unit_mm, const Placement& placement,
                            const std::vector<Job>& jobs, const std::vector<std::string>& files,
                            const std::vector<std::string>& warnings, const std::vector<JobCost>& costs) {
  nlohmann::ordered_json out;
  // Outside text goes into the JSON valid and visible, as into a message.
  out["source"] = visible(source);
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
    if (i < costs.size())
      out["jobs"].back()["cost"] = {
          {"planned", costs[i].planned}, {"rows", costs[i].rows}, {"file", costs[i].file}, {"unit", costs[i].unit}};
  }
  out["warnings"] = nlohmann::ordered_json::array();
  for (const std::string& w : warnings) out["warnings"].push_back(visible(w));
  return out;
}

}  // namespace vexul::plan
