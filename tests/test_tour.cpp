// The tour planner and the cost of a move: boards whose best tour is known,
// every hole once, the row order as the controller writes it, and the cost
// against the time the simulated machine really takes on the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "console/delay.h"
#include "console/layout.h"
#include "console/screen.h"
#include "fakes.h"
#include "job/execution.h"
#include "job/holes.h"
#include "job/state.h"
#include "plan/cost.h"
#include "plan/tour.h"
#include "pc/pc.h"
#include "run_support.h"
#include "sim/machine.h"

namespace vexul::test {
namespace {

using plan::MoveCost;
using plan::Order;

Hole hole(int x, int y) { return Hole{static_cast<int16_t>(x), static_cast<int16_t>(y)}; }

double tour_cost(const std::vector<Hole>& holes, const MoveCost& cost = {}) {
  return plan::order_cost(holes, plan::shortest_tour(holes, cost), cost);
}

// Holes scattered over a board, some of them on one spot twice.
std::vector<Hole> scattered(size_t n, uint32_t seed, int span = 10000) {
  std::vector<Hole> holes;
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    const int hx = 100 + static_cast<int>((seed >> 8) % span);
    seed = seed * 1103515245u + 12345u;
    const int hy = 100 + static_cast<int>((seed >> 8) % span);
    holes.push_back(hole(hx, hy));
    if (i % 17 == 3) holes.push_back(holes.back());
  }
  return holes;
}

// Given an m x m grid of pitch s with home on its corner (m even), no two
// nodes are closer than s, and a tour of unit moves exists: m² s is best.
TEST(Tour, GridWithHomeOnItsCornerComesOutOptimal) {
  for (int m : {4, 6, 10, 16}) {
    std::vector<Hole> holes;
    for (int j = 0; j < m; ++j)
      for (int i = 0; i < m; ++i)
        if (i || j) holes.push_back(hole(250 * i, 250 * j));
    std::reverse(holes.begin(), holes.end());
    EXPECT_DOUBLE_EQ(tour_cost(holes), 250.0 * m * m) << m << " x " << m;
  }
}

// Given holes round a circle, a tour in their angular order travels 8 r in
// X and Y together; the best tour is at most that order with home put into
// its cheapest gap, and at least the border of the box round everything.
TEST(Tour, CircleComesOutNoWorseThanItsAngularOrderWithHomeInserted) {
  const int r = 4000, c = 6000;
  std::vector<Hole> ring;
  for (int k = 0; k < 60; ++k) {
    const double a = 2 * M_PI * k / 60;
    ring.push_back(hole(c + static_cast<int>(std::lround(r * std::cos(a))),
                        c + static_cast<int>(std::lround(r * std::sin(a)))));
  }
  const MoveCost cost;
  double best_insert = 1e300;
  for (size_t k = 0; k < ring.size(); ++k) {
    std::vector<uint32_t> order;
    for (size_t i = 0; i < ring.size(); ++i) order.push_back(static_cast<uint32_t>((k + i) % ring.size()));
    best_insert = std::min(best_insert, plan::order_cost(ring, order, cost));
  }
  std::vector<Hole> shuffled = ring;
  for (size_t i = 0; i < shuffled.size(); ++i) std::swap(shuffled[i], shuffled[(i * 37) % shuffled.size()]);
  const double got = tour_cost(shuffled);
  EXPECT_LE(got, best_insert);
  EXPECT_GE(got, 4.0 * (c + r));
}

// Given two 4 x 4 clusters of pitch 100, one round home and one far off, the
// best tour crosses twice, by the cheapest pair of crossings (79000), and
// runs each cluster in 15 pitches: 82000.
TEST(Tour, TwoFarClustersAreEachBoredInOneRunAndComeOutOptimal) {
  std::vector<Hole> holes;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) {
      holes.push_back(hole(20000 + 100 * i, 20000 + 100 * j));
      if (i || j) holes.push_back(hole(100 * i, 100 * j));
    }
  const MoveCost cost;
  const std::vector<uint32_t> order = plan::shortest_tour(holes, cost);
  EXPECT_DOUBLE_EQ(plan::order_cost(holes, order, cost), 82000.0);
  int crossings = 0;
  Hole at = hole(0, 0);
  for (uint32_t i : order) {
    if (cost(at, holes[i]) > 10000) ++crossings;
    at = holes[i];
  }
  EXPECT_EQ(crossings + (cost(at, hole(0, 0)) > 10000), 2);
}

