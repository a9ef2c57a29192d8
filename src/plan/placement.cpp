// Moving the board to the machine's magnitudes, the same for every job.
#include "plan/placement.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "plan/tour.h"

namespace vexul::plan {

namespace {

struct Extent {
  double min_x = std::numeric_limits<double>::infinity(), max_x = -min_x;
  double min_y = min_x, max_y = -min_x;
};

void extend(Extent& e, const PlanHole& h) {
  e.min_x = std::min(e.min_x, h.x);
  e.max_x = std::max(e.max_x, h.x);
  e.min_y = std::min(e.min_y, h.y);
  e.max_y = std::max(e.max_y, h.y);
}

Extent extent_of(const std::vector<Job>& jobs, const std::vector<PlanHole>& also) {
  Extent e;
  for (const Job& job : jobs)
    for (const PlanHole& h : job.holes) extend(e, h);
  for (const PlanHole& h : also) extend(e, h);
  return e;
}

// The front's origin moved down by under a place of the X grid (a unit
// without one), so the axis falls on a place and mirrored holes round as
// their front ones do; the back is the front's placement mirrored about the
// axis.
void about_axis(Placement& p, double axis, double unit, bool back) {
  const AxisGrid& g = p.grid[kMotorX];
  const double pitch = g.exact ? g.pitch : 1;
  const double k = std::ceil(((axis - p.x0) / unit - 1e-9) / pitch) * pitch;
  p.x0 = axis - k * unit;
  p.axis_mm = axis;
  p.axis_units = k;
  if (!back) return;
  p.x0 = 2 * axis - p.x0;
  p.x_mm_per_unit = -unit;
}

std::string mm_text(double mm) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", mm);
  return buf;
}

// The smallest unit, to two significant figures, in which span_mm fits the
// machine's coordinates.
std::string unit_needed(double span_mm) {
  const double exact = span_mm / kMaxCoordinate;
  const double scale = std::pow(10.0, std::floor(std::log10(exact)) - 1);
  const double unit = std::ceil(exact / scale - 1e-9) * scale;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*fmm", std::max(0, static_cast<int>(-std::floor(std::log10(scale)))), unit);
  return buf;
}

// The first hole outside 0 to 32767 units, or nullptr.
const PlanHole* outside(const std::vector<Job>& jobs, const Placement& p, char& axis, int& value) {
  for (const Job& job : jobs)
    for (const PlanHole& h : job.holes) {
      const MachinePoint m = to_machine(p, h);
      if (m.x < 0 || m.x > kMaxCoordinate || m.y < 0 || m.y > kMaxCoordinate) {
        axis = m.x < 0 || m.x > kMaxCoordinate ? 'X' : 'Y';
        value = axis == 'X' ? m.x : m.y;
        return &h;
      }
    }
  return nullptr;
}

// The nearest place to u units of places `pitch` apart from 0; places that
// are no whole unit (no exact grid) are rounded to one.
double nearest_place(double u, double pitch) { return std::round(pitch * std::round(u / pitch)); }

// On a board bored from both sides, X is counted from the pin axis: the
// front's and the back's distances from it are then the same double,
// negated, and a hole halfway between two places goes the same way on both.
double machine_x(const Placement& p, const PlanHole& h) {
  const AxisGrid& g = p.grid[kMotorX];
  const double u = (h.x - p.x0) / p.x_mm_per_unit;
  if (!g.set) return std::round(u);
  if (!g.exact || !p.axis_mm) return nearest_place(u, g.pitch);
  return p.axis_units + g.pitch * std::round((h.x - *p.axis_mm) / p.x_mm_per_unit / g.pitch);
}

double machine_y(const Placement& p, const PlanHole& h) {
  const double u = (h.y - p.y0) / p.y_mm_per_unit;
  return p.grid[kMotorY].set ? nearest_place(u, p.grid[kMotorY].pitch) : std::round(u);
}

}  // namespace

MachinePoint to_machine(const Placement& p, const PlanHole& h) {
  const double hx = machine_x(p, h);
  const double hy = machine_y(p, h);
  auto clamp = [](double v) { return static_cast<int>(std::max(-1e9, std::min(1e9, v))); };
  return {clamp(hx), clamp(hy)};
}

