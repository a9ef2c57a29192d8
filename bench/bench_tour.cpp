// The tour planner on real boards and on random ones: the travel of the
// planned order against the row order, nearest neighbour + 2-opt and a lower
// bound, and the time it takes to plan.
//   bench_tour [drill-samples folder]  (default: $VEXUL_DRILL_SAMPLES, else beside the checkout)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plan/cost.h"
#include "plan/excellon.h"
#include "plan/jobs.h"
#include "plan/placement.h"
#include "plan/tour.h"

using vexul::Hole;
using namespace vexul::plan;
using vexul::plan::Job;

namespace {

constexpr double kUnitMm = 0.01;  // hole-file unit, as vexul-plan writes by default

struct Board {
  std::string name;
  std::vector<std::vector<Hole>> jobs;  // one per drill diameter
};

// What a user tells vexul-plan for a sample that cannot say its own units,
// zeros or format: the truth file's "needs_override".
DrillOptions overrides(const nlohmann::json& truth) {
  DrillOptions o;
  const auto& n = truth["needs_override"];
  if (n.is_null()) return o;
  const std::string units = n["units"], format = n["format"], zeros = n["zeros"];
  o.units = units.rfind("inch", 0) == 0 ? Units::inch : Units::mm;
  o.format = DigitFormat{format[0] - '0', format[2] - '0'};
  o.zeros = zeros.rfind("LZ", 0) == 0 ? Zeros::trailing_dropped : Zeros::leading_dropped;
  return o;
}

// A drill file read, cut into jobs and placed as vexul-plan does it.
bool read_board(const std::string& path, const DrillOptions& options, Board& board) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  DrillReadResult drill = read_excellon(bytes, options);
  if (!drill.ok) return false;
  const std::vector<Job> jobs = make_jobs(drill.file, SlotMode::leave_out, drill.file.warnings);
  Placement placement;
  if (!place(jobs, PlacementOptions{}, placement).ok()) return false;
  for (const Job& job : jobs) {
    std::vector<Hole> holes;
    for (const PlanHole& h : job.holes) {
      const MachinePoint m = to_machine(placement, h);
      holes.push_back(Hole{static_cast<int16_t>(m.x), static_cast<int16_t>(m.y)});
    }
    if (holes.size() >= 2) board.jobs.push_back(std::move(holes));
  }
  return !board.jobs.empty();
}

// Every drill sample that has a truth file beside it.
std::vector<Board> sample_boards(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n.size() > 11 && n.compare(n.size() - 11, 11, ".truth.json") == 0) names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  std::vector<Board> boards;
  for (const std::string& n : names) {
    std::ifstream in(folder + "/" + n);
    const nlohmann::json truth = nlohmann::json::parse(in);
    const std::string drill = n.substr(0, n.size() - 11);
    Board b{drill, {}};
    if (read_board(folder + "/" + drill, overrides(truth), b))
      boards.push_back(std::move(b));
    else
      std::fprintf(stderr, "%s: not read or no job of 2 holes; left out\n", drill.c_str());
  }
  return boards;
}

Board random_board(size_t n, uint64_t seed) {
  Board b{"random " + std::to_string(n), {{}}};
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    const int16_t hx = static_cast<int16_t>(100 + (seed >> 33) % 10000);
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    const int16_t hy = static_cast<int16_t>(100 + (seed >> 33) % 10000);
    b.jobs[0].push_back(Hole{hx, hy});
  }
  return b;
}

