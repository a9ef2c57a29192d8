// Matching a board's plunges with its jobs through the run log.
#include "view/board_overlay.h"

#include <cmath>
#include <cstdint>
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

// One way of lining the machine's plunges up with the plunges of some of
// the log's runs.
struct LinedUp {
  std::vector<const LoggedPlunge*> lines;  // the chosen runs' plunges, in order
  std::vector<size_t> run_of;              // the run of each
  std::vector<long> taken;                 // per machine plunge: its line, or -1 when none is left
  size_t passed_over = 0;                  // lines that no machine plunge took
  size_t in_reach = 0;                     // machine plunges within reach of their line
  size_t unlined = 0;                      // machine plunges left with no line
  bool fits = true;
};

LinedUp line_up(const std::vector<Spot>& spots, const std::vector<LoggedRun>& runs, const std::vector<bool>& chosen,
                Tolerance tol) {
  LinedUp u;
  std::vector<size_t> from_end;  // of each line: how many lines of its run follow it
  for (size_t r = 0; r < runs.size(); ++r) {
    if (!chosen[r]) continue;
    for (size_t k = 0; k < runs[r].plunges.size(); ++k) {
      u.lines.push_back(&runs[r].plunges[k]);
      u.run_of.push_back(r);
      from_end.push_back(runs[r].plunges.size() - 1 - k);
    }
  }
  const auto pass_over = [&](size_t k) {
    ++u.passed_over;
    if (from_end[k] >= kMostPassedOver) u.fits = false;  // not one cut before the surface
  };
  size_t next = 0;
  for (const Spot& p : spots) {
    if (next >= u.lines.size()) {
      u.taken.push_back(-1);
      ++u.unlined;
      u.fits = false;
      continue;
    }
    size_t take = next;  // a plunge that went down off its hole still takes its line
    for (size_t k = next; k < u.lines.size() && k <= next + kMostPassedOver; ++k)
      if (within_reach(p, u.lines[k]->x, u.lines[k]->y, tol)) {
        take = k;
        ++u.in_reach;
        break;
      }
    for (size_t k = next; k < take; ++k) pass_over(k);
    u.taken.push_back(static_cast<long>(take));
    next = take + 1;
  }
  for (size_t k = next; k < u.lines.size(); ++k) pass_over(k);
  // A run whose plunges mostly stand off its lines is not the run they were
  // made in.
  std::vector<size_t> taken(runs.size()), reached(runs.size());
  for (size_t i = 0; i < u.taken.size(); ++i) {
    if (u.taken[i] < 0) continue;
    const size_t k = static_cast<size_t>(u.taken[i]);
    ++taken[u.run_of[k]];
    if (within_reach(spots[i], u.lines[k]->x, u.lines[k]->y, tol)) ++reached[u.run_of[k]];
  }
  for (size_t r = 0; r < runs.size(); ++r)
    if (2 * reached[r] < taken[r]) u.fits = false;
  return u;
}

// The log line each machine plunge took: two ways alike when they pair the
// plunges the same.
std::vector<size_t> pairing(const LinedUp& u) {
  std::vector<size_t> lines;
  for (long k : u.taken) lines.push_back(k < 0 ? 0 : u.lines[static_cast<size_t>(k)]->line);
  return lines;
}

constexpr size_t kMostPlans = 8;  // plans in one log whose every choice is tried

// Among every choice of plans, as a mask (this board's runs, all runs, and
// with few plans every choice between), the lining up that reaches the most
// plunges, into u; a refusal when none fits or two that reach as many pair
// the plunges differently.
Outcome best_lining(const std::vector<Spot>& spots, const std::vector<LoggedRun>& runs,
                    const std::vector<size_t>& plan, size_t plans, const Tolerance& tol, LinedUp& u) {
  constexpr uint32_t kAll = UINT32_MAX;
  std::vector<uint32_t> choices{1, kAll};
  if (plans <= kMostPlans)
    for (uint32_t m = 2; m + 1 < (uint32_t{1} << plans); ++m) choices.push_back(m);
  const LinedUp* best = nullptr;
  bool alike = true;
  std::vector<LinedUp> ways;
  ways.reserve(choices.size());
  for (uint32_t m : choices) {
    std::vector<bool> chosen(runs.size());
    for (size_t r = 0; r < runs.size(); ++r) chosen[r] = m == kAll || (plan[r] < 32 && ((m >> plan[r]) & 1) != 0);
    ways.push_back(line_up(spots, runs, chosen, tol));
    const LinedUp& w = ways.back();
    if (!w.fits) continue;
    if (best == nullptr || w.in_reach > best->in_reach) {
      best = &w;
      alike = true;
    } else if (w.in_reach == best->in_reach && pairing(w) != pairing(*best)) {
      alike = false;
    }
  }
  const std::string counts = std::to_string(spots.size()) + " plunges of the machine file";
  if (best == nullptr) return Outcome::refusal("the " + counts + " cannot be lined up with the runs of the log");
  if (!alike) return Outcome::refusal("the " + counts + " line up with the log's runs in more than one way");
  u = *best;
  return Outcome();
}

