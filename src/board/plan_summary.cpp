// Reading plan.json: its JSON held within the bounds of a plan, then its
// fields.
#include "board/plan_summary.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "job/bounded_json.h"

namespace vexul {
namespace {

using nlohmann::json;

// A plan is an object of lists of objects of lists: four levels, a few more
// for what later versions add; a plan of a thousand jobs holds some tens of
// thousands of values.
constexpr JsonBounds kPlanBounds{12, 250000};

bool positive_number(const json& v) { return v.is_number() && std::isfinite(v.get<double>()) && v.get<double>() > 0; }

// What names the drill: the plan's own text, else the diameter, else the
// tool of no size.
std::string drill_of(const json& j, const PlanSummaryJob& job) {
  if (const auto d = j.find("drill"); d != j.end() && d->is_string() && !d->get<std::string>().empty())
    return d->get<std::string>();
  char text[40];
  if (job.diameter_mm > 0) {
    std::snprintf(text, sizeof text, "D %.2fmm", job.diameter_mm);
    return text;
  }
  return job.tools.empty() ? "?" : job.tools.front() + " no size";
}

// The job at index i, or a refusal saying why it is not one.
Outcome read_job(const json& j, size_t i, PlanSummaryJob& job) {
  const std::string where = "jobs[" + std::to_string(i) + "]";
  if (!j.is_object()) return Outcome::refusal(where + " is not an object");
  const auto file = j.find("file");
  if (file == j.end() || !(file->is_null() || (file->is_string() && !file->get<std::string>().empty())))
    return Outcome::refusal(where + ".file is not a file name");
  if (file->is_string()) job.file = file->get<std::string>();
  // The system would open the name only up to its NUL: two jobs could
  // name one hole file, and a file be bored that the plan does not name.
  if (job.file.find('\0') != std::string::npos)
    return Outcome::refusal(where + ".file is not a file name: it holds a NUL");
  if (const auto d = j.find("diameter_mm"); d != j.end() && !d->is_null()) {
    if (!positive_number(*d)) return Outcome::refusal(where + ".diameter_mm is not a diameter above 0");
    job.diameter_mm = d->get<double>();
  }
  if (const auto t = j.find("tools"); t != j.end() && t->is_array())
    for (const json& name : *t)
      if (name.is_string()) job.tools.push_back(name.get<std::string>());
  if (const auto h = j.find("holes"); h != j.end() && h->is_number_integer()) job.holes = h->get<long>();
  if (const auto s = j.find("sha256"); s != j.end() && s->is_string()) job.sha256 = s->get<std::string>();
  if (const auto t = j.find("time_s"); t != j.end() && t->is_number() && std::isfinite(t->get<double>()) &&
                                        t->get<double>() >= 0)
    job.time_s = t->get<double>();
  if (const auto p = j.find("pins"); p != j.end() && p->is_boolean()) job.pins = p->get<bool>();
  job.drill = drill_of(j, job);
  return Outcome();
}

// A whole number of hole-file units that a hole file can hold.
bool hole_unit(const json& v) {
  return v.is_number_integer() && v.get<long long>() >= INT16_MIN && v.get<long long>() <= INT16_MAX;
}

// The sides as far as they can be read: they are drawn, never bored.
PlanSides read_sides(const json& j) {
  PlanSides s;
  if (const auto side = j.find("side"); side != j.end() && side->is_string() &&
                                        (*side == "front" || *side == "back"))
    s.side = side->get<std::string>();
  if (const auto a = j.find("axis"); a != j.end() && a->is_object())
    if (const auto x = a->find("x"); x != a->end() && hole_unit(*x)) s.axis_x = x->get<double>();
  if (const auto pins = j.find("pins"); pins != j.end() && pins->is_array())
    for (const json& pin : *pins)
      if (pin.is_object() && pin.contains("x") && pin.contains("y") && hole_unit(pin["x"]) && hole_unit(pin["y"]))
        s.pins.push_back(Hole{pin["x"].get<int16_t>(), pin["y"].get<int16_t>()});
  if (const auto d = j.find("pin_diameter_mm"); d != j.end() && positive_number(*d))
    s.pin_diameter_mm = d->get<double>();
  return s;
}

// "b.txt" and "./b.txt" are one hole file.
std::string file_key(const std::string& file) { return std::filesystem::path(file).lexically_normal().string(); }

Outcome read_plan(const json& j, PlanSummary& plan) {
  if (!j.is_object()) return Outcome::refusal("not a JSON object");
  const auto unit = j.find("unit_mm");
  if (unit == j.end() || !positive_number(*unit)) return Outcome::refusal("unit_mm is not a length above 0");
  plan.unit_mm = unit->get<double>();
  if (const auto s = j.find("source"); s != j.end() && s->is_string()) plan.source = s->get<std::string>();
  if (const auto c = j.find("cof"); c != j.end() && c->is_object()) {
    const auto x = c->find("cof_pox"), y = c->find("cof_poy");
    if (x == c->end() || y == c->end() || !positive_number(*x) || !positive_number(*y))
      return Outcome::refusal("cof is not the two settings cof_pox and cof_poy above 0");
    plan.cof = std::array<double, 2>{x->get<double>(), y->get<double>()};
  }
  const auto jobs = j.find("jobs");
  if (jobs == j.end() || !jobs->is_array()) return Outcome::refusal("jobs is not a list");
  for (size_t i = 0; i < jobs->size(); ++i) {
    PlanSummaryJob job;
    if (Outcome read = read_job((*jobs)[i], i, job); !read.ok()) return read;
    for (size_t k = 0; k < plan.jobs.size() && !job.file.empty(); ++k)
      if (!plan.jobs[k].file.empty() && file_key(plan.jobs[k].file) == file_key(job.file))
        return Outcome::refusal("jobs[" + std::to_string(i) + "].file names the hole file of jobs[" +
                                std::to_string(k) + "] again: each is bored once");
    plan.jobs.push_back(std::move(job));
  }
  plan.sides = read_sides(j);
  return Outcome();
}

}  // namespace

Outcome parse_plan_summary(std::string_view bytes, PlanSummary& plan) {
  plan = PlanSummary{};
  json j;
  const JsonRead read = parse_bounded_json(bytes, kPlanBounds, j);
  if (read == JsonRead::beyond_bounds) return Outcome::refusal("nested deeper, or holding more values, than a plan ever does");
  if (read == JsonRead::not_json) return Outcome::refusal("not valid JSON");
  if (Outcome refused = read_plan(j, plan); !refused.ok()) {
    plan = PlanSummary{};
    return refused;
  }
  return Outcome();
}

}  // namespace vexul