// Given a scattered board, Or-opt and the kicks of the iterated search find
// what nearest neighbour and 2-opt alone do not: well over 3 % less travel
// (7 to 8 % on the random boards of the benchmark).
TEST(Tour, ScatteredBoardTravelsClearlyLessThanNearestNeighbourAndTwoOpt) {
  const MoveCost cost;
  for (uint32_t seed : {7u, 8u}) {
    const std::vector<Hole> holes = scattered(400, seed);
    const plan::TourOptions two_opt{true, true, 0};
    const double baseline = plan::order_cost(holes, plan::shortest_tour(holes, cost, two_opt), cost);
    EXPECT_LT(tour_cost(holes), 0.97 * baseline) << "seed " << seed;
  }
}

TEST(Tour, EveryHoleComesOutExactlyOnceAndTheSameInputGivesTheSameOrder) {
  const MoveCost cost;
  for (size_t n : {0, 1, 2, 5, 8, 9, 12, 60, 700}) {
    const std::vector<Hole> holes = scattered(n, static_cast<uint32_t>(n));
    const std::vector<uint32_t> order = plan::shortest_tour(holes, cost);
    std::vector<uint32_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, plan::file_order(holes.size())) << holes.size() << " holes";
    EXPECT_EQ(plan::shortest_tour(holes, cost), order) << holes.size() << " holes";
  }
  // Given 40 holes on two spots, the tour goes out to them and back once.
  std::vector<Hole> two_spots(20, hole(500, 700));
  two_spots.insert(two_spots.end(), 20, hole(900, 100));
  EXPECT_DOUBLE_EQ(tour_cost(two_spots), 2.0 * (900 + 700));
}

// Given a few holes, every order is tried: nothing beats the one chosen.
TEST(Tour, FewHolesGetTheBestOfEveryOrder) {
  const MoveCost cost;
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    std::vector<Hole> holes = scattered(7, seed, 3000);
    holes.resize(7);
    std::vector<uint32_t> order = plan::file_order(holes.size());
    double best = 1e300;
    do best = std::min(best, plan::order_cost(holes, order, cost));
    while (std::next_permutation(order.begin(), order.end()));
    EXPECT_DOUBLE_EQ(tour_cost(holes), best) << "seed " << seed;
  }
}

// Given holes already in the order of their rows along a line, nothing is
// shorter than that order; the plan is never worse than rows or file.
TEST(Tour, ThePlanIsNeverWorseThanTheRowOrTheFileOrder) {
  const MoveCost cost;
  std::vector<Hole> line_of_holes;
  for (int i = 1; i <= 40; ++i) line_of_holes.push_back(hole(37 * i, 0));
  for (const std::vector<Hole>& holes : {line_of_holes, scattered(50, 9), scattered(300, 10)}) {
    const plan::Plan p = plan::plan_order(holes, cost, Order::shortest);
    EXPECT_DOUBLE_EQ(p.planned, plan::order_cost(holes, p.order, cost));
    EXPECT_LE(p.planned, p.rows);
    EXPECT_LE(p.planned, p.file);
  }
  const std::vector<Hole> holes = scattered(30, 11);
  EXPECT_EQ(plan::plan_order(holes, cost, Order::rows).order, plan::rows_order(holes));
  EXPECT_EQ(plan::plan_order(holes, cost, Order::file).order, plan::file_order(holes.size()));
}

