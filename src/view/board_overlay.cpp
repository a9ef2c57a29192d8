// Matching a board's plunges with its jobs through the run log.
#include "view/board_overlay.h"

#include <cmath>
#include <filesystem>

#include "job/steps.h"

namespace vexul::view {
namespace {

using picture::Spot;

constexpr size_t kMostPassedOver = 3;  // logged plunges with no machine plunge, in a row

bool within_reach(Spot p, double hx, double hy, Tolerance tol) {
  return std::fabs(p.x - hx) <= kReach * tol.x && std::fabs(p.y - hy) <= kReach * tol.y;
}

std::string base(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// The job of the plan a logged plunge was made for, by its hole file; -1
// for a file that is no job of this plan.
long job_of(const std::vector<BoardJobHoles>& jobs, const LoggedPlunge& l) {
  for (size_t j = 0; j < jobs.size(); ++j)
    if (base(jobs[j].file) == base(l.file)) return static_cast<long>(j);
  return -1;
}

// The job and hole nearest to p within reach, over every job but `skip`.
bool hole_of_another_job(const std::vector<BoardJobHoles>& jobs, size_t skip, Spot p, Tolerance tol, size_t& job) {
  double best = -1;
  for (size_t j = 0; j < jobs.size(); ++j) {
    if (j == skip) continue;
    for (const Hole& h : jobs[j].holes) {
      if (!within_reach(p, h.x, h.y, tol)) continue;
      const double d = std::hypot((p.x - h.x) / tol.x, (p.y - h.y) / tol.y);
      if (best < 0 || d < best) best = d, job = j;
    }
  }
  return best >= 0;
}

}  // namespace

BoardOverlay compare_board(const std::vector<BoardJobHoles>& jobs, const sim::MachineRecord& record,
                           const std::vector<LoggedPlunge>& log, const JobSettings& js) {
  const Tolerance tol = tolerance_of(js);
  BoardOverlay o;
  std::vector<sim::MachineRecord> turns(jobs.size());
  std::vector<Spot> unmarked;
  size_t next = 0;
  for (const sim::Plunge& pl : record.plunges) {
    const Spot p{x_units_of_half_steps(js, pl.x), y_units_of_half_steps(js, pl.y)};
    if (next >= log.size()) {
      unmarked.push_back(p);
      continue;
    }
    size_t take = next;  // a plunge that went down off its hole still takes its line
    for (size_t k = next; k < log.size() && k <= next + kMostPassedOver; ++k)
      if (within_reach(p, log[k].x, log[k].y, tol)) {
        take = k;
        break;
      }
    o.unfinished += take - next;
    next = take + 1;
    const long j = job_of(jobs, log[take]);
    if (j < 0)
      unmarked.push_back(p);
    else
      turns[static_cast<size_t>(j)].plunges.push_back(pl);
  }
  o.unfinished += log.size() - next;
  o.unmarked = unmarked.size();
  o.stray = unmarked;
  for (size_t j = 0; j < jobs.size(); ++j) {
    Overlay job = compare(jobs[j].holes, turns[j], js);
    for (const Spot& s : job.stray) {
      size_t owner = 0;
      if (hole_of_another_job(jobs, j, s, tol, owner))
        o.wrong_drill.push_back({s, j, owner});
      else
        o.stray.push_back(s);
    }
    job.stray.clear();
    o.jobs.push_back(std::move(job));
  }
  sim::MachineRecord faults_only = record;
  faults_only.plunges.clear();
  o.faults = compare({}, faults_only, js).faults;
  return o;
}

std::string board_summary_line(const std::vector<BoardJobHoles>& jobs, const BoardOverlay& o,
                               const sim::MachineRecord& record) {
  Summary all;
  std::string per_drill;
  for (size_t j = 0; j < o.jobs.size(); ++j) {
    const Summary s = summarise(o.jobs[j], sim::MachineRecord{});
    all.holes += s.holes;
    all.bored += s.bored;
    all.more_than_once += s.more_than_once;
    all.not_bored += s.not_bored;
    all.off_place += s.off_place;
    per_drill += (j == 0 ? "; " : ", ") + jobs[j].name + ": " + std::to_string(s.bored) + " of " +
                 std::to_string(s.holes) + " bored";
  }
  all.stray = o.stray.size();
  all.faults = o.faults.size() + record.faults_dropped;
  std::string line = summary_line(all);
  const std::string stray_part = ", " + std::to_string(all.stray) + " plunges with no hole";
  line.insert(line.find(stray_part), ", " + std::to_string(o.wrong_drill.size()) + " with the wrong drill");
  return line + per_drill;
}

int board_exit_status(const BoardOverlay& o, const sim::MachineRecord& record) {
  if (!o.wrong_drill.empty() || !o.stray.empty() || !o.faults.empty() || record.faults_dropped > 0) return 3;
  for (const Overlay& job : o.jobs)
    for (const picture::HoleMark& h : job.holes)
      if (h.outcome != picture::Outcome::bored) return 3;
  return 0;
}

}  // namespace vexul::view
