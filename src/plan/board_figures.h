// What plan.json says of the board as a whole run: the order of its jobs,
// the content hash of every hole file, and the machine time of each job and
// of the board when the machine's settings are known.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plan/jobs.h"
#include "plan/placement.h"
#include "plan/run_time.h"

namespace vexul::plan {

constexpr const char* kJobOrder = "smallest drill first";

// The holes of a job in machine units, in the order of `order`.
std::vector<Hole> written_holes(const Job& job, const std::vector<size_t>& order, const Placement& placement);

// Adds "job_order", "drill" (drills[k], "D 0.80mm") and "sha256" of each
// job's hole file (texts[k], for the k-th job with a file), and with a time the "time_s", "moves_s" and
// "plunges_s" of each such job, "time_s", "start_up_s", "tool_changes",
// "probe_steps" and "settings" at the top. time.jobs[k] is the k-th job with a file.
void add_board_figures(nlohmann::ordered_json& plan, const std::vector<std::string>& texts,
                       const std::vector<std::string>& drills,
                       const std::optional<BoardTime>& time, double probe_steps, const std::string& settings);

// The lines vexul-plan prints of the board after its jobs'.
std::string job_time_text(const JobTime& t);
std::string board_time_text(const BoardTime& t, double probe_steps);

}  // namespace vexul::plan
