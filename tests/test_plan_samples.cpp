// vexul-plan over real drill files from CAD tools and parser test suites:
// every hole of every tool written once, in the job of its drill, at its
// place to within half a hole-file unit once mapped back onto the board.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "plan/excellon.h"
#include "plan_support.h"

namespace vexul::test {
namespace {

namespace fs = std::filesystem;

// Beside the checkout, or where VEXUL_DRILL_SAMPLES says (a worktree elsewhere).
const std::string kSamples =
    std::getenv("VEXUL_DRILL_SAMPLES") ? std::getenv("VEXUL_DRILL_SAMPLES") : VEXUL_SOURCE_DIR "/../shared/drill-samples";

struct Expected {
  std::set<std::string> tools;
  std::vector<MmPoint> holes;
  std::vector<std::array<MmPoint, 2>> slots;
};

long size_key(double mm) { return std::lround(mm * 1000.0); }

// The truth grouped as the jobs should be: by drill size to the micrometre.
std::map<long, Expected> expected_jobs(const nlohmann::json& truth) {
  std::map<long, Expected> out;
  for (const auto& tool : truth["tools"]) {
    if (tool["holes_mm"].empty() && tool["slots_mm"].empty()) continue;
    Expected& e = out[size_key(tool["diameter_mm"])];
    e.tools.insert(tool["tool"].get<std::string>());
    for (const auto& h : tool["holes_mm"]) e.holes.push_back({h[0], h[1]});
    for (const auto& s : tool["slots_mm"]) e.slots.push_back({MmPoint{s[0][0], s[0][1]}, MmPoint{s[1][0], s[1][1]}});
  }
  return out;
}

// Each truth hole takes one written hole within tol on both axes; none is
// left over on either side.
void expect_same_holes(const std::vector<MmPoint>& truth, const std::vector<MmPoint>& written, double tol) {
  ASSERT_EQ(written.size(), truth.size());
  std::vector<bool> used(written.size(), false);
  for (const MmPoint& t : truth) {
    size_t found = written.size();
    for (size_t i = 0; i < written.size() && found == written.size(); ++i)
      if (!used[i] && std::abs(written[i].x - t.x) <= tol && std::abs(written[i].y - t.y) <= tol) found = i;
    ASSERT_LT(found, written.size()) << "no hole written at (" << t.x << ", " << t.y << ")";
    used[found] = true;
  }
}

// The options a user gives for a file that cannot say its own units, zeros
// or format, from the truth's "needs_override".
std::vector<std::string> overrides(const nlohmann::json& truth) {
  const auto& n = truth["needs_override"];
  if (n.is_null()) return {};
  const std::string units = n["units"], format = n["format"], zeros = n["zeros"];
  return {"--units", units.rfind("inch", 0) == 0 ? "inch" : "mm", "--format", format.substr(0, 3), "--zeros",
          zeros.rfind("LZ", 0) == 0 ? "trailing" : "leading"};
}

std::vector<std::string> truth_files() {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(kSamples)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 11 && name.substr(name.size() - 11) == ".truth.json") out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class PlanSamples : public PlanReadBackTest {
 protected:
  // Runs vexul-plan on one sample and checks every job against the truth.
  // Returns what the run said on standard error.
  // With the machine's settings `cfg`, every hole stands on its step grid
  // (every `grid` units on both axes), at most half a place from the truth.
  std::string check_sample(const std::string& drill, const nlohmann::json& truth, std::vector<std::string> args,
                           const std::string& slots, const std::string& cfg = "", int grid = 1) {
    ScratchDir dir;
    fs::copy_file(kSamples + "/" + drill, dir.file(drill));
    if (!cfg.empty()) dir.write("vexul.cfg", cfg);
    const double span = std::max(truth["extent_mm"]["size"][0].get<double>(), truth["extent_mm"]["size"][1].get<double>());
    const double unit = span > 300 ? 0.05 : 0.01;
    if (span > 300) args.insert(args.end(), {"--hole-unit", "0.05mm"});
    args.insert(args.end(), {"--slots", slots, drill});
    RunResult r = run_plan(dir, args);
    EXPECT_EQ(r.status, 0) << r.err;
    if (r.status != 0) return r.err;
    const std::string stem = drill.substr(0, drill.find_last_of('.'));
    const nlohmann::json plan = nlohmann::json::parse(dir.read(stem + ".plan.json"));
    EXPECT_EQ(plan["unit_mm"], unit);
    const double tol = grid == 1 ? unit / 2 + 0.0005 + 1e-9 : unit * grid / 2 + 1e-9;
    if (grid > 1) expect_on_grid(dir, plan, grid, tol);
    const auto written = jobs_in_mm(dir, plan);
    std::map<long, Expected> want = expected_jobs(truth);
    EXPECT_EQ(plan["jobs"].size(), want.size());
    if (plan["jobs"].size() != want.size()) return r.err;
    for (size_t i = 0; i < plan["jobs"].size(); ++i) {
      const auto& job = plan["jobs"][i];
      SCOPED_TRACE(job.dump());
      const long key = size_key(job["diameter_mm"].get<double>());
      EXPECT_TRUE(want.count(key));
      if (!want.count(key)) continue;
      const Expected& e = want[key];
      EXPECT_EQ(job["tools"].get<std::set<std::string>>(), e.tools);
      std::vector<MmPoint> holes = e.holes;
      if (slots == "holes") {
        for (const auto& s : e.slots) append_slot_check(s, job["diameter_mm"], written[i], holes, unit);
        EXPECT_EQ(job["slots_left_out"], 0);
      } else {
        EXPECT_EQ(job["slots_left_out"], e.slots.size());
      }
      expect_same_holes(holes, written[i], tol);
      EXPECT_EQ(job["holes"], holes.size());
    }
    return r.err;
  }

  // Every hole written on the grid, and plan.json's "snap_mm" no more than
  // half a place.
  void expect_on_grid(const ScratchDir& dir, const nlohmann::json& plan, int grid, double tol) {
    for (const auto& job : plan["jobs"]) {
      if (job["file"].is_null()) continue;
      for (auto [hx, hy] : read_back(dir.file(job["file"].get<std::string>())).holes) {
        EXPECT_EQ(hx % grid, 0) << hx;
        EXPECT_EQ(hy % grid, 0) << hy;
      }
    }
    ASSERT_TRUE(plan.contains("snap_mm"));
    EXPECT_LE(plan["snap_mm"]["x"].get<double>(), tol);
    EXPECT_LE(plan["snap_mm"]["y"].get<double>(), tol);
  }

  // The reader's holes of each tool, in millimetres as the file places them.
  static void check_reading(const std::string& drill, const nlohmann::json& truth) {
    std::ifstream in(kSamples + "/" + drill, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const plan::DrillReadResult read = plan::read_excellon(bytes, {});
    ASSERT_TRUE(read.ok) << read.error.reason;
    for (const auto& tool : truth["tools"]) {
      std::vector<MmPoint> want, got;
      for (const auto& h : tool["holes_mm"]) want.push_back({h[0], h[1]});
      for (const plan::DrillHole& h : read.file.holes)
        if (plan::tool_name(read.file.tools[h.tool]) == "T" + std::to_string(std::stoi(tool["tool"].get<std::string>().substr(1))))
          got.push_back({h.x, h.y});
      expect_same_holes(want, got, 1e-6);
    }
  }

  // A slot bored as holes: the written holes on it, ends included, none
  // further apart than half the drill. They join the holes to match.
  static void append_slot_check(const std::array<MmPoint, 2>& s, double d, const std::vector<MmPoint>& written,
                                std::vector<MmPoint>& holes, double unit) {
    const double len = std::hypot(s[1].x - s[0].x, s[1].y - s[0].y);
    std::vector<double> along;
    for (const MmPoint& w : written) {
      const double t = ((w.x - s[0].x) * (s[1].x - s[0].x) + (w.y - s[0].y) * (s[1].y - s[0].y)) / (len * len);
      const double px = s[0].x + t * (s[1].x - s[0].x), py = s[0].y + t * (s[1].y - s[0].y);
      if (t >= -0.01 && t <= 1.01 && std::hypot(w.x - px, w.y - py) <= unit) along.push_back(t * len);
    }
    std::sort(along.begin(), along.end());
    ASSERT_GE(along.size(), 2u);
    EXPECT_NEAR(along.front(), 0, unit);
    EXPECT_NEAR(along.back(), len, unit);
    for (size_t i = 1; i < along.size(); ++i) EXPECT_LE(along[i] - along[i - 1], d / 2 + unit);
    for (double a : along) holes.push_back({s[0].x + (s[1].x - s[0].x) * a / len, s[0].y + (s[1].y - s[0].y) * a / len});
  }
};

TEST_F(PlanSamples, EveryHoleOfEverySampleIsWrittenOnceAtItsPlace) {
  if (!fs::is_directory(kSamples)) GTEST_SKIP() << "no drill samples at " << kSamples;
  const std::vector<std::string> files = truth_files();
  ASSERT_GE(files.size(), 17u);
  for (const std::string& truth_name : files) {
    const std::string drill = truth_name.substr(0, truth_name.size() - 11);
    std::ifstream in(kSamples + "/" + truth_name);
    const nlohmann::json truth = nlohmann::json::parse(in);
    const int holes = truth["total_holes"], slots = truth["total_slots"];
    // Files that cannot say their units, zeros or format: as a user tells
    // them, and as the file's own numbers show them.
    std::vector<std::vector<std::string>> variants = {overrides(truth)};
    if (!variants[0].empty()) variants.push_back({});
    const double span = truth["extent_mm"].is_null() ? 0.0
                                                     : std::max(truth["extent_mm"]["size"][0].get<double>(),
                                                                truth["extent_mm"]["size"][1].get<double>());
    if (span > 500) {
      // Holes further apart than any board this machine takes: the reading
      // is checked at the reader, and vexul-plan refuses the board.
      SCOPED_TRACE(drill + " beyond 500 mm");
      check_reading(drill, truth);
      ScratchDir dir;
      fs::copy_file(kSamples + "/" + drill, dir.file(drill));
      RunResult r = run_plan(dir, {drill});
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find("more than the 500 mm of any board"), std::string::npos) << r.err;
      continue;
    }
    for (const auto& args : variants) {
      SCOPED_TRACE(drill + (args.empty() ? "" : " with options"));
      if (holes > 0) {
        const std::string err = check_sample(drill, truth, args, "skip");
        // What the file could not say is named with what was assumed.
        if (!truth["needs_override"].is_null() && args.empty()) {
          EXPECT_NE(err.find(": the file names no"), std::string::npos) << err;
        }
      }
      if (slots > 0) check_sample(drill, truth, args, "holes");
      // The example settings: a full X step and two half Y steps are 5 units.
      if (holes > 0) check_sample(drill, truth, args, "skip", "1 20 20 0.02 0.02\n80 4 30 4 6\n10 4 4\n", 5);
      if (holes == 0) {
        // No hole to bore: refused, and nothing written.
        ScratchDir dir;
        fs::copy_file(kSamples + "/" + drill, dir.file(drill));
        std::vector<std::string> a = args;
        a.push_back(drill);
        RunResult r = run_plan(dir, a);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(drill + ": no hole to bore"), std::string::npos) << r.err;
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 4) << "written";
      }
    }
  }
}

}  // namespace
}  // namespace vexul::test
