// Putting a drill file's diameters onto the drills of a rack.
#include "plan/drills.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "plan/options.h"

namespace vexul::plan {

namespace {

// The comparisons of the tolerance allow for the file's decimals: 0.9 + 0.1
// is 1.0 however the sum rounds.
constexpr double kSlack = 1e-9;
// A size no hand drill and no PCB drill comes in.
constexpr double kLargestRackDrillMm = 100;
// CAD tools write one drill as 1.0 and 1.0017 mm.
constexpr double kSameSizeMm = 0.005;

std::string trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

// "0.8", "0.8mm", ".8", "0.031in": a plain number, and a unit if any.
bool one_diameter(const std::string& text, double& mm) {
  const std::string t = trim(text);
  if (t.empty() || t.find_first_of("0123456789.") != 0 || t.find_first_of("xX") != std::string::npos) return false;
  return parse_length_mm(t, mm) && mm > 0 && mm <= kLargestRackDrillMm;
}

void sort_unique(std::vector<double>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end(), [](double a, double b) { return std::abs(a - b) < kSlack; }), v.end());
}

// Jobs of one size merged into the first: holes in the file's order.
Job merged(std::vector<Job>&& group, double diameter_mm) {
  Job job;
  job.diameter_mm = diameter_mm;
  for (Job& g : group) {
    for (const std::string& t : g.tools)
      if (std::find(job.tools.begin(), job.tools.end(), t) == job.tools.end()) job.tools.push_back(t);
    job.holes.insert(job.holes.end(), g.holes.begin(), g.holes.end());
    job.slots_left_out += g.slots_left_out;
    job.stands_for.insert(job.stands_for.end(), g.stands_for.begin(), g.stands_for.end());
  }
  std::stable_sort(job.holes.begin(), job.holes.end(), [](const PlanHole& a, const PlanHole& b) {
    return a.source != b.source ? a.source < b.source : a.line < b.line;
  });
  return job;
}

std::string tolerance_text(const DrillTolerance& t) {
  return "+" + mm_label(t.larger_mm) + "/-" + mm_label(t.smaller_mm);
}

std::string first_at(const Job& job, const std::vector<std::string>& sources) {
  const PlanHole* first = job.holes.empty() ? nullptr : &job.holes.front();
  if (first == nullptr) return "slots only";
  const std::string file = sources.size() > 1 && first->source >= 0 ? sources[first->source] + " " : "";
  return "first at " + file + "line " + std::to_string(first->line);
}

}  // namespace

std::string mm_label(double mm) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", mm);
  std::string s = buf;
  while (s.back() == '0' && s.size() - s.find('.') > 3) s.pop_back();
  return s + "mm";
}

Outcome parse_drill_list(const std::string& text, std::vector<double>& diameters_mm) {
  diameters_mm.clear();
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma - start);
    double mm = 0;
    if (!one_diameter(item, mm))
      return Outcome::refusal("\"" + item + "\" is not a drill diameter in mm (above 0, such as 0.8 or 0.8mm)");
    diameters_mm.push_back(mm);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  sort_unique(diameters_mm);
  return Outcome();
}

Outcome parse_drill_file(const std::string& text, std::vector<double>& diameters_mm) {
  diameters_mm.clear();
  size_t start = 0;
  int line = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    ++line;
    std::string item = text.substr(start, end - start);
    item = trim(item.substr(0, item.find('#')));
    start = end + 1;
    if (item.empty()) continue;
    double mm = 0;
    if (!one_diameter(item, mm))
      return Outcome::refusal("line " + std::to_string(line) + ": \"" + item +
                              "\" is not a drill diameter in mm (one a line, above 0, such as 0.8 or 0.8mm; # for a "
                              "comment)");
    diameters_mm.push_back(mm);
  }
  if (diameters_mm.empty()) return Outcome::refusal("no drill in it: one diameter a line, in mm");
  sort_unique(diameters_mm);
  return Outcome();
}

bool parse_drill_tolerance(const std::string& text, DrillTolerance& tolerance) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos || text.size() < slash + 2 || text[0] != '+' || text[slash + 1] != '-')
    return false;
  DrillTolerance t;
  if (!parse_length_mm(text.substr(1, slash - 1), t.larger_mm) ||
      !parse_length_mm(text.substr(slash + 2), t.smaller_mm))
    return false;
  if (!(t.larger_mm >= 0 && t.smaller_mm >= 0 && t.larger_mm <= 10 && t.smaller_mm <= 10)) return false;
  tolerance = t;
  return true;
}

int drill_for(const DrillRack& rack, double d) {
  int best = -1;
  for (size_t i = 0; i < rack.diameters_mm.size(); ++i) {
    const double drill = rack.diameters_mm[i];
    if (drill > d + rack.tolerance.larger_mm + kSlack || drill < d - rack.tolerance.smaller_mm - kSlack) continue;
    // Smallest first: a drill as near as the one before is the larger.
    if (best < 0 || std::abs(drill - d) <= std::abs(rack.diameters_mm[best] - d) + kSlack) best = static_cast<int>(i);
  }
  return best;
}

Outcome onto_drills(std::vector<Job>& jobs, const DrillRack& rack, const std::vector<std::string>& sources,
                    std::vector<LeftOut>& left_out) {
  std::vector<std::vector<Job>> by_drill(rack.diameters_mm.size());
  std::vector<Job> unsized;
  for (Job& job : jobs) {
    if (!job.sized) {
      unsized.push_back(std::move(job));
      continue;
    }
    const int drill = drill_for(rack, job.diameter_mm);
    if (drill >= 0) {
      by_drill[drill].push_back(std::move(job));
      continue;
    }
    const std::string what = "no drill of the rack within " + tolerance_text(rack.tolerance) + " of D " +
                             mm_label(job.diameter_mm) + " (" + holes_text(job.holes.size()) + ", " +
                             job.tools.front() + ", " + first_at(job, sources) + ")";
    if (!rack.leave_out_missing)
      return Outcome::refusal(what + "; add a drill to --drills, widen --drill-tolerance, or leave such holes out "
                                     "with --missing-drills leave-out");
    LeftOut l;
    l.size = job.stands_for.front();
    l.reason = "no drill of --drills bores them";
    if (!job.holes.empty()) {
      l.first_line = job.holes.front().line;
      l.first_source = job.holes.front().source;
    }
    left_out.push_back(l);
  }
  std::vector<Job> out;
  for (size_t i = 0; i < by_drill.size(); ++i)
    if (!by_drill[i].empty()) out.push_back(merged(std::move(by_drill[i]), rack.diameters_mm[i]));
  for (Job& j : unsized) out.push_back(std::move(j));
  jobs = std::move(out);
  return Outcome();
}

void merge_close_sizes(std::vector<Job>& jobs) {
  std::vector<Job> out, group;
  auto close_group = [&] {
    if (group.empty()) return;
    const double largest = group.back().diameter_mm;
    out.push_back(group.size() == 1 ? std::move(group.front()) : merged(std::move(group), largest));
    group.clear();
  };
  for (Job& job : jobs) {  // sized jobs smallest first, then those of no size
    if (!job.sized || (!group.empty() && job.diameter_mm - group.front().diameter_mm > kSameSizeMm + kSlack))
      close_group();
    if (!job.sized) {
      out.push_back(std::move(job));
      continue;
    }
    group.push_back(std::move(job));
  }
  close_group();
  jobs = std::move(out);
}

}  // namespace vexul::plan
