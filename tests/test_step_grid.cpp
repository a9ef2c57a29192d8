// The step grid vexul-plan puts holes on: which places the settings make
// whole steps, that moves between them drop nothing in the controller's step
// conversion, and that a board bored from both sides keeps its back's holes
// on the front's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "plan/placement.h"
#include "plan/step_grid.h"
#include "plan/tour.h"
#include "plan_support.h"

namespace vexul::test {
namespace {

using plan::AxisGrid;
using plan::StepGrid;

JobSettings settings(double cof_pox, double cof_poy) {
  JobSettings js;
  js.cycle_travel = {cof_pox, cof_poy};
  js.rehome_threshold = {0.02, 0.02};
  return js;
}

// Jobs of holes at random places of the grid, each bored in that order.
std::vector<std::vector<Hole>> random_jobs(double pitch_x, double pitch_y, uint64_t seed) {
  std::vector<std::vector<Hole>> jobs(3);
  for (auto& job : jobs)
    for (int i = 0; i < 200; ++i) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      const double kx = static_cast<double>((seed >> 33) % static_cast<uint64_t>(32767 / pitch_x));
      const double ky = static_cast<double>((seed >> 13) % static_cast<uint64_t>(32767 / pitch_y));
      job.push_back(Hole{static_cast<int16_t>(std::round(kx * pitch_x)), static_cast<int16_t>(std::round(ky * pitch_y))});
    }
  return jobs;
}

// Given the travel of a phase cycle of each axis, the grid is the fewest
// whole units that make whole steps, within two steps (or a unit); where
// none is, the places stand a step apart and are no exact grid. On an exact
// grid, jobs of random moves both ways drop nothing at all; on the steps of
// an inexact one they do.
TEST(StepGrid, TheFewestWholeUnitsOfWholeStepsAndNothingDroppedBetweenThem) {
  const struct {
    double cof_pox, cof_poy;
    AxisGrid x, y;  // pitch, exact, one step in units
  } cases[] = {
      {20, 20, {5, true, 5}, {5, true, 2.5}},           // the example: Y's two half steps make 5 units
      {4, 8, {1, true, 1}, {1, true, 1}},               // a unit a step
      {2, 2, {1, true, 0.5}, {1, true, 0.25}},          // several steps a unit
      {22, 40, {11, true, 5.5}, {5, true, 5}},          // X: two steps make 11 units
      {20.3, 22, {5.075, false, 5.075}, {2.75, false, 2.75}},
      {3, 20, {0.75, false, 0.75}, {5, true, 2.5}},     // X: 4 steps make 3 units, more than a unit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cof_pox) + " " + std::to_string(c.cof_poy));
    const JobSettings js = settings(c.cof_pox, c.cof_poy);
    const StepGrid g = plan::step_grid(js);
    const AxisGrid want[] = {c.x, c.y};
    for (int axis = 0; axis < kTableAxes; ++axis) {
      EXPECT_DOUBLE_EQ(g[axis].pitch, want[axis].pitch) << axis;
      EXPECT_EQ(g[axis].exact, want[axis].exact) << axis;
      EXPECT_DOUBLE_EQ(g[axis].step_units, want[axis].step_units) << axis;
      const auto jobs = random_jobs(g[kMotorX].pitch, g[kMotorY].pitch, 7);
      const double dropped = plan::dropped_remainders(jobs, js, axis);
      if (g[axis].exact)
        EXPECT_EQ(dropped, 0) << axis;
      else
        EXPECT_GT(dropped, 0) << axis;
    }
  }
  EXPECT_EQ(plan::inexact_grid_text(plan::step_grid(settings(20, 20))), "");
  EXPECT_EQ(plan::inexact_grid_text(plan::step_grid(settings(20.3, 20))),
            "X: a full step is 5.075 hole-file units, and no whole number of units within two of them is a whole "
            "number of steps");
}

plan::Job job_at(const std::vector<double>& xs, double y) {
  plan::Job j;
  for (double x : xs) j.holes.push_back({x, y, 1, 0});
  return j;
}

// Given a board bored from both sides on a grid of 5 units (2.5 mm in units
// of 0.5 mm), with the pin axis at 15 mm, every hole should stand on the
// grid, the axis on a place, and each back hole at the mirror of its front
// one: also the hole at 16.25 mm, 2.5 units from the axis, exactly halfway
// between two places, which goes away from the axis on both sides.
TEST(StepGrid, BothSidesOfABoardMeetOnTheGridTiesGoingAwayFromThePinAxis) {
  const std::vector<plan::Job> jobs = {job_at({10, 20, 16.25, 13.75, 11.3, 18.9}, 4.1)};
  plan::Placement front, back;
  plan::PlacementOptions o;
  o.unit_mm = 0.5;
  o.axis_x_mm = 15;
  o.grid = plan::step_grid(settings(20, 20));
  ASSERT_TRUE(plan::place(jobs, o, front).ok());
  o.back = true;
  ASSERT_TRUE(plan::place(jobs, o, back).ok());
  const double k = front.axis_units;
  EXPECT_EQ(std::fmod(k, 5), 0);
  EXPECT_EQ(back.axis_units, k);
  for (const plan::PlanHole& h : jobs[0].holes) {
    SCOPED_TRACE(h.x);
    const plan::MachinePoint f = plan::to_machine(front, h), b = plan::to_machine(back, h);
    EXPECT_EQ(f.x % 5, 0);
    EXPECT_EQ(f.y % 5, 0);
    EXPECT_EQ(b.x, 2 * k - f.x);
    EXPECT_EQ(b.y, f.y);
    EXPECT_LE(std::abs(front.x0 + f.x * front.x_mm_per_unit - h.x), 1.25);
  }
  EXPECT_EQ(plan::to_machine(front, jobs[0].holes[2]).x, k + 5) << "the tie goes away from the axis";
  const plan::Moved moved = plan::most_moved(jobs, front);
  EXPECT_DOUBLE_EQ(moved.x_mm, 1.25);
  EXPECT_LE(moved.y_mm, 1.25);
}

// The jobs as placed, each in row order.
std::vector<std::vector<Hole>> placed_in_rows(const std::vector<plan::Job>& jobs, const plan::Placement& p) {
  std::vector<std::vector<Hole>> out;
  for (const plan::Job& job : jobs) {
    std::vector<Hole> holes;
    for (const plan::PlanHole& h : job.holes) {
      const plan::MachinePoint m = plan::to_machine(p, h);
      holes.push_back(Hole{static_cast<int16_t>(m.x), static_cast<int16_t>(m.y)});
    }
    std::vector<Hole> rows;
    for (uint32_t i : plan::rows_order(holes)) rows.push_back(holes[i]);
    out.push_back(rows);
  }
  return out;
}

// Given settings that leave no exact grid on either axis (a full X step of
// 5.075 units, a half Y step of 2.75), each axis keeps whichever of the
// places nearest a whole step and the CAD places drops less in row order,
// and vexul-plan says so on standard error.
TEST(StepGrid, WithoutAnExactGridEachAxisKeepsThePlacesThatDropLess) {
  const JobSettings js = settings(20.3, 22);
  std::vector<plan::Job> jobs = {job_at({}, 0)};
  for (int i = 0; i < 60; ++i) jobs[0].holes.push_back({3 + 1.37 * (i % 10), 2 + 0.91 * (i / 10), 1, 0});
  plan::PlacementOptions o;
  o.grid = plan::step_grid(js);
  plan::Placement stepped;
  ASSERT_TRUE(plan::place(jobs, o, stepped).ok());
  plan::Placement chosen = stepped;
  const std::vector<int> kept = plan::keep_least_dropping(jobs, js, chosen);
  for (int axis = 0; axis < kTableAxes; ++axis) {
    SCOPED_TRACE(axis);
    plan::Placement cad = stepped;
    cad.grid[axis] = AxisGrid{};
    const double on_steps = plan::dropped_remainders(placed_in_rows(jobs, stepped), js, axis);
    const double at_cad = plan::dropped_remainders(placed_in_rows(jobs, cad), js, axis);
    EXPECT_EQ(std::find(kept.begin(), kept.end(), axis) != kept.end(), at_cad < on_steps);
    EXPECT_EQ(plan::dropped_remainders(placed_in_rows(jobs, chosen), js, axis), std::min(on_steps, at_cad));
  }
  ScratchDir dir;
  dir.write("board.drl", "M48\nMETRIC\nT1C0.8\n%\nT1\nX10.0Y10.0\nX23.457Y11.0\nX12.0Y27.3\nM30\n");
  dir.write("vexul.cfg", "1 20.3 22 0.02 0.02 80 4 30 4 6 10 4 4\n");
  const RunResult r = run_plan(dir, {"board.drl"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("board.drl: X: a full step is 5.075 hole-file units, and no whole number of units within "
                       "two of them is a whole number of steps; Y: a half step is 2.75 hole-file units"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("which drops the least, and the table re-homes as the dropped fractions add up"),
            std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace vexul::test
