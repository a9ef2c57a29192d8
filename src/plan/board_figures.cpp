// The board's figures in plan.json and on standard output.
#include "plan/board_figures.h"

#include <cmath>
#include <cstdio>

#include "board/sha256.h"

namespace vexul::plan {
namespace {

double tenths_ms(double s) { return std::round(s * 10000.0) / 10000.0; }

}  // namespace

std::vector<Hole> written_holes(const Job& job, const std::vector<size_t>& order, const Placement& placement) {
  std::vector<Hole> holes;
  holes.reserve(order.size());
  for (size_t i : order) {
    const MachinePoint m = to_machine(placement, job.holes[i]);
    holes.push_back(Hole{static_cast<int16_t>(m.x), static_cast<int16_t>(m.y)});
  }
  return holes;
}

void add_board_figures(nlohmann::ordered_json& plan, const std::vector<std::string>& texts,
                       const std::vector<std::string>& drills,
                       const std::optional<BoardTime>& time, double probe_steps, const std::string& settings) {
  // Pin holes, where the board has them, come before every drill's job.
  const bool pins = !plan["jobs"].empty() && plan["jobs"][0].value("pins", false);
  plan["job_order"] = pins ? std::string("pins first, then ") + kJobOrder : std::string(kJobOrder);
  size_t k = 0;
  for (nlohmann::ordered_json& job : plan["jobs"]) {
    if (job["file"].is_null()) continue;
    job["drill"] = drills[k];
    job["sha256"] = sha256_hex(texts[k]);
    if (time) {
      const JobTime& t = time->jobs[k];
      job["time_s"] = tenths_ms(t.total_s());
      job["moves_s"] = tenths_ms(t.moves_s);
      job["plunges_s"] = tenths_ms(t.plunges_s);
    }
    ++k;
  }
  plan["settings"] = settings.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(settings);
  if (!time) return;
  plan["time_s"] = tenths_ms(time->total_s());
  plan["start_up_s"] = tenths_ms(time->start_up_s);
  plan["tool_changes"] = time->tool_changes;
  plan["probe_steps"] = probe_steps;
}

std::string job_time_text(const JobTime& t) {
  char text[120];
  std::snprintf(text, sizeof text, "machine time %.1f s (moves %.1f s, plunges %.1f s)", t.total_s(), t.moves_s,
                t.plunges_s);
  return text;
}

std::string board_time_text(const BoardTime& t, double probe_steps) {
  char text[240];
  std::snprintf(text, sizeof text,
                "board: %zu jobs, %d tool changes, %.1f s after the calibration (start-up %.1f s, tool changes "
                "%.1f s, end %.1f s; probe %g half steps a hole)",
                t.jobs.size(), t.tool_changes, t.total_s(), t.start_up_s, t.tool_changes_s, t.end_s, probe_steps);
  return text;
}

}  // namespace vexul::plan
