// Writing a job's holes in the machine's line format.
#include "plan/hole_file.h"

#include <cctype>
#include <cstdio>

#include "job/holes.h"

namespace vexul::plan {

namespace {

// A tool of no size by its name, "T5", or of several drill files
// "board-NPTH.drl:T5": in a file name "board-NPTH-T5", the drill file's
// extension dropped and any character a name had better not hold (the ':'
// among them) made '_'.
std::string no_size_name(const std::string& tool) {
  const size_t colon = tool.rfind(':');
  std::string name = tool.substr(colon == std::string::npos ? 0 : colon + 1);
  if (colon != std::string::npos) {
    std::string file = tool.substr(0, colon);
    if (const size_t dot = file.rfind('.'); dot != std::string::npos && dot > 0) file.resize(dot);
    name = file + "-" + name;
  }
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') c = '_';
  return name;
}

}  // namespace

std::string hole_file_name(const std::string& stem, const Job& job) {
  if (!job.sized) return stem + "-" + no_size_name(job.tools.front()) + ".txt";
  return stem + "-" + drill_label(job).substr(2) + ".txt";
}

namespace {

// The drill and the count, in the 17 characters of a line ("pins D 3.00mm 2"
// for the pins of a board bored from both sides): a long label (a
// tool of no size numbered T59474304) keeps the drill and drops the count,
// and a label longer still is cut.
std::string first_line(const Job& job, size_t count) {
  const std::string label = (job.pins ? "pins " : "") + drill_label(job);
  const std::string with_count = label + " " + std::to_string(count);
  if (with_count.size() <= static_cast<size_t>(kLineMax)) return with_count;
  return label.substr(0, kLineMax);
}

}  // namespace

std::string hole_file_text(const Job& job, const std::vector<size_t>& order, const Placement& placement) {
  std::string text = first_line(job, order.size()) + "\n";
  text.reserve(text.size() + order.size() * 15);
  char buf[32];
  for (size_t i : order) {
    const MachinePoint m = to_machine(placement, job.holes[i]);
    std::snprintf(buf, sizeof buf, "X+%05dY+%05d\n", m.x, m.y);
    text += buf;
  }
  return text;
}

}  // namespace vexul::plan

namespace vexul::plan {

Outcome jobs_within_limits(const std::vector<Job>& jobs) {
  size_t holes = 0, slots = 0;
  for (const Job& job : jobs) {
    holes += job.holes.size();
    slots += job.slots_left_out;
    if (job.holes.size() > static_cast<size_t>(kMaxJobHoles))
      return Outcome::refusal(drill_label(job) + ": " + std::to_string(job.holes.size()) + " holes, more than the " +
                              std::to_string(kMaxJobHoles) + " the machine takes in one job");
  }
  if (holes == 0) {
    std::string error = "no hole to bore in the file";
    if (slots > 0) error += " (" + std::to_string(slots) + " left out as slots; --slots holes bores them)";
    return Outcome::refusal(error);
  }
  return Outcome();
}

}  // namespace vexul::plan