// The method other drilling tools use: nearest neighbour from home, then
// 2-opt over every pair of edges until none gains. Independent of the
// planner, which serves as the check of both.
std::vector<uint32_t> nearest_two_opt(const std::vector<Hole>& holes, const MoveCost& cost) {
  std::vector<Hole> p{Hole{0, 0}};
  p.insert(p.end(), holes.begin(), holes.end());
  const size_t n = p.size();
  std::vector<uint32_t> t{0};
  std::vector<bool> used(n, false);
  used[0] = true;
  while (t.size() < n) {
    uint32_t best = 0;
    double bc = 0;
    for (uint32_t j = 1; j < n; ++j)
      if (!used[j] && (best == 0 || cost(p[t.back()], p[j]) < bc)) best = j, bc = cost(p[t.back()], p[j]);
    used[best] = true;
    t.push_back(best);
  }
  for (bool better = true; better;) {
    better = false;
    for (size_t i = 0; i + 2 < n; ++i)
      for (size_t j = i + 2; j < n; ++j) {
        const uint32_t a = t[i], b = t[i + 1], c = t[j], d = t[(j + 1) % n];
        if (d == a) continue;
        if (cost(p[a], p[c]) + cost(p[b], p[d]) < cost(p[a], p[b]) + cost(p[c], p[d]) - 1e-9) {
          std::reverse(t.begin() + static_cast<long>(i) + 1, t.begin() + static_cast<long>(j) + 1);
          better = true;
        }
      }
  }
  std::vector<uint32_t> order;
  for (size_t i = 1; i < n; ++i) order.push_back(t[i] - 1);
  return order;
}

// Held-Karp bound: the cheapest 1-tree (a spanning tree of the holes and
// the two cheapest edges from home) under node penalties, raised by
// subgradient steps towards the upper bound `tour`.
double lower_bound(const std::vector<Hole>& holes, const MoveCost& cost, double tour, int iterations) {
  std::vector<Hole> p{Hole{0, 0}};
  p.insert(p.end(), holes.begin(), holes.end());
  const size_t n = p.size();
  std::vector<double> pi(n, 0.0), key(n);
  std::vector<uint32_t> parent(n);
  std::vector<int> degree(n);
  std::vector<bool> in(n);
  double best = 0, step = 2.0;
  for (int it = 0; it < iterations; ++it) {
    auto w = [&](size_t a, size_t b) { return cost(p[a], p[b]) + pi[a] + pi[b]; };
    std::fill(degree.begin(), degree.end(), 0);
    std::fill(in.begin(), in.end(), false);
    std::fill(key.begin(), key.end(), 1e300);
    double total = 0;
    key[1] = 0;
    for (size_t k = 1; k < n; ++k) {
      size_t u = 0;
      for (size_t v = 1; v < n; ++v)
        if (!in[v] && (u == 0 || key[v] < key[u])) u = v;
      in[u] = true;
      if (k > 1) total += key[u], ++degree[u], ++degree[parent[u]];
      for (size_t v = 1; v < n; ++v)
        if (!in[v] && w(u, v) < key[v]) key[v] = w(u, v), parent[v] = static_cast<uint32_t>(u);
    }
    size_t e1 = 1, e2 = 2;
    if (w(0, e2) < w(0, e1)) std::swap(e1, e2);
    for (size_t v = 3; v < n; ++v) {
      if (w(0, v) < w(0, e1))
        e2 = e1, e1 = v;
      else if (w(0, v) < w(0, e2))
        e2 = v;
    }
    total += w(0, e1) + w(0, e2);
    degree[0] = 2, ++degree[e1], ++degree[e2];
    const double bound = total - 2 * std::accumulate(pi.begin(), pi.end(), 0.0);
    best = std::max(best, bound);
    double norm = 0;
    for (size_t v = 0; v < n; ++v) norm += (degree[v] - 2.0) * (degree[v] - 2.0);
    if (norm == 0) break;
    const double t = step * (tour - bound) / norm;
    for (size_t v = 0; v < n; ++v) pi[v] += t * (degree[v] - 2);
    if ((it + 1) % std::max(1, iterations / 15) == 0) step /= 2;
  }
  return best;
}

struct Row {
  std::string name;
  size_t holes = 0;
  double rows = 0, nn2 = 0, planned = 0, bound = 0, ms = 0, cpu_ms = 0;
};

double cpu_ms_now() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