// Given a small budget of kicks (none), the tour found can cost more than an
// order the holes already have: a file written in a well optimised order, as
// another tool may write it, or holes whose row order is as short as any tour
// (all but two on one row: the board's box travelled once round, 5304). The
// plan writes that order then, and names it.
TEST(Tour, WithFewKicksTheFileOrTheRowOrderIsWrittenWhereItCostsLess) {
  const MoveCost cost;
  const struct {
    const char* what;
    std::vector<Hole> holes;
    Order cheaper;
    double cost;
  } cases[] = {
      {"a file in a well optimised order",
       {hole(815, 265), hole(923, 1504), hole(2288, 1056), hole(2388, 1148), hole(3011, 763), hole(2964, 2726),
        hole(2726, 2502), hole(1742, 2206), hole(116, 2704), hole(273, 805)},
       Order::file, 14450},
      {"holes whose rows are the best tour",
       {hole(135, 200), hole(2431, 100), hole(784, 100), hole(828, 100), hole(1314, 100), hole(474, 100),
        hole(1122, 100), hole(1763, 100), hole(1547, 150), hole(2452, 100)},
       Order::rows, 5304},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    plan::TourOptions no_kicks;
    no_kicks.kicks = 0;
    ASSERT_GT(plan::order_cost(c.holes, plan::shortest_tour(c.holes, cost, no_kicks), cost), c.cost)
        << "the tour alone must cost more here, or the case shows nothing";
    const plan::Plan p = plan::plan_order(c.holes, cost, Order::shortest, 0);
    EXPECT_EQ(p.chosen, c.cheaper);
    EXPECT_DOUBLE_EQ(p.planned, c.cost);
    EXPECT_EQ(p.order, c.cheaper == Order::rows ? plan::rows_order(c.holes) : plan::file_order(c.holes.size()));
  }
}

// Given the jobs of one drill file, each gets its own budget of kicks, and
// together no more than a drill file's; small jobs more per hole.
TEST(Tour, KickBudgetsAreBoundedPerJobAndPerDrillFile) {
  EXPECT_EQ(plan::kick_budgets({5, 40}), (std::vector<int64_t>{5000, 40000}));
  const std::vector<int64_t> big = plan::kick_budgets({10000, 10000, 10000, 10000, 30});
  EXPECT_EQ(big[0], big[3]);
  EXPECT_GT(big[4], 0);
  EXPECT_LE(big[0] + big[1] + big[2] + big[3] + big[4], 600000);
  EXPECT_GT(plan::kicks_for(20) / 20, plan::kicks_for(10000) / 10000);
}

