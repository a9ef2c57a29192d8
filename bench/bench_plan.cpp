// Measures vexul-plan's work on a large board: a drill file of 100000 holes
// over 24 drill diameters is read, cut into jobs, placed and written as hole
// files and a summary into a temporary folder. Two forms of the same board:
// KiCad's decimal millimetres, and integer-coded inch with LZ (Altium, PADS).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "plan/excellon.h"
#include "plan/hole_file.h"
#include "plan/jobs.h"
#include "plan/orders.h"
#include "plan/output.h"
#include "plan/placement.h"
#include "plan/summary.h"

using namespace vexul::plan;

namespace {

constexpr int kHoles = 100000;
constexpr int kDrills = 24;

// Random holes on a 300 x 200 mm board, tool by tool.
std::string drill_file(bool inch) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> x(5.0, 305.0), y(-205.0, -5.0);
  std::string s = inch ? "M48\nINCH,LZ\n;FILE_FORMAT=2:4\n" : "M48\n;FORMAT={-:-/ absolute / metric / decimal}\nMETRIC\n";
  char buf[64];
  for (int t = 1; t <= kDrills; ++t) {
    const double d = 0.3 + 0.1 * t;
    std::snprintf(buf, sizeof buf, inch ? "T%dC%.4f\n" : "T%dC%.3f\n", t, inch ? d / 25.4 : d);
    s += buf;
  }
  s += "%\nG90\nG05\n";
  for (int t = 1; t <= kDrills; ++t) {
    std::snprintf(buf, sizeof buf, "T%d\n", t);
    s += buf;
    for (int i = 0; i < kHoles / kDrills + (t <= kHoles % kDrills); ++i) {
      if (inch) {
        // 2:4 with the trailing zeros dropped; the sign keeps its place.
        const long xi = std::lround(x(rng) / 25.4 * 1e4), yi = std::lround(y(rng) / 25.4 * 1e4);
        std::string xs = std::to_string(xi), ys = std::to_string(-yi);
        xs.insert(0, 6 - xs.size(), '0');
        ys.insert(0, 6 - ys.size(), '0');
        while (xs.size() > 1 && xs.back() == '0') xs.pop_back();
        while (ys.size() > 1 && ys.back() == '0') ys.pop_back();
        s += "X" + xs + "Y-" + ys + "\n";
      } else {
        std::snprintf(buf, sizeof buf, "X%.3fY%.3f\n", x(rng), y(rng));
        s += buf;
      }
    }
  }
  return s + "T0\nM30\n";
}

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// One whole run after the file is in memory; the seconds it took, and of
// them the seconds the reader took.
double plan_once(const std::string& bytes, const std::string& dir, size_t& holes_written, double& reading) {
  const auto start = Clock::now();
  DrillReadResult drill = read_excellon(bytes, {});
  reading = seconds_since(start);
  if (!drill.ok) {
    std::fprintf(stderr, "refused: line %d: %s\n", drill.error.line, drill.error.reason.c_str());
    std::exit(1);
  }
  std::vector<Job> jobs = make_jobs(drill.file, SlotMode::leave_out, drill.file.warnings);
  if (const vexul::Outcome within = jobs_within_limits(jobs); !within.ok()) {
    std::fprintf(stderr, "refused: %s\n", within.report().c_str());
    std::exit(1);
  }
  Placement placement;
  if (const vexul::Outcome placed = place(jobs, PlacementOptions{}, placement); !placed.ok()) {
    std::fprintf(stderr, "refused: %s\n", placed.report().c_str());
    std::exit(1);
  }
  std::vector<OutputFile> outputs;
  std::vector<std::string> names;
  holes_written = 0;
  // In the file's order, as vexul-plan --order file writes it: planning the
  // shortest path is bench_tour's to measure.
  const std::vector<JobOrder> orders = order_jobs(jobs, placement, MoveCost{}, Order::file, 0.01);
  for (size_t i = 0; i < jobs.size(); ++i) {
    names.push_back(hole_file_name("board", jobs[i]));
    outputs.push_back({names.back(), hole_file_text(jobs[i], orders[i].order, placement)});
    holes_written += jobs[i].holes.size();
  }
  const std::vector<JobCost> no_costs;
  outputs.push_back({"board.plan.json", plan_summary("board.drl", 0.01, placement, WrittenJobs{jobs, names, no_costs},
                                                     drill.file.warnings).dump(1)});
  vexul::Disk disk;
  if (const vexul::Outcome written = write_all(disk, dir, outputs, ""); !written.ok()) {
    std::fprintf(stderr, "%s\n", written.report().c_str());
    std::exit(1);
  }
  return seconds_since(start);
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/vexul-bench-plan-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  for (bool inch : {false, true}) {
    const std::string bytes = drill_file(inch);
    std::vector<double> times, readings;
    size_t holes = 0;
    for (int run = 0; run < 7; ++run) {
      double reading = 0;
      times.push_back(plan_once(bytes, tmpl, holes, reading));
      readings.push_back(reading);
    }
    std::sort(times.begin(), times.end());
    std::sort(readings.begin(), readings.end());
    std::printf("%-18s %zu holes, %d drills, %.1f MB: median %.1f ms (reading %.1f ms), best %.1f ms, worst %.1f ms\n",
                inch ? "inch, LZ, 2:4:" : "metric, decimal:", holes, kDrills, bytes.size() / 1e6,
                times[times.size() / 2] * 1e3, readings[readings.size() / 2] * 1e3, times.front() * 1e3,
                times.back() * 1e3);
  }
  std::filesystem::remove_all(tmpl);
  return 0;
}
