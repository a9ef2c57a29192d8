// Reading plan summaries.
#include "view/plan_file.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "platform/files.h"

namespace vexul::view {

namespace {

// Far above the summary of ten thousand holes in every job.
constexpr size_t kMaxPlanFileBytes = size_t{64} << 20;

using nlohmann::json;

bool positive_number(const json& v) { return v.is_number() && std::isfinite(v.get<double>()) && v.get<double>() > 0; }

// The job at index i, or why it is not one.
std::string read_job(const json& j, size_t i, PlanJob& job) {
  const std::string where = "jobs[" + std::to_string(i) + "]";
  if (!j.is_object()) return where + " is not an object";
  const auto file = j.find("file");
  if (file == j.end() || !file->is_string() || file->get<std::string>().empty())
    return where + ".file is not a file name";
  job.file = file->get<std::string>();
  const auto d = j.find("diameter_mm");
  if (d == j.end() || !positive_number(*d)) return where + ".diameter_mm is not a diameter above 0";
  job.diameter_mm = d->get<double>();
  if (const auto t = j.find("tools"); t != j.end() && t->is_array())
    for (const json& name : *t)
      if (name.is_string()) job.tools.push_back(name.get<std::string>());
  if (const auto h = j.find("holes"); h != j.end() && h->is_number_integer()) job.holes = h->get<long>();
  return "";
}

std::string read_plan(const json& j, Plan& plan) {
  if (!j.is_object()) return "not a JSON object";
  const auto unit = j.find("unit_mm");
  if (unit == j.end() || !positive_number(*unit)) return "unit_mm is not a length above 0";
  plan.unit_mm = unit->get<double>();
  if (const auto s = j.find("source"); s != j.end() && s->is_string()) plan.source = s->get<std::string>();
  const auto jobs = j.find("jobs");
  if (jobs == j.end() || !jobs->is_array()) return "jobs is not a list";
  for (size_t i = 0; i < jobs->size(); ++i) {
    PlanJob job;
    if (std::string e = read_job((*jobs)[i], i, job); !e.empty()) return e;
    plan.jobs.push_back(std::move(job));
  }
  return "";
}

}  // namespace

PlanRead parse_plan(std::string_view bytes) {
  const json j = json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (j.is_discarded()) return {std::nullopt, "not valid JSON"};
  Plan plan;
  if (std::string e = read_plan(j, plan); !e.empty()) return {std::nullopt, e};
  return {std::move(plan), ""};
}

const PlanJob* job_for(const Plan& plan, const std::string& hole_file) {
  const std::string name = std::filesystem::path(hole_file).filename().string();
  for (const PlanJob& job : plan.jobs)
    if (std::filesystem::path(job.file).filename().string() == name) return &job;
  return nullptr;
}

PlanRead read_plan_file(Disk& disk, const std::string& path) {
  // A regular file only: a FIFO or a device named *.plan.json beside the hole
  // file is passed over, never waited on.
  const WholeFile file = read_whole_file(disk, path, kMaxPlanFileBytes);
  if (!file.ok()) return {std::nullopt, path + ": cannot be read: " + file.reason(kMaxPlanFileBytes)};
  PlanRead r = parse_plan(file.bytes);
  if (!r.plan) r.error = path + ": " + r.error;
  return r;
}

PlanBeside find_plan_beside(Disk& disk, const std::string& hole_file) {
  namespace fs = std::filesystem;
  PlanBeside found;
  const fs::path dir = fs::path(hole_file).parent_path();
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir.empty() ? "." : dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::string suffix = ".plan.json";
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      names.push_back((dir / name).string());
  }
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
