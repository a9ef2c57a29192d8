// Fuzzing plan.json as every program reads it (vexul-view here, vexul in
// board_plan): a summary is refused with a reason, or gives a unit finite and
// above 0, diameters finite and above 0 or 0 (no size), and every hole file
// once (a job of slots only has none); and a plan written out again reads
// back the same.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "view/plan_file.h"

namespace vexul::fuzz {
namespace {

using view::Plan;
using view::PlanJob;

bool positive(double v) { return std::isfinite(v) && v > 0; }

nlohmann::json written(const Plan& plan) {
  nlohmann::json jobs = nlohmann::json::array();
  for (const PlanJob& j : plan.jobs)
    jobs.push_back({{"file", j.file.empty() ? nlohmann::json(nullptr) : nlohmann::json(j.file)},
                    {"diameter_mm", j.diameter_mm > 0 ? nlohmann::json(j.diameter_mm) : nlohmann::json(nullptr)},
                    {"drill", j.drill},
                    {"tools", j.tools},
                    {"holes", j.holes}});
  return {{"source", plan.source}, {"unit_mm", plan.unit_mm}, {"jobs", jobs}};
}

bool same(const Plan& a, const Plan& b) {
  if (a.source != b.source || a.unit_mm != b.unit_mm || a.jobs.size() != b.jobs.size()) return false;
  for (size_t i = 0; i < a.jobs.size(); ++i) {
    const PlanJob &x = a.jobs[i], &y = b.jobs[i];
    if (x.file != y.file || x.diameter_mm != y.diameter_mm || x.drill != y.drill || x.tools != y.tools ||
        x.holes != y.holes)
      return false;
  }
  return true;
}

}  // namespace
}  // namespace vexul::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexul::fuzz;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const vexul::view::PlanRead read = vexul::view::parse_plan(bytes);
  if (!read.plan) {
    FUZZ_CHECK(!read.error.empty());
    return 0;
  }
  const Plan& plan = *read.plan;
  FUZZ_CHECK(read.error.empty() && positive(plan.unit_mm));
  std::vector<std::string> files;
  for (const PlanJob& job : plan.jobs) {
    FUZZ_CHECK(job.diameter_mm == 0 || positive(job.diameter_mm));
    FUZZ_CHECK(!job.drill.empty());
    if (job.file.empty()) continue;
    const std::string key = std::filesystem::path(job.file).lexically_normal().string();
    FUZZ_CHECK(std::find(files.begin(), files.end(), key) == files.end());
    files.push_back(key);
    const PlanJob* found = vexul::view::job_for(plan, job.file);
    FUZZ_CHECK(found != nullptr && std::filesystem::path(found->file).filename() ==
                                       std::filesystem::path(job.file).filename());
  }
  // Text that is not UTF-8 cannot be written back as JSON: only whole plans.
  std::string again;
  try {
    again = written(plan).dump();
  } catch (const nlohmann::json::type_error&) {
    return 0;
  }
  const vexul::view::PlanRead back = vexul::view::parse_plan(again);
  FUZZ_CHECK(back.plan && same(plan, *back.plan));
  return 0;
}
