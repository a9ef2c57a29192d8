// The order in which to bore the holes of one job: the machine's row order,
// the file's order, or the tour from home through every hole and back home
// of the least cost found.
#pragma once
#include <cstdint>
#include <vector>

#include "job/holes.h"
#include "plan/cost.h"

namespace vexul::plan {

enum class Order { shortest, rows, file };

struct TourOptions {
  bool nearest_start = false;  // start from nearest neighbour instead of greedy matching
  bool two_opt_only = false;   // no Or-opt moves in the local search
  int64_t kicks = -1;          // perturbations of the iterated local search; -1: by size
  uint64_t seed = 0;           // of the kicks; 0: by the number of holes
};

// Perturbations for a job of n holes: many per hole on a small board, fewer
// on a large one, so that 10000 holes stay well under a second.
int64_t kicks_for(size_t n);

// The perturbations of each job of one drill file, by its holes: each as
// kicks_for gives it, all scaled down alike where together they would take
// more than about a second.
std::vector<int64_t> kick_budgets(const std::vector<size_t>& job_holes);

// Indices of the holes as the Y answer bores them: row by row, by Y then X.
std::vector<uint32_t> rows_order(const std::vector<Hole>& holes);

// Indices 0 to n-1.
std::vector<uint32_t> file_order(size_t n);

// The tour of least cost found, home to home, as indices of the holes:
// exhaustive up to 8 holes; else a greedy matching (or nearest neighbour),
// 2-opt and Or-opt over neighbour lists, then an iterated local search of
// local double-bridge kicks. The same holes always give the same order.
std::vector<uint32_t> shortest_tour(const std::vector<Hole>& holes, const MoveCost& cost,
                                    const TourOptions& options = {});

struct Plan {
  std::vector<uint32_t> order;  // the order to write
  Order chosen;                 // where it came from
  double planned, rows, file;   // costs of the written order, the row and the file order
};

// The order asked for. For the shortest, the row or the file order where
// that costs less than the tour found; kicks as in TourOptions. Every cost
// is the cost's for these holes (MoveCost::for_holes), re-homings and all.
Plan plan_order(const std::vector<Hole>& holes, const MoveCost& cost, Order wanted, int64_t kicks = -1);

}  // namespace vexul::plan
