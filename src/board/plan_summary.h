// The plan summary that vexul-plan writes (<stem>.plan.json), as every
// program reads it: vexul runs what it names, vexul-view draws it, through
// this one reading.
#pragma once
#include <cstddef>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "job/holes.h"
#include "platform/outcome.h"

namespace vexul {

struct PlanSummaryJob {
  std::string file;        // the hole file as the plan names it; empty: slots only, nothing to bore
  double diameter_mm = 0;  // 0: a tool of no size
  std::string drill;       // "D 0.80mm", or the tool of no size ("T5 no size")
  std::vector<std::string> tools;
  long holes = 0;
  std::string sha256;  // of the hole file; empty in a plan of an older vexul-plan
  double time_s = -1;  // the machine time of the job; below 0: none
  bool pins = false;   // the pin holes of a board bored from both sides
};

// A board bored from both sides: the side, the axis it turns over about and
// the pins; on the back, the pins stand in holes the front bored.
struct PlanSides {
  std::string side;              // "front" or "back"; empty: one side only
  std::optional<double> axis_x;  // hole-file units of X
  std::vector<Hole> pins;
  double pin_diameter_mm = 0;
};

struct PlanSummary {
  std::string source;  // the drill file it was made from
  double unit_mm = 0;  // one hole-file unit, millimetres (above 0)
  std::vector<PlanSummaryJob> jobs;
  // The cof_pox and cof_poy of the vexul.cfg it was planned with, which
  // count hole-file units of unit_mm; none: planned without settings.
  std::optional<std::array<double, 2>> cof;
  PlanSides sides;  // only drawn: anything it cannot read is left out
};

// Far above the plan of any board; the hole file's limit.
constexpr size_t kMostPlanBytes = size_t{16} << 20;

// The plan of the bytes, or a refusal naming the field that is wrong: not a
// JSON object, nested deeper or holding more values than a plan ever does
// (refused before its memory grows), no unit above 0, a job that is no
// object, names no file (null: slots only), has a diameter not above 0
// (null: no size) or names a hole file that an earlier job names.
Outcome parse_plan_summary(std::string_view bytes, PlanSummary& plan);

}  // namespace vexul
