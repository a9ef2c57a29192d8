// Fuzzing the Excellon reader and what vexul-plan makes of its holes: every
// coordinate read is finite, and every hole written to a hole file reads back
// through the machine's own reader and maps back through the summary's map
// to within half a unit of where the drill file put it. The first byte picks
// the operator's options; the rest is the drill file.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "job/holes.h"
#include "plan/excellon.h"
#include "plan/hole_file.h"
#include "plan/jobs.h"
#include "plan/placement.h"
#include "plan/summary.h"
#include "plan/tour.h"

namespace vexul::fuzz {
namespace {

using namespace vexul::plan;

struct Choice {
  DrillOptions drill;
  SlotMode slots = SlotMode::leave_out;
  PlacementOptions placement;
};

// Bits 0-1 units, 2-3 digit format, 4-5 zeros, 6 slots as holes, 7 mirror.
Choice choice_of(uint8_t b) {
  Choice c;
  if ((b & 3) == 1) c.drill.units = Units::mm;
  if ((b & 3) == 2) c.drill.units = Units::inch;
  constexpr DigitFormat kFormats[] = {{2, 4}, {3, 3}, {4, 2}};
  if ((b >> 2 & 3) != 0) c.drill.format = kFormats[(b >> 2 & 3) - 1];
  if ((b >> 4 & 3) == 1) c.drill.zeros = Zeros::leading_dropped;
  if ((b >> 4 & 3) == 2) c.drill.zeros = Zeros::trailing_dropped;
  if (b & 0x40) c.slots = SlotMode::holes;
  if (b & 0x80) c.placement.mirror_x = true;
  return c;
}

void check_finite(const DrillFile& file) {
  for (const DrillHole& h : file.holes) {
    FUZZ_CHECK(std::isfinite(h.x) && std::isfinite(h.y));
    FUZZ_CHECK(h.tool >= 0 && static_cast<size_t>(h.tool) < file.tools.size());
  }
  for (const DrillSlot& s : file.slots) {
    FUZZ_CHECK(std::isfinite(s.x1) && std::isfinite(s.y1) && std::isfinite(s.x2) && std::isfinite(s.y2));
    FUZZ_CHECK(s.tool >= 0 && static_cast<size_t>(s.tool) < file.tools.size());
  }
}

struct Map {
  double a, b, c, d;  // x = a + b * hx, y = c + d * hy, millimetres
};

// The map as a reader of the summary file sees it.
Map map_of(const Placement& placement, const std::vector<Job>& jobs) {
  const std::vector<std::string> files(jobs.size(), "board.txt");
  const std::vector<std::string> warnings;
  const std::vector<JobCost> costs;
  const nlohmann::json summary =
      nlohmann::json::parse(plan_summary("board.drl", 0.01, placement, WrittenJobs{jobs, files, costs}, warnings).dump(1));
  const auto& m = summary.at("map");
  return {m.at("x").at(0).get<double>(), m.at("x").at(1).get<double>(), m.at("y").at(0).get<double>(),
          m.at("y").at(1).get<double>()};
}

// One job's hole file, read as the machine reads it, and mapped back.
void check_job(const Job& job, const Placement& placement, const Map& map) {
  static Hole koord[kMaxHoles];
  const std::vector<uint32_t> in_file_order = file_order(job.holes.size());
  const std::vector<size_t> order(in_file_order.begin(), in_file_order.end());
  FUZZ_CHECK(order.size() == job.holes.size());
  const std::string text = hole_file_text(job, order, placement);
  size_t from = 0;
  for (size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1) {
    size_t length = end - from;
    if (length > 0 && text[end - 1] == '\r') --length;
    if (length > static_cast<size_t>(kLineMax)) std::fprintf(stderr, "line: %s\n", text.substr(from, length).c_str());
    FUZZ_CHECK(length <= static_cast<size_t>(kLineMax));
  }
  uint16_t count = 0;
  std::vector<std::string> echo;
  FUZZ_CHECK(read_hole_bytes(text, "board.txt", koord, count, echo).ok());
  FUZZ_CHECK(count == job.holes.size());
  const double half_x = std::fabs(map.b) / 2 * (1 + 1e-9), half_y = std::fabs(map.d) / 2 * (1 + 1e-9);
  for (size_t i = 0; i < count; ++i) {
    const PlanHole& h = job.holes[order[i]];
    FUZZ_CHECK(std::fabs(map.a + map.b * koord[i].x - h.x) <= half_x + 1e-9);
    FUZZ_CHECK(std::fabs(map.c + map.d * koord[i].y - h.y) <= half_y + 1e-9);
  }
}

}  // namespace
}  // namespace vexul::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexul::fuzz;
  if (size == 0) return 0;
  const Choice choice = choice_of(data[0]);
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  DrillReadResult drill = read_excellon(bytes, choice.drill);
  if (!drill.ok) {
    FUZZ_CHECK(!drill.error.reason.empty());
    return 0;
  }
  check_finite(drill.file);
  std::vector<std::string> warnings;
  const std::vector<Job> jobs = make_jobs(drill.file, choice.slots, warnings);
  if (!jobs_within_limits(jobs).ok()) return 0;
  Placement placement;
  if (const vexul::Outcome placed = place(jobs, choice.placement, placement); !placed.ok()) {
    FUZZ_CHECK(!placed.report().empty());
    return 0;
  }
  const Map map = map_of(placement, jobs);
  for (const Job& job : jobs)
    if (!job.holes.empty()) check_job(job, placement, map);
  return 0;
}