Outcome place(const std::vector<Job>& jobs, const PlacementOptions& o, Placement& p,
              const std::vector<PlanHole>& also) {
  const Extent e = extent_of(jobs, also);
  p.grid = o.grid;
  p.x_mm_per_unit = o.mirror_x ? -o.unit_mm : o.unit_mm;
  p.y_mm_per_unit = o.mirror_y ? -o.unit_mm : o.unit_mm;
  if (o.keep_origin) {
    p.x0 = p.y0 = 0;
  } else {
    p.x0 = o.mirror_x ? e.max_x + o.margin_mm : e.min_x - o.margin_mm;
    p.y0 = o.mirror_y ? e.max_y + o.margin_mm : e.min_y - o.margin_mm;
  }
  if (o.axis_x_mm) about_axis(p, *o.axis_x_mm, o.unit_mm, o.back);
  char axis = 0;
  int value = 0;
  const PlanHole* h = outside(jobs, p, axis, value);
  if (h == nullptr) return Outcome();
  const std::string file = o.sources.size() > 1 && h->source >= 0 ? o.sources[h->source] + " " : std::string();
  const std::string line = h->source < 0 ? "a pin" : file + "line " + std::to_string(h->line);
  const std::string where = "the hole at X " + mm_text(h->x) + " Y " + mm_text(h->y) + " mm (" + line +
                            ") would stand at " + axis + " " + std::to_string(value);
  if (value < 0)
    return Outcome::refusal(where + ", below 0: with --origin file" +
                            (o.mirror_x || o.mirror_y ? " and --mirror" : "") +
                            " every hole must lie on the positive side; leave out --origin file to move the board");
  const double span = axis == 'X' ? std::max(std::abs(e.max_x - p.x0), std::abs(e.min_x - p.x0))
                                  : std::max(std::abs(e.max_y - p.y0), std::abs(e.min_y - p.y0));
  char unit[32];
  std::snprintf(unit, sizeof unit, "%gmm", o.unit_mm);
  const std::string needed = unit_needed(span);
  // The machine's settings count hole-file units: a coarser unit needs them
  // made smaller by as much, or every move goes too far.
  char factor[32];
  std::snprintf(factor, sizeof factor, "%g", std::stod(needed) / o.unit_mm);
  return Outcome::refusal("the board does not fit the machine's coordinates in units of " + std::string(unit) +
                          ": " + where + ", beyond 32767; it needs --hole-unit " + needed +
                          " or coarser, and then cof_pox and cof_poy of vexul.cfg (and vexul.travel), which count "
                          "hole-file units, divided by " + factor + " with it");
}

std::vector<int> keep_least_dropping(const std::vector<Job>& jobs, const JobSettings& js, Placement& p) {
  const auto placed = [&](const Placement& with) {
    std::vector<std::vector<Hole>> all;
    for (const Job& job : jobs) {
      std::vector<Hole> holes;
      for (const PlanHole& h : job.holes) {
        const MachinePoint m = to_machine(with, h);
        holes.push_back(Hole{static_cast<int16_t>(m.x), static_cast<int16_t>(m.y)});
      }
      std::vector<Hole> in_rows;
      for (uint32_t i : rows_order(holes)) in_rows.push_back(holes[i]);
      all.push_back(std::move(in_rows));
    }
    return all;
  };
  std::vector<int> kept;
  for (int axis = 0; axis < kTableAxes; ++axis) {
    if (p.grid[axis].exact) continue;
    Placement cad = p;
    cad.grid[axis] = AxisGrid{};
    if (dropped_remainders(placed(cad), js, axis) < dropped_remainders(placed(p), js, axis)) {
      p = cad;
      kept.push_back(axis);
    }
  }
  return kept;
}

Moved most_moved(const std::vector<Job>& jobs, const Placement& p, const std::vector<PlanHole>& also) {
  Moved most;
  const auto look = [&](const PlanHole& h) {
    const MachinePoint m = to_machine(p, h);
    most.x_mm = std::max(most.x_mm, std::abs(p.x0 + m.x * p.x_mm_per_unit - h.x));
    most.y_mm = std::max(most.y_mm, std::abs(p.y0 + m.y * p.y_mm_per_unit - h.y));
  };
  for (const Job& job : jobs)
    for (const PlanHole& h : job.holes) look(h);
  for (const PlanHole& h : also) look(h);
  return most;
}

}  // namespace vexul::plan
