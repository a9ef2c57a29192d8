// The pin axis and the pins of a board bored from both sides.
#include "plan/sides.h"

#include <algorithm>
#include <limits>

namespace vexul::plan {

TwoSided plan_sides(const std::vector<Job>& jobs, Side side, const PinOptions& o) {
  TwoSided t;
  t.side = side;
  t.axis = side != Side::none || o.diameter_mm > 0;
  double min_x = std::numeric_limits<double>::infinity(), max_x = -min_x, min_y = min_x, max_y = -min_x;
  for (const Job& job : jobs)
    for (const PlanHole& h : job.holes) {
      min_x = std::min(min_x, h.x);
      max_x = std::max(max_x, h.x);
      min_y = std::min(min_y, h.y);
      max_y = std::max(max_y, h.y);
    }
  if (!t.axis || min_x > max_x) return t;
  t.axis_x_mm = (min_x + max_x) / 2;
  if (o.diameter_mm <= 0) return t;
  const double m = o.margin_mm, below = min_y - m, above = max_y + m;
  if (o.corners)
    t.pins = {{min_x - m, below, 0, -1}, {max_x + m, below, 0, -1},
              {min_x - m, above, 0, -1}, {max_x + m, above, 0, -1}};
  else
    t.pins = {{t.axis_x_mm, below, 0, -1}, {t.axis_x_mm, above, 0, -1}};
  return t;
}

Job pin_job(const TwoSided& sides, double diameter_mm) {
  Job job;
  job.diameter_mm = diameter_mm;
  job.tools = {"pins"};
  job.holes = sides.pins;
  job.pins = true;
  job.stands_for = {{diameter_mm, job.holes.size(), job.tools}};
  return job;
}

const char* side_name(Side side) { return side == Side::front ? "front" : side == Side::back ? "back" : ""; }

}  // namespace vexul::plan