Row measure(const Board& b, const MoveCost& cost) {
  Row r{b.name};
  std::vector<size_t> sizes;
  for (const auto& job : b.jobs) sizes.push_back(job.size());
  const std::vector<int64_t> kicks = kick_budgets(sizes);
  for (size_t j = 0; j < b.jobs.size(); ++j) {
    const std::vector<Hole>& job = b.jobs[j];
    r.holes += job.size();
    r.rows += order_cost(job, rows_order(job), cost);
    if (job.size() <= 2000) {
      r.nn2 += order_cost(job, nearest_two_opt(job, cost), cost);
    } else {
      const TourOptions baseline{true, true, 0};
      r.nn2 += order_cost(job, shortest_tour(job, cost, baseline), cost);
    }
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = cpu_ms_now();
    const Plan plan = plan_order(job, cost, Order::shortest, kicks[j]);
    r.cpu_ms += cpu_ms_now() - c0;
    r.ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    r.planned += plan.planned;
    r.bound += lower_bound(job, cost, plan.planned, job.size() <= 2000 ? 300 : 45);
  }
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}


// The planning of a drill file of 100000 holes over 24 drills, each job
// with its share of the file's kicks, as vexul-plan plans it.
void many_drills() {
  std::vector<std::vector<Hole>> jobs;
  std::vector<size_t> sizes;
  for (int t = 0; t < 24; ++t) {
    jobs.push_back(random_board(100000 / 24 + (t < 100000 % 24), 100 + t).jobs[0]);
    sizes.push_back(jobs.back().size());
  }
  const std::vector<int64_t> kicks = kick_budgets(sizes);
  const MoveCost travel;
  const auto t0 = std::chrono::steady_clock::now();
  const double c0 = cpu_ms_now();
  double planned = 0, rows = 0;
  for (size_t j = 0; j < jobs.size(); ++j) {
    const Plan plan = plan_order(jobs[j], travel, Order::shortest, kicks[j]);
    planned += plan.planned;
    rows += plan.rows;
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::printf("\n100000 holes over 24 drills: planned in %.0f ms (%.0f ms CPU), %.3f of the row order's travel\n", ms,
              cpu_ms_now() - c0, planned / rows);
}

bool is_real(const std::string& name) { return name.rfind("synthetic", 0) != 0 && name.rfind("random", 0) != 0; }

// Machine time of the jobs of the real boards on the example machine.
void machine_times(const std::vector<Board>& boards, const MoveCost& machine) {
  std::printf("\n| board | rows s | planned s | planned/rows |\n|---|---|---|---|\n");
  for (const Board& b : boards) {
    if (!is_real(b.name)) continue;
    double rows = 0, planned = 0;
    std::vector<size_t> sizes;
    for (const auto& job : b.jobs) sizes.push_back(job.size());
    const std::vector<int64_t> kicks = kick_budgets(sizes);
    for (size_t j = 0; j < b.jobs.size(); ++j) {
      const Plan plan = plan_order(b.jobs[j], machine, Order::shortest, kicks[j]);
      rows += plan.rows;
      planned += plan.planned;
    }
    std::printf("| %s | %.1f | %.1f | %.3f |\n", b.name.c_str(), rows, planned, planned / rows);
  }
}

// The best tour this planner knows of a job: its own runs with four times
// the kicks from three seeds, and the planned one.
double best_known(const std::vector<Hole>& job, const MoveCost& settings_cost, int64_t kicks, double planned) {
  const MoveCost cost = settings_cost.for_holes(job);  // as plan_order weighs the job
  double best = planned;
  for (uint64_t seed : {11u, 23u, 47u}) {
    TourOptions longer;
    longer.kicks = std::max<int64_t>(4 * kicks, 20000);
    longer.seed = seed;
    best = std::min(best, order_cost(job, shortest_tour(job, cost, longer), cost));
  }
  return best;
}

// Every job of 30 holes or more of the samples: the planned tour against
// the best known, with the planning time of the board.
void against_best_known(const std::vector<Board>& boards, const MoveCost& cost, const char* what) {
  std::vector<double> ratios;
  double worst = 0;
  std::string worst_job;
  for (const Board& b : boards) {
    if (b.name.rfind("random", 0) == 0) continue;
    std::vector<size_t> sizes;
    for (const auto& job : b.jobs) sizes.push_back(job.size());
    const std::vector<int64_t> kicks = kick_budgets(sizes);
    for (size_t j = 0; j < b.jobs.size(); ++j) {
      if (b.jobs[j].size() < 30) continue;
      const double planned = plan_order(b.jobs[j], cost, Order::shortest, kicks[j]).planned;
      const double best = best_known(b.jobs[j], cost, kicks[j], planned);
      const double r = planned / best;
      ratios.push_back(r);
      if (r > worst) worst = r, worst_job = b.name + " job " + std::to_string(j + 1) + " (" +
                                             std::to_string(b.jobs[j].size()) + " holes)";
    }
  }
  if (ratios.empty()) return;
  std::printf("\n%s: %zu jobs of 30 holes or more against the best known: median %.4f, worst %.4f (%s)\n", what,
              ratios.size(), median(ratios), worst, worst_job.c_str());
}

// Random boards of 5000 and 10000 holes, one job each, planned with the
// default budget: the time on one core and the gap to the best known.
void large_boards(const MoveCost& cost) {
  for (size_t n : {5000u, 10000u}) {
    const Board b = random_board(n, 5 + n);
    const double c0 = cpu_ms_now();
    const Plan plan = plan_order(b.jobs[0], cost, Order::shortest, kick_budgets({n})[0]);
    const double ms = cpu_ms_now() - c0;
    const double best = best_known(b.jobs[0], cost, kick_budgets({n})[0], plan.planned);
    std::printf("random %zu: planned in %.0f ms CPU, %.4f of the best known, %.2f %% above the lower bound\n", n, ms,
                plan.planned / best, (plan.planned / lower_bound(b.jobs[0], cost, plan.planned, 45) - 1) * 100);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The folder named, else where the tests look: VEXUL_DRILL_SAMPLES or beside the checkout.
  const char* given = std::getenv("VEXUL_DRILL_SAMPLES");
  const std::string folder = argc > 1 ? argv[1] : given ? given : VEXUL_SOURCE_DIR "/../shared/drill-samples";
  const MoveCost travel;  // hole-file units, 0.01 mm
  std::vector<Board> boards = sample_boards(folder);
  if (boards.empty()) std::printf("no drill samples in %s; random boards only\n\n", folder.c_str());
  boards.push_back(random_board(1000, 1));
  boards.push_back(random_board(10000, 2));
  std::printf("| board | holes | rows mm | NN+2-opt mm | planned mm | planned/rows | planned vs NN+2-opt | gap to bound "
              "| plan ms | plan CPU ms |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
  std::vector<double> gains;
  double worst = -1e300;
  for (const Board& b : boards) {
    const Row r = measure(b, travel);
    const double vs_nn = (r.planned / r.nn2 - 1) * 100;
    worst = std::max(worst, vs_nn);
    if (is_real(b.name)) gains.push_back(vs_nn);
    std::printf("| %s | %zu | %.1f | %.1f | %.1f | %.3f | %+.1f %% | %.1f %% | %.1f | %.1f |\n", r.name.c_str(),
                r.holes, r.rows * kUnitMm, r.nn2 * kUnitMm, r.planned * kUnitMm, r.planned / r.rows, vs_nn,
                (r.planned / r.bound - 1) * 100, r.ms, r.cpu_ms);
  }
  if (!gains.empty())
    std::printf("\nreal boards: median %+.2f %% against NN+2-opt; worst of all boards %+.2f %%\n", median(gains), worst);
  many_drills();
  against_best_known(boards, travel, "travel");
  MoveCost machine;
  vexul::Disk disk;
  if (MoveCost::from_config_file(disk, VEXUL_SOURCE_DIR "/examples/vexul.cfg", machine).ok()) {
    against_best_known(boards, machine, "machine time, example settings");
    machine_times(boards, machine);
  }
  large_boards(travel);
  return 0;
}
