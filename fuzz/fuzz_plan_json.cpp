// Fuzzing plan.json as vexul-view reads it: a summary is refused with a
// reason, or gives a unit and diameters that are finite and above 0 and a
// file name for every job; and a plan written out again reads back the same.
#include <cmath>
#include <filesystem>
#include <string>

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
    jobs.push_back({{"file", j.file}, {"diameter_mm", j.diameter_mm}, {"tools", j.tools}, {"holes", j.holes}});
  return {{"source", plan.source}, {"unit_mm", plan.unit_mm}, {"jobs", jobs}};
}

bool same(const Plan& a, const Plan& b) {
  if (a.source != b.source || a.unit_mm != b.unit_mm || a.jobs.size() != b.jobs.size()) return false;
  for (size_t i = 0; i < a.jobs.size(); ++i) {
    const PlanJob &x = a.jobs[i], &y = b.jobs[i];
    if (x.file != y.file || x.diameter_mm != y.diameter_mm || x.tools != y.tools || x.holes != y.holes) return false;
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
  for (const PlanJob& job : plan.jobs) {
    FUZZ_CHECK(!job.file.empty() && positive(job.diameter_mm));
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
