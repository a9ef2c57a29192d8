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

bool fits(double diameter_mm) { return diameter_mm >= kSmallestDrillMm && diameter_mm <= kLargestDrillMm; }

// What a tool bores in the file: its hits and the first line of them.
struct ToolUse {
  size_t holes = 0, slots = 0;
  int first_line = 0;
};

ToolUse use_of(const DrillFile& f, int tool) {
  ToolUse u;
  auto seen = [&](int line) { u.first_line = u.first_line == 0 ? line : std::min(u.first_line, line); };
  for (const DrillHole& h : f.holes)
    if (h.tool == tool) ++u.holes, seen(h.line);
  for (const DrillSlot& s : f.slots)
    if (s.tool == tool) ++u.slots, seen(s.line);
  return u;
}

// Why no drill bores a tool of this size.
std::string why_no_drill(double d) {
  return d < kSmallestDrillMm ? "below 0.1 mm: no drill of this machine is so small"
                              : "above 10 mm: no drill of this machine is so large";
}

// The refusal of a file whose tools cannot be right as a whole, from the
// first of them: the unit read in, and the unit or the form that mends it.
Outcome implausible_tools(const DrillFile& f, const Tool& t, const DrillOptions& given) {
  const double d = t.diameter_mm;
  const Units other = f.units == Units::inch ? Units::mm : Units::inch;
  const double alt = in_other_unit(d, f.units);
  std::string error = tool_name(t) + " is " + mm(d) + " across, " + why_no_drill(d) +
                      ". Read in " + name_of(f.units);
  if (fits(alt))
    error += "; in " + std::string(name_of(other)) + " it would be " + mm(alt) +
             ", so the unit is likely wrong: " + unit_fix(f, other, given);
  else
    error += "; the tool table (T" + std::to_string(t.number) + "C...) is likely written in another form "
             "than the file says: look at its header";
  return Outcome::refusal(error);
}

// The tool and its hits out of the file, as left_out lists it.
LeftOut leave_out(DrillFile& f, int tool) {
  const ToolUse u = use_of(f, tool);
  LeftOut l;
  l.size = {f.tools[tool].diameter_mm, u.holes + u.slots, {tool_name(f.tools[tool])}};
  l.first_line = u.first_line;
  l.reason = why_no_drill(f.tools[tool].diameter_mm);
  f.holes.erase(std::remove_if(f.holes.begin(), f.holes.end(), [&](const DrillHole& h) { return h.tool == tool; }),
                f.holes.end());
  f.slots.erase(std::remove_if(f.slots.begin(), f.slots.end(), [&](const DrillSlot& s) { return s.tool == tool; }),
                f.slots.end());
  return l;
}

Outcome diameter_ok(DrillFile& f, const DrillOptions& given, std::vector<LeftOut>& left_out) {
  std::vector<int> wrong;
  bool any_right = false, all_right_in_other_unit = true;
  for (size_t i = 0; i < f.tools.size(); ++i) {
    const Tool& t = f.tools[i];
    const ToolUse u = use_of(f, static_cast<int>(i));
    if (!t.defined || u.holes + u.slots == 0) continue;
    if (fits(t.diameter_mm)) any_right = true;
    else wrong.push_back(static_cast<int>(i));
    all_right_in_other_unit &= fits(in_other_unit(t.diameter_mm, f.units));
  }
  if (wrong.empty()) return Outcome();
  if (!any_right || all_right_in_other_unit) return implausible_tools(f, f.tools[wrong.front()], given);
  for (int tool : wrong) left_out.push_back(leave_out(f, tool));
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

Outcome plausible(DrillFile& file, const DrillOptions& given, std::vector<LeftOut>& left_out) {
  if (Outcome diameter = diameter_ok(file, given, left_out); !diameter.ok()) return diameter;
  return board_ok(file, given);
}

}  // namespace vexul::plan
