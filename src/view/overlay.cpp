// Matching the machine's plunges with the holes of a job.
#include "view/overlay.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "job/steps.h"

namespace vexul::view {
namespace {

using picture::HoleMark;
using picture::HoleResult;
using picture::Spot;

// The holes by cells of one reach on each side, so that a plunge looks at
// the nine cells around it rather than at every hole.
class HoleGrid {
 public:
  HoleGrid(const std::vector<HoleMark>& holes, double cell_x, double cell_y) : cx_(cell_x), cy_(cell_y) {
    for (size_t i = 0; i < holes.size(); ++i) cells_[key(cell(holes[i].hole.x, cx_), cell(holes[i].hole.y, cy_))].push_back(i);
  }

  template <typename F>
  void near(double x, double y, F visit) const {
    const int64_t gx = cell(x, cx_), gy = cell(y, cy_);
    for (int64_t i = gx - 1; i <= gx + 1; ++i)
      for (int64_t j = gy - 1; j <= gy + 1; ++j) {
        auto it = cells_.find(key(i, j));
        if (it == cells_.end()) continue;
        for (size_t k : it->second) visit(k);
      }
  }

 private:
  static int64_t cell(double v, double size) { return static_cast<int64_t>(std::floor(v / size)); }
  static int64_t key(int64_t i, int64_t j) { return i * 1000003 + j; }
  double cx_, cy_;
  std::unordered_map<int64_t, std::vector<size_t>> cells_;
};

struct Tally {
  int at = 0;    // plunges at its place
  int off = 0;   // plunges near it but off its place
};

// The hole a plunge belongs to: the nearest within reach, measured in
// tolerances; among holes at the same place, the one bored least so far.
long nearest(const HoleGrid& grid, const std::vector<HoleMark>& holes, const std::vector<Tally>& tally, Spot p,
             Tolerance tol) {
  long best = -1;
  double best_d = 0;
  grid.near(p.x, p.y, [&](size_t k) {
    const double dx = (p.x - holes[k].hole.x) / tol.x, dy = (p.y - holes[k].hole.y) / tol.y;
    if (std::fabs(dx) > kReach || std::fabs(dy) > kReach) return;
    const double d = dx * dx + dy * dy;
    const auto load = [&](long i) { return tally[i].at + tally[i].off; };
    if (best < 0 || d < best_d || (d == best_d && load(k) < load(best))) best = static_cast<long>(k), best_d = d;
  });
  return best;
}

void place_plunge(HoleMark& h, Tally& t, Spot p, Tolerance tol) {
  const double dx = p.x - h.hole.x, dy = p.y - h.hole.y;
  if (std::fabs(dx) <= tol.x && std::fabs(dy) <= tol.y) {
    ++t.at;
    return;
  }
  ++t.off;
  const double off = std::hypot(dx, dy);
  if (off > h.off) h.off = off, h.plunge = p;
}

HoleResult outcome_of(const Tally& t) {
  if (t.off > 0) return HoleResult::off_place;
  return t.at > 0 ? HoleResult::bored : HoleResult::not_bored;
}

}  // namespace

Tolerance tolerance_of(const JobSettings& js) {
  // The thresholds are in thousands of hole-file units; one below 0 homes
  // before every hole.
  const double step_x = std::fabs(x_units_of_half_steps(js, kHalfStepsPerStepX));
  const double step_y = std::fabs(y_units_of_half_steps(js, 1));
  return {step_x + std::max(0.0, js.rehome_threshold[kMotorX]) * 1000.0,
          step_y + std::max(0.0, js.rehome_threshold[kMotorY]) * 1000.0};
}

Overlay compare(const std::vector<Hole>& holes, const sim::MachineRecord& record, const JobSettings& js) {
  const Tolerance tol = tolerance_of(js);
  Overlay o;
  for (const Hole& h : holes) o.holes.push_back(HoleMark{h});
  std::vector<Tally> tally(holes.size());
  const HoleGrid grid(o.holes, tol.x * kReach, tol.y * kReach);
  for (const sim::Plunge& pl : record.plunges) {
    const Spot p{x_units_of_half_steps(js, pl.x), y_units_of_half_steps(js, pl.y)};
    const long k = nearest(grid, o.holes, tally, p, tol);
    if (k < 0)
      o.stray.push_back(p);
    else
      place_plunge(o.holes[k], tally[k], p, tol);
  }
  for (size_t i = 0; i < holes.size(); ++i) {
    o.holes[i].outcome = outcome_of(tally[i]);
    o.holes[i].times = tally[i].at;
  }
  // A slip before the axis was homed in its run cannot misplace a hole: the
  // homing that follows finds the switch wherever the rotor jumped to.
  for (const sim::Fault& f : record.faults)
    if (!f.before_homing)
      o.faults.push_back({f.kind, {x_units_of_half_steps(js, f.x), y_units_of_half_steps(js, f.y)}});
  return o;
}

namespace {

// Does the plunge stand at the hole, as compare would place it?
bool at_hole(const sim::Plunge& pl, const Hole& h, const JobSettings& js, const Tolerance& tol) {
  return std::fabs(x_units_of_half_steps(js, pl.x) - h.x) <= tol.x * kReach &&
         std::fabs(y_units_of_half_steps(js, pl.y) - h.y) <= tol.y * kReach;
}

}  // namespace

sim::MachineRecord last_run_of(const sim::MachineRecord& record, const std::vector<Hole>& holes,
                               const JobSettings& js, size_t& first_run) {
  first_run = 0;
  if (holes.empty()) return record;
  const Tolerance tol = tolerance_of(js);
  const Hole first_in_rows = *std::min_element(holes.begin(), holes.end(), [](const Hole& a, const Hole& b) {
    return a.y < b.y || (a.y == b.y && a.x < b.x);
  });
  for (size_t r = record.runs.size(); r-- > 0;) {
    const sim::RunStart& start = record.runs[r];
    if (start.plunges >= record.plunges.size()) continue;
    const sim::Plunge& pl = record.plunges[start.plunges];
    if (!at_hole(pl, holes.front(), js, tol) && !at_hole(pl, first_in_rows, js, tol)) continue;
    sim::MachineRecord last;
    last.params = record.params;
    last.plunges.assign(record.plunges.begin() + static_cast<long>(start.plunges), record.plunges.end());
    last.faults.assign(record.faults.begin() + static_cast<long>(start.faults), record.faults.end());
    last.faults_dropped = record.faults_dropped - start.faults_dropped;
    first_run = r;
    return last;
  }
  return record;
}

Summary summarise(const Overlay& overlay, const sim::MachineRecord& record) {
  Summary s;
  s.holes = overlay.holes.size();
  for (const HoleMark& h : overlay.holes) {
    if (h.outcome == HoleResult::bored) ++s.bored;
    if (h.outcome == HoleResult::not_bored) ++s.not_bored;
    if (h.outcome == HoleResult::off_place) ++s.off_place;
    if (h.outcome == HoleResult::bored && h.times > 1) ++s.more_than_once;
  }
  s.stray = overlay.stray.size();
  s.faults = overlay.faults.size() + record.faults_dropped;
  return s;
}

std::string summary_line(const Summary& s) {
  std::string line = std::to_string(s.holes) + (s.holes == 1 ? " hole, " : " holes, ") + std::to_string(s.bored) + " bored";
  if (s.more_than_once > 0) line += " (" + std::to_string(s.more_than_once) + " more than once)";
  line += ", " + std::to_string(s.not_bored) + " not bored, " + std::to_string(s.off_place) + " off place, " +
          std::to_string(s.stray) + " plunges with no hole, " + std::to_string(s.faults) + " faults";
  return line;
}

int exit_status(const Summary& s) {
  const bool clean = s.bored == s.holes && s.stray == 0 && s.faults == 0;
  return clean ? 0 : 3;
}

}  // namespace vexul::view
