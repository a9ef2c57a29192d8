// The tour planner: construction, 2-opt and Or-opt over neighbour lists, and
// an iterated local search, on a tour of the holes and home (node 0).
#include "plan/tour.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <numeric>

#include "job/ordering.h"

namespace vexul::plan {
namespace {

constexpr size_t kNeighbours = 10;  // candidates per node
constexpr size_t kMostExhaustive = 8;
constexpr uint32_t kLongestSegment = 3;  // Or-opt moves segments of 1 to 3 holes
constexpr uint32_t kKickSpan = 30;       // longest part of a double-bridge kick
// About 5 us a kick at 10000 holes, on one core: 300000 kicks a job (1.5 s)
// and 600000 a drill file keep a board of 5000 holes under 2 s and one of
// 10000 under 4 s; fewer left a tour 1 to 2 % above the best known.
constexpr int64_t kMostKicks = 300000;
constexpr int64_t kMostFileKicks = 600000;

// A fixed-seed generator: the same holes give the same kicks on every
// machine (the standard distributions are not the same everywhere).
class SplitMix {
 public:
  explicit SplitMix(uint64_t seed) : s_(seed) {}
  uint64_t next() {
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }

 private:
  uint64_t s_;
};

// The nodes: home (0, 0) first, then the holes in file order.
std::vector<Hole> nodes_of(const std::vector<Hole>& holes) {
  std::vector<Hole> pts;
  pts.reserve(holes.size() + 1);
  pts.push_back(Hole{0, 0});
  pts.insert(pts.end(), holes.begin(), holes.end());
  return pts;
}

struct Neighbour {
  uint32_t node;
  double cost;  // of the move to it
};
using Neighbours = std::vector<std::vector<Neighbour>>;

// The k cheapest other nodes of every node, by cost, then by index. The
// candidates come from the cells of a grid in growing rings until k are
// found and one more ring has been looked at.
Neighbours neighbour_lists(const std::vector<Hole>& pts, const MoveCost& cost) {
  const size_t n = pts.size();
  const size_t k = std::min(kNeighbours, n - 1);
  int32_t x0 = pts[0].x, x1 = pts[0].x, y0 = pts[0].y, y1 = pts[0].y;
  for (const Hole& p : pts) {
    x0 = std::min<int32_t>(x0, p.x), x1 = std::max<int32_t>(x1, p.x);
    y0 = std::min<int32_t>(y0, p.y), y1 = std::max<int32_t>(y1, p.y);
  }
  const int32_t g = std::max<int32_t>(1, static_cast<int32_t>(std::sqrt(n / 2.0)));
  const double wx = (x1 - x0 + 1.0) / g, wy = (y1 - y0 + 1.0) / g;
  auto cell_x = [&](const Hole& p) { return std::min<int32_t>(g - 1, static_cast<int32_t>((p.x - x0) / wx)); };
  auto cell_y = [&](const Hole& p) { return std::min<int32_t>(g - 1, static_cast<int32_t>((p.y - y0) / wy)); };
  std::vector<std::vector<uint32_t>> cells(static_cast<size_t>(g) * g);
  for (uint32_t i = 0; i < n; ++i) cells[static_cast<size_t>(cell_y(pts[i])) * g + cell_x(pts[i])].push_back(i);

  Neighbours lists(n);
  std::vector<std::pair<double, uint32_t>> found;
  for (uint32_t i = 0; i < n; ++i) {
    found.clear();
    const int32_t cx = cell_x(pts[i]), cy = cell_y(pts[i]);
    int32_t last_ring = g;
    for (int32_t r = 0; r <= last_ring && r < g; ++r) {
      for (int32_t yy = cy - r; yy <= cy + r; ++yy) {
        for (int32_t xx = cx - r; xx <= cx + r; ++xx) {
          if (std::max(std::abs(yy - cy), std::abs(xx - cx)) != r) continue;
          if (xx < 0 || yy < 0 || xx >= g || yy >= g) continue;
          for (uint32_t j : cells[static_cast<size_t>(yy) * g + xx])
            if (j != i) found.emplace_back(cost(pts[i], pts[j]), j);
        }
      }
      if (found.size() >= k && last_ring == g) last_ring = r + 1;
    }
    const size_t keep = std::min(k, found.size());
    std::partial_sort(found.begin(), found.begin() + keep, found.end());
    for (size_t m = 0; m < keep; ++m) lists[i].push_back({found[m].second, found[m].first});
  }
  return lists;
}

// A tour of every node as an array with the position of each node, changed
// only by reversals of a path, which a journal can take back.
class Tour {
 public:
  Tour(const std::vector<Hole>& pts, const MoveCost& cost, const Neighbours& neighbours,
       const std::vector<uint32_t>& order, bool or_opt)
      : pts_(pts), cost_(cost), neigh_(neighbours), t_(order), pos_(order.size()),
        n_(static_cast<uint32_t>(order.size())), or_opt_(or_opt), queued_(order.size(), false) {
    for (uint32_t i = 0; i < n_; ++i) pos_[t_[i]] = i;
    double sum = 0;
    for (uint32_t i = 0; i < n_; ++i) sum += d(t_[i], t_[(i + 1) % n_]);
    eps_ = 1e-9 * (sum / n_ + 1e-12);
  }

