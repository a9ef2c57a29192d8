// The hole files vexul-plan writes, one per job, in the machine's own format.
#pragma once
#include <string>
#include <vector>

#include "plan/jobs.h"
#include "plan/placement.h"
#include "platform/outcome.h"

namespace vexul::plan {

// "board-0.80mm.txt", "board-T5.txt".
std::string hole_file_name(const std::string& stem, const Job& job);

// A first line naming the drill and the count ("D 0.80mm 42"; "pins D 3.00mm 2"
// for alignment pins; at most 17 characters, shown in the echo window), then
// one line per hole, "X+00120Y+00340", in the given order of the job's holes.
std::string hole_file_text(const Job& job, const std::vector<size_t>& order, const Placement& placement);

}  // namespace vexul::plan

namespace vexul::plan {

// A refusal with the reason when there is no hole to write or a job has more
// holes than the machine's table holds.
Outcome jobs_within_limits(const std::vector<Job>& jobs);

}  // namespace vexul::plan
