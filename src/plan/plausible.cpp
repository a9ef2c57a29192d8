// The sizes a drill file's numbers must have, and what a wrong one points to.
#include "plan/plausible.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

namespace vexul::plan {

namespace {

constexpr double kMmPerInch = 25.4;

std::string mm(double v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.4g mm", v);
  return buf;
}

const char* name_of(Units u) { return u == Units::inch ? "inch" : "mm"; }

// The size read in the other unit.
double in_other_unit(double v, Units read_in) { return read_in == Units::inch ? v / kMmPerInch : v * kMmPerInch; }

// What mends a wrong unit, in the form the option takes.
std::string unit_fix(const DrillFile& f, Units other, const DrillOptions& given) {
  const std::string wanted = std::string("--units ") + name_of(other);
  if (given.units && f.units_declared)
    return "leave --units " + std::string(name_of(*given.units)) + " --force-units out to read the file as it says";
  if (f.units_declared) return wanted + " --force-units, though the file names its unit";
  return wanted;
}

bool used(const DrillFile& f, int tool) {
  for (const DrillHole& h : f.holes)
    if (h.tool == tool) return true;
  for (const DrillSlot& s : f.slots)
    if (s.tool == tool) return true;
  return false;
}

Outcome diameter_ok(const DrillFile& f, const DrillOptions& given) {
  for (size_t i = 0; i < f.tools.size(); ++i) {
    const Tool& t = f.tools[i];
    if (!t.defined || !used(f, static_cast<int>(i))) continue;
    const double d = t.diameter_mm;
    if (d >= kSmallestDrillMm && d <= kLargestDrillMm) continue;
    const Units other = f.units == Units::inch ? Units::mm : Units::inch;
    const double alt = in_other_unit(d, f.units);
    std::string error = tool_name(t) + " is " + mm(d) + " across, " +
                        (d < kSmallestDrillMm ? "below 0.1 mm" : "above 10 mm") +
                        ": no drill of this machine is so " + (d < kSmallestDrillMm ? "small" : "large") +
                        ". Read in " + name_of(f.units);
    if (alt >= kSmallestDrillMm && alt <= kLargestDrillMm)
      error += "; in " + std::string(name_of(other)) + " it would be " + mm(alt) +
               ", so the unit is likely wrong: " + unit_fix(f, other, given);
    else
      error += "; the tool table (T" + std::to_string(t.number) + "C...) is likely written in another form "
               "than the file says: look at its header";
    return Outcome::refusal(error);
  }
  return Outcome();
}

Outcome board_ok(const DrillFile& f, const DrillOptions& given) {
  double min_x = std::numeric_limits<double>::infinity(), max_x = -min_x, min_y = min_x, max_y = -min_x;
  auto add = [&](double x, double y) {
    min_x = std::min(min_x, x), max_x = std::max(max_x, x), min_y = std::min(min_y, y), max_y = std::max(max_y, y);
  };
  for (const DrillHole& h : f.holes) add(h.x, h.y);
  for (const DrillSlot& s : f.slots) add(s.x1, s.y1), add(s.x2, s.y2);
  if (min_x > max_x) return Outcome();
  const double span = std::max(max_x - min_x, max_y - min_y);
  if (span <= kLargestBoardMm) return Outcome();
  char size[96];
  std::snprintf(size, sizeof size, "%.1f x %.1f mm", max_x - min_x, max_y - min_y);
  std::string error = std::string("the holes span ") + size +
                      ", more than the 500 mm of any board this machine takes. Read in " +
          name_of(f.units);
  if (f.units == Units::inch && span / kMmPerInch <= kLargestBoardMm)
    error += "; in mm the board would be " + mm(span / kMmPerInch) + " across, so the unit is likely wrong: " +
             unit_fix(f, Units::mm, given);
  else
    error += std::string("; the digit format is likely wrong: ") +
             (given.format ? "check --format " + std::to_string(given.format->integer) + ":" +
                                 std::to_string(given.format->decimals)
                           : "--format I:D sets the digits before and after the point, such as --format 2:4");
  return Outcome::refusal(error);
}

}  // namespace

Outcome plausible(const DrillFile& file, const DrillOptions& given) {
  if (Outcome diameter = diameter_ok(file, given); !diameter.ok()) return diameter;
  return board_ok(file, given);
}

}  // namespace vexul::plan
