// The order in which each job of a drill file is written, and what the
// planned, the row and the file order of it cost.
#pragma once
#include <string>
#include <vector>

#include "plan/cost.h"
#include "plan/jobs.h"
#include "plan/placement.h"
#include "plan/tour.h"

namespace vexul::plan {

// A job's costs in seconds of table motion (with a vexul.cfg) or in
// millimetres of X plus Y travel (without one).
struct JobCost {
  double planned = 0, rows = 0, file = 0;
  std::string unit;  // "s" or "mm"
};

struct JobOrder {
  std::vector<size_t> order;      // the job's holes, as they are written
  Order chosen = Order::shortest; // the row or the file order where it cost less
  JobCost cost;
};

// Every job placed as it is written, then ordered; the costs per unit of
// unit_mm (one hole-file unit) when they are travel.
std::vector<JobOrder> order_jobs(const std::vector<Job>& jobs, const Placement& placement, const MoveCost& cost,
                                 Order wanted, double unit_mm);

// "shortest order: 812.3 mm, rows 1520.4 mm (-46.6 %), file 1733.0 mm".
std::string cost_text(const JobOrder& job);

}  // namespace vexul::plan
