// Grouping a drill file's holes by diameter, and slots into rows of holes.
#include "plan/jobs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace vexul::plan {

namespace {

// Drills of the same size to the micrometre are one drill.
long size_key(double diameter_mm) { return std::lround(diameter_mm * 1000.0); }

// Holes along a slot, ends included, no further apart than half the
// diameter, so each overlaps the next by at least half a diameter.
void slot_holes(const DrillSlot& s, double diameter_mm, std::vector<PlanHole>& out) {
  const double length = std::hypot(s.x2 - s.x1, s.y2 - s.y1);
  const double pitch = diameter_mm / 2.0;
  // A slot of more holes than a job holds gets one too many, so the job is
  // refused rather than the rest of the row being made.
  const double exact = pitch > 0 ? std::ceil(length / pitch - 1e-9) : kMaxJobHoles;
  const int steps = static_cast<int>(std::max(0.0, std::min(exact, static_cast<double>(kMaxJobHoles))));
  for (int i = 0; i <= steps; ++i) {
    const double t = steps > 0 ? static_cast<double>(i) / steps : 0.0;
    out.push_back({s.x1 + (s.x2 - s.x1) * t, s.y1 + (s.y2 - s.y1) * t, s.line, s.source});
  }
}

// "3, 5, 9", or of several drill files "board-NPTH.drl 3, 5".
std::string lines_of(const std::vector<std::pair<int, int>>& lines, const std::vector<std::string>& sources) {
  std::string s;
  for (size_t i = 0; i < lines.size() && i < 8; ++i) {
    const auto [source, line] = lines[i];
    const bool named = sources.size() > 1 && source >= 0 && (i == 0 || lines[i - 1].first != source);
    s += (i ? ", " : "") + (named ? sources[source] + " " : std::string()) + std::to_string(line);
  }
  if (lines.size() > 8) s += ", ...";
  return s;
}

}  // namespace

std::vector<Job> make_jobs(const DrillFile& file, SlotMode slots, std::vector<std::string>& warnings) {
  // Jobs by key: sized drills by their size, tools of no size after them,
  // in the order of the files' tools: each tool of its own drill file (T5
  // of two files are two tools).
  std::map<std::pair<int, long>, Job> by_key;
  auto key_of = [&](int tool) {
    const Tool& t = file.tools[tool];
    return t.defined ? std::make_pair(0, size_key(t.diameter_mm)) : std::make_pair(1, static_cast<long>(tool));
  };
  auto job_of = [&](int tool) -> Job& {
    Job& job = by_key[key_of(tool)];
    const Tool& t = file.tools[tool];
    job.sized = t.defined;
    job.diameter_mm = t.defined ? size_key(t.diameter_mm) / 1000.0 : 0.0;
    if (std::find(job.tools.begin(), job.tools.end(), tool_name(t)) == job.tools.end())
      job.tools.push_back(tool_name(t));
    return job;
  };
  for (const DrillHole& h : file.holes) job_of(h.tool).holes.push_back({h.x, h.y, h.line, h.source});
  std::map<std::string, std::vector<std::pair<int, int>>> left_out;  // source and line, by drill label
  for (const DrillSlot& s : file.slots) {
    Job& job = job_of(s.tool);
    if (slots == SlotMode::holes && job.sized) {
      slot_holes(s, job.diameter_mm, job.holes);
    } else {
      ++job.slots_left_out;
      left_out[drill_label(job)].push_back({s.source, s.line});
    }
  }
  for (const auto& [label, lines] : left_out)
    warnings.push_back(std::to_string(lines.size()) + (lines.size() == 1 ? " slot" : " slots") + " of " + label +
                       " left out (lines " + lines_of(lines, file.sources) + ")" +
                       (slots == SlotMode::holes ? ": a drill of no size cannot bore it as holes"
                                                 : "; --slots holes bores slots as rows of holes"));
  std::vector<Job> jobs;
  for (auto& [key, job] : by_key) {
    // A slot's holes where the slot stands, so the file's order is the file's.
    std::stable_sort(job.holes.begin(), job.holes.end(), [](const PlanHole& a, const PlanHole& b) {
      return a.source != b.source ? a.source < b.source : a.line < b.line;
    });
    job.stands_for = {{job.diameter_mm, job.holes.size(), job.tools}};
    jobs.push_back(std::move(job));
  }
  return jobs;
}

std::string holes_text(size_t count) { return std::to_string(count) + (count == 1 ? " hole" : " holes"); }

std::string drill_label(const Job& job) {
  if (!job.sized) return job.tools.front() + " no size";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", job.diameter_mm);
  std::string s = buf;
  while (s.back() == '0' && s.size() - s.find('.') > 3) s.pop_back();
  return "D " + s + "mm";
}

}  // namespace vexul::plan