  void queue_all() {
    for (uint32_t i = 0; i < n_; ++i) push(t_[i]);
  }

  // Improves until no 2-opt or Or-opt move from a queued node gains.
  // Returns the change of the tour's cost (not above 0).
  double local_search() {
    double change = 0;
    while (!queue_.empty()) {
      const uint32_t a = queue_.front();
      queue_.pop_front();
      queued_[a] = false;
      for (;;) {
        double delta = try_2opt(a);
        if (delta == 0 && or_opt_) delta = try_oropt(a);
        if (delta == 0) break;
        change += delta;
      }
    }
    return change;
  }

  // Runs the kicks; each is kept when the tour comes out no more costly.
  void iterate(int64_t kicks, SplitMix& rng) {
    if (n_ < 8) return;
    for (int64_t k = 0; k < kicks; ++k) {
      journal_.clear();
      journaling_ = true;
      double change = kick(rng);
      change += local_search();
      journaling_ = false;
      if (change > eps_) undo();
    }
    journal_.clear();
  }

  // The holes' indices from the node after home round to the one before it.
  std::vector<uint32_t> hole_order() const {
    std::vector<uint32_t> order;
    order.reserve(n_ - 1);
    const uint32_t home = pos_[0];
    for (uint32_t i = 1; i < n_; ++i) order.push_back(t_[(home + i) % n_] - 1);
    if (order.size() > 1 && order.front() > order.back()) std::reverse(order.begin(), order.end());
    return order;
  }

 private:
  double d(uint32_t a, uint32_t b) const { return cost_(pts_[a], pts_[b]); }
  uint32_t succ(uint32_t v) const { return t_[pos_[v] + 1 == n_ ? 0 : pos_[v] + 1]; }
  uint32_t pred(uint32_t v) const { return t_[pos_[v] == 0 ? n_ - 1 : pos_[v] - 1]; }

  void push(uint32_t v) {
    if (queued_[v]) return;
    queued_[v] = true;
    queue_.push_back(v);
  }

  // Reverses len entries of the array from position i on, round the end.
  void reverse_at(uint32_t i, uint32_t len) {
    uint32_t a = i, b = (i + len - 1) % n_;
    for (uint32_t k = 0; k < len / 2; ++k) {
      std::swap(t_[a], t_[b]);
      pos_[t_[a]] = a;
      pos_[t_[b]] = b;
      a = a + 1 == n_ ? 0 : a + 1;
      b = b == 0 ? n_ - 1 : b - 1;
    }
  }

  // Reverses the path from u forward to v, or the rest of the tour when
  // that is shorter: the same tour, read the other way round.
  void reverse_path(uint32_t u, uint32_t v) {
    uint32_t i = pos_[u];
    uint32_t len = (pos_[v] + n_ - i) % n_ + 1;
    if (2 * len > n_) {
      i = (pos_[v] + 1) % n_;
      len = n_ - len;
    }
    if (len < 2) return;
    reverse_at(i, len);
    if (journaling_) journal_.emplace_back(i, len);
  }

  void undo() {
    for (auto it = journal_.rbegin(); it != journal_.rend(); ++it) reverse_at(it->first, it->second);
    journal_.clear();
  }

