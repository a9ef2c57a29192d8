// Ordering the jobs of a drill file: the holes in machine units, a budget of
// kicks for the whole file, and the costs in seconds or millimetres.
#include "plan/orders.h"

#include <cmath>
#include <cstdio>

namespace vexul::plan {
namespace {

std::vector<Hole> machine_holes(const Job& job, const Placement& placement) {
  std::vector<Hole> holes;
  holes.reserve(job.holes.size());
  for (const PlanHole& h : job.holes) {
    const MachinePoint m = to_machine(placement, h);
    holes.push_back(Hole{static_cast<int16_t>(m.x), static_cast<int16_t>(m.y)});
  }
  return holes;
}

// To the thousandth: a summary of 229.4, not 229.39999999999998.
double rounded(double v) { return std::round(v * 1000.0) / 1000.0; }

const char* order_name(Order o) { return o == Order::rows ? "rows" : o == Order::file ? "file" : "shortest"; }

}  // namespace

std::vector<JobOrder> order_jobs(const std::vector<Job>& jobs, const Placement& placement, const MoveCost& cost,
                                 Order wanted, double unit_mm) {
  std::vector<size_t> sizes;
  for (const Job& job : jobs) sizes.push_back(job.holes.size());
  const std::vector<int64_t> kicks = kick_budgets(sizes);
  const double scale = cost.timed() ? 1.0 : unit_mm;
  std::vector<JobOrder> out;
  for (size_t i = 0; i < jobs.size(); ++i) {
    const Plan plan = plan_order(machine_holes(jobs[i], placement), cost, wanted, kicks[i]);
    JobOrder o;
    o.order.assign(plan.order.begin(), plan.order.end());
    o.chosen = plan.chosen;
    o.cost = {rounded(plan.planned * scale), rounded(plan.rows * scale), rounded(plan.file * scale),
              cost.timed() ? "s" : "mm"};
    out.push_back(std::move(o));
  }
  return out;
}

std::string cost_text(const JobOrder& job) {
  const JobCost& c = job.cost;
  const char* u = c.unit.c_str();
  char text[160];
  const double change = c.rows > 0 ? (c.planned / c.rows - 1) * 100 : 0.0;
  std::snprintf(text, sizeof text, "%s order: %.1f %s, rows %.1f %s (%+.1f %%), file %.1f %s", order_name(job.chosen),
                c.planned, u, c.rows, u, change, c.file, u);
  return text;
}

}  // namespace vexul::plan