// The row order written as the controller writes its job file, against what
// the controller itself writes for the same hole file after a Y answer.
TEST(Tour, RowOrderIsByteForByteWhatTheControllersYAnswerWrites) {
  std::vector<Hole> holes = scattered(40, 5, 3000);
  for (int i = 0; i < 6; ++i) holes.push_back(hole(500 + 100 * (5 - i), holes[3].y));  // one row, backwards
  std::string hole_file = "M48 rows\n", rows;
  for (const Hole& h : holes) {
    char text[32];
    std::snprintf(text, sizeof text, "X+%05dY+%05d\n", h.x, h.y);
    hole_file += text;
  }
  for (uint32_t i : plan::rows_order(holes)) {
    char text[32];
    std::snprintf(text, sizeof text, "X+%5dY+%5d\n", holes[i].x, holes[i].y);
    rows += text;
  }
  ScratchDir dir;
  dir.write("vexul.cfg", "1 20 20 1000 1000 80 4 30 4 6 10 4 4");
  dir.write("board.txt", hole_file);
  const RunResult r = run_vexul(dir, {{"board.txt"}, "Y"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string written = dir.read("vexul.tmp");
  written.erase(std::remove(written.begin(), written.end(), '\r'), written.end());
  EXPECT_EQ(written, rows);
}

// A clock that sums its waits by the motor whose select code the port saw
// last: the drive strobes a motor, then waits its period.
class MotorClock : public Clock {
 public:
  explicit MotorClock(std::unique_ptr<Clock> inner) : inner_(std::move(inner)) {}
  int32_t seconds() override { return inner_->seconds(); }
  int64_t monotonic_ns() override { return inner_->monotonic_ns(); }
  void wait_until_ns(int64_t deadline_ns) override {
    const int64_t ns = deadline_ns - inner_->monotonic_ns();
    if (motor >= 0 && ns > 0) waited_ns[motor] += ns;
    inner_->wait_until_ns(deadline_ns);
  }
  int motor = -1;
  int64_t waited_ns[3] = {0, 0, 0};

 private:
  std::unique_ptr<Clock> inner_;
};

class SelectWatch : public PortBackend {
 public:
  SelectWatch(const sim::Params& p, MotorClock& c) : machine(c, p), clock_(c) {}
  void write_data(uint8_t v) override {
    const int select = (v >> 4) & 7;
    if (select >= 1 && select <= 3) clock_.motor = select - 1;
    machine.write_data(v);
  }
  uint8_t read_status() override { return machine.read_status(); }
  uint8_t read_control() override { return machine.read_control(); }
  void write_control(uint8_t v) override { machine.write_control(v); }
  sim::Machine machine;

 private:
  MotorClock& clock_;
};

// Given a small job, the table's time on the simulated machine (the waits
// after the X and Y strobes, on the virtual clock) is what the cost says,
// in every move mode, with and without a ramp and with dropped fractions.
TEST(TourCost, MachineTimeOfASmallJobMatchesTheSimulatedMachine) {
  const std::vector<Hole> holes = {hole(1200, 800), hole(1200, 1900), hole(400, 1900), hole(3000, 350),
                                   hole(2990, 360), hole(10, 3000),  hole(10, 3000),  hole(2500, 2500)};
  const char* configs[] = {
      "0 20 20 1000 1000 80 4 30 4 6 10 4 4",   // X then Y, ramped
      "1 20 20 1000 1000 80 4 30 4 6 10 4 4",   // in turn when both move
      "2 20 20 1000 1000 80 4 30 4 6 10 4 4",   // always in turn
      "0 7 13 1000 1000 80 4 30 4 6 300 8 3",   // fractions of steps, a long ramp
      "1 4 8 1000 1000 80 4 30 4 6 10 1 1",     // no ramp
  };
  for (const char* config : configs) {
    Disk disk;
    SCOPED_TRACE(config);
    ScratchDir dir;
    dir.write("vexul.cfg", config);
    MoveCost cost;
    const Outcome read = MoveCost::from_config_file(disk, dir.file("vexul.cfg"), cost);
    ASSERT_TRUE(read.ok()) << read.report();
    ASSERT_TRUE(cost.timed());
    const std::vector<uint32_t> order = plan::shortest_tour(holes, cost);
    std::string job_text;
    for (uint32_t i : order) {
      char text[32];
      std::snprintf(text, sizeof text, "X+%5dY+%5d\n", holes[i].x, holes[i].y);
      job_text += text;
    }
    dir.write("vexul.tmp", job_text);

    auto clock_owner = std::make_unique<MotorClock>(make_virtual_clock(1700000000));
    MotorClock& motor_clock = *clock_owner;
    sim::Params params;
    params.start_pattern_x = params.start_pattern_y = params.start_pattern_tool = 10;
    auto port = std::make_unique<SelectWatch>(params, motor_clock);
    SelectWatch& watch = *port;
    PcParts parts;
    parts.clock = std::move(clock_owner);
    parts.port = std::move(port);
    parts.terminal = std::make_unique<ScriptedTerminal>();
    Pc pc(std::move(parts));
    fresh_loop_state(pc.screen());
    auto job = std::make_unique<JobState>();
    job->motion.cycle3 = 1.0;
    ASSERT_TRUE(read_config(pc.disk(), dir.file("vexul.cfg").c_str(), job->settings, job->motion).ok());
    job->tm = pc.clock().seconds();
    ASSERT_TRUE(job->resume_file.open(pc.disk(), dir.file("vexul.pos"), false).ok());
    job->point3 = static_cast<int16_t>(holes.size());
    EXPECT_EQ(execution_loop(pc, *job, dir.file("vexul.tmp").c_str()), LoopEnd::normal);
    job->resume_file.close();
    EXPECT_EQ(watch.machine.plunges().size(), holes.size());
    EXPECT_TRUE(watch.machine.faults().empty());
    const double table_s = (motor_clock.waited_ns[0] + motor_clock.waited_ns[1]) / 1e9;

    EXPECT_GT(table_s, 0.5);
    EXPECT_NEAR(plan::order_cost(holes, order, cost), table_s, 0.01 * table_s);
  }
}

TEST(TourCost, WithoutSettingsACostIsTheXAndYTravelAndRefusedSettingsAreNamed) {
  Disk disk;
  const MoveCost travel;
  EXPECT_FALSE(travel.timed());
  EXPECT_DOUBLE_EQ(travel(hole(10, 20), hole(40, 5)), 45.0);
  EXPECT_DOUBLE_EQ(plan::order_cost({hole(10, 20), hole(40, 5)}, {1, 0}, travel), 45.0 + 45.0 + 30.0);
  ScratchDir dir;
  dir.write("vexul.cfg", "1 0 20 0.02 0.02 80 4 30 4 6 10 4 4");
  MoveCost cost;
  const Outcome zero = MoveCost::from_config_file(disk, dir.file("vexul.cfg"), cost);
  EXPECT_FALSE(zero.ok());
  EXPECT_EQ(zero.report().find("setting cof_pox is 0;"), 0u) << zero.report();
  const Outcome missing = MoveCost::from_config_file(disk, dir.file("missing.cfg"), cost);
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.report(), "cannot be read: No such file or directory");
}

// Given the settings of the example machine, the ramp of one long move is
// what the drive makes: the first period 1 ms, each later one 1/10 ms less
// down to 1/4 ms, and 4 full steps per 20 units on X, 8 half steps on Y.
TEST(TourCost, OneLongMoveIsTimedAsTheDrivesRampMakesIt) {
  JobSettings js;
  js.xy_steps = 0;
  js.cycle_travel[kMotorX] = 20;
  js.cycle_travel[kMotorY] = 20;
  const MoveCost cost(js, 10, 4, 4);
  // 400 units of X: 80 full steps. Periods 1, 0.9, ... 0.3, then 0.2 (the
  // first not above 0.25) for the remaining 72: 5.2 + 72 * 0.2 = 19.6 ms.
  EXPECT_NEAR(cost(hole(0, 0), hole(400, 0)), 0.0196, 1e-9);
  // 400 units of Y: 160 half steps: 5.2 + 152 * 0.2 = 35.6 ms.
  EXPECT_NEAR(cost(hole(0, 0), hole(0, 400)), 0.0356, 1e-9);
  // A move of 19 units makes 3 whole steps: 1 + 0.9 + 0.8 ms.
  EXPECT_NEAR(cost(hole(0, 0), hole(19, 0)), 0.0027, 1e-9);
}

// Given a job whose holes stand 4000 units out, a move that drops a fraction
// of a step costs that fraction's share of the re-homing threshold (0.02, 20
// units) of one re-homing more: 2 units dropped a tenth, 4 units a fifth; a
// move of whole steps (on the step grid) nothing more; a threshold of 0 a
// whole re-homing for anything dropped. Without the job's holes, no share.
TEST(TourCost, AMovesDroppedFractionCostsItsShareOfAReHoming) {
  JobSettings js;
  js.xy_steps = 0;
  js.cycle_travel = {20, 20};
  js.rehome_threshold = {0.02, 0.02};
  const MoveCost bare(js, 10, 4, 4);
  const MoveCost job = bare.for_holes({hole(4000, 4000), hole(4100, 3900)});
  const auto extra = [&](const MoveCost& c, int dx, int dy) {
    return c(hole(0, 0), hole(dx, dy)) - bare(hole(0, 0), hole(dx, dy));
  };
  EXPECT_EQ(extra(job, 400, 0), 0);
  EXPECT_EQ(extra(job, 0, 405), 0);
  const double tenth_x = extra(job, 402, 0);
  EXPECT_GT(tenth_x, 0);
  EXPECT_NEAR(extra(job, 404, 0), 2 * tenth_x, 1e-12);
  EXPECT_NEAR(extra(job, 402, 405), tenth_x, 1e-12) << "Y moves whole steps";
  EXPECT_NEAR(extra(job, 402, 401), tenth_x + extra(job, 0, 401), 1e-12);
  EXPECT_GT(tenth_x, 0.1 * 0.5) << "a tenth of a re-homing from 800 steps out, its creep of 500 steps alone 0.5 s";
  js.rehome_threshold = {0, 0};
  const MoveCost always = MoveCost(js, 10, 4, 4).for_holes({hole(4000, 4000), hole(4100, 3900)});
  EXPECT_NEAR(extra(always, 402, 0), 10 * tenth_x, 1e-9);
  EXPECT_EQ(extra(always, 400, 0), 0);
  EXPECT_EQ(extra(bare, 402, 0), 0);
}

}  // namespace
}  // namespace vexul::test