  // Edges (a, b) and (c, d), b after a and d after c in one direction of
  // travel, become (a, c) and (b, d): the path b .. c is reversed.
  void two_opt_move(uint32_t a, uint32_t b, uint32_t c) {
    if (succ(a) == b)
      reverse_path(b, c);
    else
      reverse_path(c, b);
  }

  // The first gaining 2-opt move from a, either way round; its change.
  double try_2opt(uint32_t a) {
    for (int dir = 0; dir < 2; ++dir) {
      const uint32_t b = dir == 0 ? succ(a) : pred(a);
      const double dab = d(a, b);
      for (const auto& [c, dac] : neigh_[a]) {
        if (dab - dac <= eps_) break;
        const uint32_t e = dir == 0 ? succ(c) : pred(c);
        if (c == b || e == a) continue;
        const double delta = dac + d(b, e) - dab - d(c, e);
        if (delta >= -eps_) continue;
        if (dir == 0)
          two_opt_move(a, b, c);
        else
          two_opt_move(b, a, e);
        for (uint32_t v : {a, b, c, e}) push(v);
        return delta;
      }
    }
    return 0;
  }

  bool in_segment(uint32_t v, uint32_t s1, uint32_t len) const { return (pos_[v] + n_ - pos_[s1]) % n_ < len; }

  // The segment s1 .. s2 (forward), between p and n, goes between c and the
  // node after it, dd, reversed or not: three 2-opt moves.
  void move_segment(uint32_t s1, uint32_t s2, uint32_t p, uint32_t n, uint32_t c, bool reversed) {
    two_opt_move(p, s1, c);  // p c .. n s2 .. s1 dd
    two_opt_move(p, c, n);   // p n .. c s2 .. s1 dd
    if (!reversed) two_opt_move(c, s2, s1);
  }

  // The first gaining Or-opt move of a segment of 1 to 3 nodes that begins
  // or ends at a, to a place beside a neighbour of one of its ends.
  double try_oropt(uint32_t a) {
    for (uint32_t len = 1; len <= kLongestSegment && len + 3 <= n_; ++len) {
      for (int a_first = len == 1 ? 1 : 0; a_first < 2; ++a_first) {
        uint32_t s1 = a, s2 = a;
        for (uint32_t k = 1; k < len; ++k) {
          if (a_first)
            s2 = succ(s2);
          else
            s1 = pred(s1);
        }
        const uint32_t p = pred(s1), n = succ(s2);
        const double g0 = d(p, s1) + d(s2, n) - d(p, n);
        if (g0 <= eps_) continue;
        for (uint32_t end : {s1, s2}) {
          if (end == s2 && len == 1) break;
          for (const auto& [c, dc] : neigh_[end]) {
            if (dc >= g0 - eps_) break;
            if (in_segment(c, s1, len)) continue;
            for (int side = 0; side < 2; ++side) {
              const uint32_t cc = side == 0 ? c : pred(c), dd = side == 0 ? succ(c) : c;
              if (in_segment(cc, s1, len) || in_segment(dd, s1, len)) continue;
              const bool reversed = (side == 0) == (end == s2);
              const double add = reversed ? d(cc, s2) + d(s1, dd) : d(cc, s1) + d(s2, dd);
              const double delta = add - d(cc, dd) - g0;
              if (delta >= -eps_) continue;
              move_segment(s1, s2, p, n, cc, reversed);
              for (uint32_t v : {p, n, s1, s2, cc, dd}) push(v);
              return delta;
            }
          }
        }
      }
    }
    return 0;
  }

  // A double bridge inside a short stretch of the tour: a B C d becomes
  // a C B d. Returns its change of cost.
  double kick(SplitMix& rng) {
    const uint32_t span = std::min(kKickSpan, (n_ - 2) / 2);
    const uint32_t l1 = 1 + rng.below(span), l2 = 1 + rng.below(span);
    const uint32_t i = rng.below(n_);
    auto at = [&](uint32_t k) { return t_[(i + k) % n_]; };
    const uint32_t a = at(0), b1 = at(1), b2 = at(l1), c1 = at(l1 + 1), c2 = at(l1 + l2), e = at(l1 + l2 + 1);
    const double change = d(a, c1) + d(c2, b1) + d(b2, e) - d(a, b1) - d(b2, c1) - d(c2, e);
    two_opt_move(a, b1, c2);   // a C' B' e
    two_opt_move(a, c2, c1);   // a C B' e
    two_opt_move(c2, b2, b1);  // a C B e
    for (uint32_t v : {a, b1, b2, c1, c2, e}) push(v);
    return change;
  }