// Each plunge of this board's runs to the job whose turn it was; one of
// another plan's run is counted apart, one with no line or no job of its
// own goes to the stray; the lines of this board no plunge took are counted
// unfinished.
std::vector<sim::MachineRecord> turns_of(const std::vector<BoardJobHoles>& jobs, const sim::MachineRecord& record,
                                         const std::vector<Spot>& spots, const LinedUp& u,
                                         const std::vector<size_t>& plan, BoardOverlay& o) {
  std::vector<sim::MachineRecord> turns(jobs.size());
  for (size_t i = 0; i < spots.size(); ++i) {
    const long k = u.taken[i];
    if (k >= 0 && plan[u.run_of[static_cast<size_t>(k)]] != 0) {
      ++o.others;
      continue;
    }
    const long j = k < 0 ? -1 : job_of(jobs, *u.lines[static_cast<size_t>(k)]);
    if (j < 0)
      o.stray.push_back(spots[i]);
    else
      turns[static_cast<size_t>(j)].plunges.push_back(record.plunges[i]);
  }
  o.unmarked = o.stray.size();
  std::vector<bool> took(u.lines.size());
  for (long k : u.taken)
    if (k >= 0) took[static_cast<size_t>(k)] = true;
  for (size_t k = 0; k < u.lines.size(); ++k)
    if (plan[u.run_of[k]] == 0 && !took[k]) ++o.unfinished;
  return turns;
}

// Each job against its turns' plunges; a stray plunge at a hole of another
// job was bored with the wrong drill.
void overlay_jobs(const std::vector<BoardJobHoles>& jobs, const std::vector<sim::MachineRecord>& turns,
                  const JobSettings& js, const Tolerance& tol, BoardOverlay& o) {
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
}

}  // namespace

BoardOverlay compare_board(const std::vector<BoardJobHoles>& jobs, const sim::MachineRecord& record,
                           const std::vector<LoggedRun>& runs, const std::vector<size_t>& plan,
                           const JobSettings& js) {
  const Tolerance tol = tolerance_of(js);
  BoardOverlay o;
  std::vector<Spot> spots;
  for (const sim::Plunge& pl : record.plunges)
    spots.push_back({x_units_of_half_steps(js, pl.x), y_units_of_half_steps(js, pl.y)});
  size_t plans = 1;
  for (size_t p : plan) plans = std::max(plans, p + 1);
  std::vector<bool> ours(runs.size());
  for (size_t r = 0; r < runs.size(); ++r) ours[r] = plan[r] == 0;
  LinedUp u = line_up(spots, runs, ours, tol);
  // A log of this board's runs alone that leaves machine plunges with no
  // line, or whose lines most plunges stand off (a log removed or replaced
  // between runs, runs it never saw): nothing can be said of the board.
  if (plans == 1 && (u.unlined > 0 || 2 * u.in_reach < spots.size()))
    o.unaligned = "the " + std::to_string(spots.size()) + " plunges of the machine file cannot be lined up with the " +
                  std::to_string(u.lines.size()) + " plunges of the log's runs";
  if (plans > 1)
    if (const Outcome lined = best_lining(spots, runs, plan, plans, tol, u); !lined.ok()) o.unaligned = lined.report();
  if (!o.unaligned.empty()) {
    o.jobs.resize(jobs.size());
    return o;
  }
  overlay_jobs(jobs, turns_of(jobs, record, spots, u, plan, o), js, tol, o);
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
      if (h.outcome != picture::HoleResult::bored) return 3;
  return 0;
}

}  // namespace vexul::view
