// Reading plan summaries.
#include "view/plan_file.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "platform/files.h"

namespace vexul::view {

PlanRead parse_plan(std::string_view bytes) {
  Plan plan;
  if (const Outcome read = parse_plan_summary(bytes, plan); !read.ok()) return {std::nullopt, read.report()};
  return {std::move(plan), ""};
}

const PlanJob* job_for(const Plan& plan, const std::string& hole_file) {
  const std::string name = std::filesystem::path(hole_file).filename().string();
  for (const PlanJob& job : plan.jobs)
    if (!job.file.empty() && std::filesystem::path(job.file).filename().string() == name) return &job;
  return nullptr;
}

PlanRead read_plan_file(Disk& disk, const std::string& path) {
  // A regular file only: a FIFO or a device named *.plan.json beside the hole
  // file is passed over, never waited on.
  const WholeFile file = read_whole_file(disk, path, kMostPlanBytes);
  if (!file.ok()) return {std::nullopt, path + ": cannot be read: " + file.reason(kMostPlanBytes)};
  PlanRead r = parse_plan(file.bytes);
  if (!r.plan) r.error = path + ": " + r.error;
  return r;
}

PlanBeside find_plan_beside(Disk& disk, const std::string& hole_file) {
  PlanBeside found;
  std::vector<std::string> entries, names;
  disk.list_folder(folder_of(hole_file), entries);  // a folder that cannot be read holds no plan
  const std::string suffix = ".plan.json";
  for (const std::string& name : entries)
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      names.push_back(folder_prefix_of(hole_file) + name);
  std::sort(names.begin(), names.end());
  for (const std::string& path : names) {
    PlanRead r = read_plan_file(disk, path);
    if (!r.plan) {
      found.warnings.push_back(r.error + "; passed over");
      continue;
    }
    if (job_for(*r.plan, hole_file) == nullptr) continue;
    found.plan = std::move(r.plan);
    found.path = path;
    return found;
  }
  return found;
}

}  // namespace vexul::view