  const std::vector<Hole>& pts_;
  const MoveCost& cost_;
  const Neighbours& neigh_;
  std::vector<uint32_t> t_, pos_;
  uint32_t n_;
  bool or_opt_;
  double eps_ = 0;
  std::vector<bool> queued_;
  std::deque<uint32_t> queue_;
  bool journaling_ = false;
  std::vector<std::pair<uint32_t, uint32_t>> journal_;  // reversals: position, length
};

struct UnionFind {
  explicit UnionFind(size_t n) : up(n) { std::iota(up.begin(), up.end(), 0u); }
  uint32_t find(uint32_t v) {
    while (up[v] != v) v = up[v] = up[up[v]];
    return v;
  }
  std::vector<uint32_t> up;
};

// Greedy matching: the cheapest candidate edges that keep every node at two
// edges at most and close no cycle, then the fragments joined end to end,
// each time to the nearest free end.
std::vector<uint32_t> greedy_start(const std::vector<Hole>& pts, const MoveCost& cost,
                                   const Neighbours& neigh) {
  const uint32_t n = static_cast<uint32_t>(pts.size());
  struct Edge {
    double c;
    uint32_t u, v;
    bool operator<(const Edge& o) const { return c != o.c ? c < o.c : u != o.u ? u < o.u : v < o.v; }
  };
  std::vector<Edge> edges;
  for (uint32_t u = 0; u < n; ++u)
    for (const auto& [v, c] : neigh[u]) edges.push_back({c, std::min(u, v), std::max(u, v)});
  std::sort(edges.begin(), edges.end());
  std::vector<std::vector<uint32_t>> adj(n);
  UnionFind uf(n);
  for (const Edge& e : edges) {
    if (adj[e.u].size() >= 2 || adj[e.v].size() >= 2) continue;
    const uint32_t ru = uf.find(e.u), rv = uf.find(e.v);
    if (ru == rv) continue;
    uf.up[ru] = rv;
    adj[e.u].push_back(e.v);
    adj[e.v].push_back(e.u);
  }
  std::vector<bool> used(n, false);
  std::vector<uint32_t> ends;
  for (uint32_t v = 0; v < n; ++v)
    if (adj[v].size() < 2) ends.push_back(v);
  std::vector<uint32_t> order;
  order.reserve(n);
  uint32_t at = ends.front();
  for (;;) {
    // Walk the fragment from its end `at` to its other end.
    uint32_t prev = at;
    for (uint32_t v = at;;) {
      used[v] = true;
      order.push_back(v);
      prev = v;
      uint32_t next = n;
      for (uint32_t w : adj[v])
        if (!used[w]) next = w;
      if (next == n) break;
      v = next;
    }
    uint32_t best = n;
    double best_cost = 0;
    for (uint32_t e : ends) {
      if (used[e]) continue;
      const double c = cost(pts[prev], pts[e]);
      if (best == n || c < best_cost) best = e, best_cost = c;
    }
    if (best == n) break;
    at = best;
  }
  return order;
}

// Nearest neighbour from home: the cheapest unvisited candidate, else the
// cheapest unvisited node of all.
std::vector<uint32_t> nearest_start(const std::vector<Hole>& pts, const MoveCost& cost,
                                    const Neighbours& neigh) {
  const uint32_t n = static_cast<uint32_t>(pts.size());
  std::vector<bool> used(n, false);
  std::vector<uint32_t> order{0};
  used[0] = true;
  for (uint32_t at = 0; order.size() < n;) {
    uint32_t best = n;
    for (const Neighbour& w : neigh[at])
      if (!used[w.node]) {
        best = w.node;
        break;
      }
    if (best == n) {
      double best_cost = 0;
      for (uint32_t w = 0; w < n; ++w)
        if (!used[w] && (best == n || cost(pts[at], pts[w]) < best_cost)) best = w, best_cost = cost(pts[at], pts[w]);
    }
    used[best] = true;
    order.push_back(best);
    at = best;
  }
  return order;
}

// Every order of a few holes; the first of least cost.
std::vector<uint32_t> exhaustive_tour(const std::vector<Hole>& holes, const MoveCost& cost) {
  std::vector<uint32_t> order = file_order(holes.size()), best = order;
  double best_cost = order_cost(holes, order, cost);
  while (std::next_permutation(order.begin(), order.end())) {
    const double c = order_cost(holes, order, cost);
    if (c < best_cost) best_cost = c, best = order;
  }
  return best;
}

}  // namespace

int64_t kicks_for(size_t n) { return std::min<int64_t>(1000 * static_cast<int64_t>(n), kMostKicks); }

std::vector<int64_t> kick_budgets(const std::vector<size_t>& job_holes) {
  std::vector<int64_t> kicks;
  int64_t total = 0;
  for (size_t n : job_holes) total += kicks.emplace_back(kicks_for(n));
  if (total > kMostFileKicks)
    for (int64_t& k : kicks) k = k * kMostFileKicks / total;
  return kicks;
}

std::vector<uint32_t> rows_order(const std::vector<Hole>& holes) {
  std::vector<uint32_t> order = file_order(holes.size());
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return row_before(holes[a], holes[b]); });
  return order;
}

