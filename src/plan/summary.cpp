// Building the summary of one drill file's jobs.
#include "plan/summary.h"

#include "platform/report.h"

namespace vexul::plan {

nlohmann::ordered_json plan_summary(const std::string& source, double unit_mm, const Placement& placement,
                                    const WrittenJobs& written, const std::vector<std::string>& warnings) {
  const std::vector<Job>& jobs = written.jobs;
  const std::vector<std::string>& files = written.files;
  const std::vector<JobCost>& costs = written.costs;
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

namespace {

nlohmann::ordered_json sizes_json(const std::vector<CadSize>& sizes) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const CadSize& c : sizes)
    out.push_back({{"diameter_mm", c.diameter_mm}, {"holes", c.holes}, {"tools", c.tools}});
  return out;
}

nlohmann::ordered_json point_json(const Placement& p, const PlanHole& h) {
  const MachinePoint m = to_machine(p, h);
  return {{"x_mm", h.x}, {"y_mm", h.y}, {"x", m.x}, {"y", m.y}};
}

}  // namespace

void add_workshop(nlohmann::ordered_json& out, const Workshop& w, const std::vector<Job>& jobs, const Placement& p) {
  for (size_t i = 0; i < jobs.size() && i < out["jobs"].size(); ++i) {
    out["jobs"][i]["stands_for"] = jobs[i].sized ? sizes_json(jobs[i].stands_for) : nlohmann::ordered_json::array();
    out["jobs"][i]["pins"] = jobs[i].pins;
  }
  // Names from the command line: bytes that are no UTF-8 go in as \xNN.
  out["sources"] = nlohmann::ordered_json::array();
  for (const std::string& source : w.sources) out["sources"].push_back(visible(source));
  out["drills_mm"] = w.rack_mm.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(w.rack_mm);
  out["left_out"] = nlohmann::ordered_json::array();
  for (const LeftOut& l : w.left_out)
    out["left_out"].push_back({{"diameter_mm", l.size.diameter_mm},
                               {"holes", l.size.holes},
                               {"tools", l.size.tools},
                               {"source", visible(w.sources.at(l.first_source))},
                               {"first_line", l.first_line},
                               {"reason", l.reason}});
  out["side"] = w.sides.side == Side::none ? nlohmann::ordered_json(nullptr) : side_name(w.sides.side);
  out["axis"] = nullptr;
  if (w.sides.axis)
    out["axis"] = {{"x_mm", w.sides.axis_x_mm}, {"x", to_machine(p, {w.sides.axis_x_mm, 0, 0, -1}).x}};
  out["pins"] = nlohmann::ordered_json::array();
  for (const PlanHole& pin : w.sides.pins) out["pins"].push_back(point_json(p, pin));
  out["pin_diameter_mm"] = w.pin_diameter_mm > 0 ? nlohmann::ordered_json(w.pin_diameter_mm) : nullptr;
}

}  // namespace vexul::plan