std::vector<uint32_t> file_order(size_t n) {
  std::vector<uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  return order;
}

// Kicks per hole that one run of the local search puts to use; a job whose
// budget holds more is searched in several runs from other seeds (at most
// kMostRuns), the best kept: on a small job, one run stalls short of the
// best tour known as often as more kicks would carry it further.
constexpr int64_t kKicksPerHoleOfARun = 250;
constexpr int64_t kMostRuns = 4;

std::vector<uint32_t> shortest_tour(const std::vector<Hole>& holes, const MoveCost& cost, const TourOptions& options) {
  if (holes.size() <= kMostExhaustive) return exhaustive_tour(holes, cost);
  const std::vector<Hole> pts = nodes_of(holes);
  auto neigh = neighbour_lists(pts, cost);
  const std::vector<uint32_t> start =
      options.nearest_start ? nearest_start(pts, cost, neigh) : greedy_start(pts, cost, neigh);
  const int64_t kicks = options.kicks < 0 ? kicks_for(holes.size()) : options.kicks;
  const int64_t runs = std::clamp<int64_t>(kicks / (kKicksPerHoleOfARun * static_cast<int64_t>(holes.size())), 1, kMostRuns);
  std::vector<uint32_t> best;
  double best_cost = 0;
  for (int64_t run = 0; run < runs; ++run) {
    Tour tour(pts, cost, neigh, start, !options.two_opt_only);
    tour.queue_all();
    tour.local_search();
    SplitMix rng((options.seed != 0 ? options.seed : 0x5EED0000ull + holes.size()) + 0x1000ull * static_cast<uint64_t>(run));
    tour.iterate(kicks / runs, rng);
    std::vector<uint32_t> order = tour.hole_order();
    const double c = order_cost(holes, order, cost);
    if (run == 0 || c < best_cost) best = std::move(order), best_cost = c;
  }
  return best;
}

Plan plan_order(const std::vector<Hole>& holes, const MoveCost& settings_cost, Order wanted, int64_t kicks) {
  const MoveCost cost = settings_cost.for_holes(holes);
  Plan plan;
  std::vector<uint32_t> rows = rows_order(holes), file = file_order(holes.size());
  plan.rows = order_cost(holes, rows, cost);
  plan.file = order_cost(holes, file, cost);
  plan.chosen = wanted;
  if (wanted == Order::rows) {
    plan.order = std::move(rows);
    plan.planned = plan.rows;
  } else if (wanted == Order::file) {
    plan.order = std::move(file);
    plan.planned = plan.file;
  } else {
    TourOptions options;
    options.kicks = kicks;
    plan.order = shortest_tour(holes, cost, options);
    plan.planned = order_cost(holes, plan.order, cost);
    if (plan.rows < plan.planned) plan.order = std::move(rows), plan.planned = plan.rows, plan.chosen = Order::rows;
    if (plan.file < plan.planned) plan.order = std::move(file), plan.planned = plan.file, plan.chosen = Order::file;
  }
  return plan;
}

}  // namespace vexul::plan
