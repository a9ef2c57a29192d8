// A whole board in one run on the simulated machine, its keys from a
// script: every hole bored once at its place with the tool change before
// each job; a run cut anywhere and resumed bores every hole, none twice but
// the one whose plunge the cut stopped; the log's plunges are the machine's;
// the plan's time is the machine's; vexul-view judges the board.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>

#include "board_support.h"
#include "board/sha256.h"
#include "job/run_log.h"

namespace vexul::test {
namespace {

// Keys for a scripted board: the first tool change takes a key, then every
// pass of the job's holes polls one (and drops it), and so on: plenty of a
// key that is neither a pause nor ESC.
std::string any_keys(size_t n = 400) { return std::string(n, 'x'); }

// The polls of one job: each hole, the line after the last (the job file
// ends in a line feed) and the end pass.
size_t polls_of(size_t holes) { return holes + 2; }

RunResult run_board(const ScratchDir& dir, const std::string& keys, std::map<std::string, std::string> env = {}) {
  RunOptions o;
  o.args = {"board.plan.json"};
  o.keys = keys;
  o.env = std::move(env);
  return run_vexul(dir, o);
}

RunResult run_view(const ScratchDir& dir) {
  RunOptions o;
  o.args = {"board.plan.json", "--machine", "machine.json", "-o", "board.svg"};
  o.program = VEXUL_BUILD_DIR "/vexul-view";
  return run_vexul(dir, o);
}

std::vector<nlohmann::json> log_events(const ScratchDir& dir, const std::string& kind) {
  std::vector<nlohmann::json> out;
  for (const RunLogLine& l : parse_run_log(dir.read("vexul.log")).events)
    if (l.event["event"] == kind) out.push_back(l.event);
  return out;
}

// Each hole of the board by its place on the machine (unit steps: a hole at
// (hx, hy) is a plunge at (2 hx, hy)), with its job and number.
struct HoleAt {
  size_t job, hole;
};
std::map<std::pair<int, int>, HoleAt> holes_by_place(const PlannedBoard& b) {
  std::map<std::pair<int, int>, HoleAt> m;
  for (size_t j = 0; j < b.holes.size(); ++j)
    for (size_t k = 0; k < b.holes[j].size(); ++k) m[{2 * b.holes[j][k].first, b.holes[j][k].second}] = {j, k + 1};
  return m;
}

// The machine's plunges in order as (job, hole); a plunge at no hole fails.
std::vector<std::pair<size_t, size_t>> bored(const ScratchDir& dir, const PlannedBoard& b) {
  const auto places = holes_by_place(b);
  std::vector<std::pair<size_t, size_t>> out;
  for (const auto& p : plunges(machine_state(dir))) {
    const auto it = places.find(p);
    EXPECT_NE(it, places.end()) << "a plunge at " << p.first << ", " << p.second << " is at no hole";
    if (it != places.end()) out.emplace_back(it->second.job, it->second.hole);
  }
  return out;
}

std::vector<std::pair<size_t, size_t>> every_hole_in_order(const PlannedBoard& b) {
  std::vector<std::pair<size_t, size_t>> out;
  for (size_t j = 0; j < b.holes.size(); ++j)
    for (size_t k = 0; k < b.holes[j].size(); ++k) out.emplace_back(j, k + 1);
  return out;
}

using BoardRun = BoardTest;

// Given the board and keys for its three tool changes, the machine bores
// every hole once, job after job in the plan's order, each job after its own
// tool change; the log's plunge lines are the machine's plunges, with their
// job marks; the board ends with no place in vexul.board, vexul.pos left to
// hole files, and vexul-view finds every hole bored once at its place.
TEST_F(BoardRun, EveryHoleIsBoredOnceJobByJobAfterItsToolChange) {
  ScratchDir dir;
  const PlannedBoard b = plan_board(dir, board_cfg(1, true));
  const RunResult r = run_board(dir, any_keys());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(bored(dir, b), every_hole_in_order(b));
  const auto changes = log_events(dir, "tool_change");
  ASSERT_EQ(changes.size(), 3u);
  // In the log's order, each plunge comes after the tool change of its own job.
  std::string fitted;
  for (const RunLogLine& l : parse_run_log(dir.read("vexul.log")).events) {
    if (l.event["event"] == "tool_change") fitted = l.event["file"].get<std::string>();
    if (l.event["event"] == "plunge") {
      EXPECT_EQ(l.event["file"], fitted) << "line " << l.line;
    }
  }
  const auto logged = log_events(dir, "plunge");
  const Points machine = plunges(machine_state(dir));
  ASSERT_EQ(logged.size(), machine.size());
  for (size_t i = 0; i < logged.size(); ++i) {
    EXPECT_EQ(std::make_pair(2 * logged[i]["x"].get<int>(), logged[i]["y"].get<int>()), machine[i]) << i;
    const size_t job = logged[i]["job"].get<size_t>() - 1;
    EXPECT_EQ(logged[i]["file"], b.files[job]);
    EXPECT_EQ(changes[job]["file"], b.files[job]);
  }
  for (size_t j = 0; j < 3; ++j) {
    EXPECT_EQ(changes[j]["drill"], b.plan["jobs"][j]["drill"]);
    EXPECT_EQ(changes[j]["holes"], b.holes[j].size());
    EXPECT_EQ(changes[j]["jobs"], 3);
  }
  EXPECT_EQ(log_events(dir, "probe").size(), machine.size());
  EXPECT_EQ(log_events(dir, "end").at(0)["status"], 0);
  EXPECT_EQ(dir.read("vexul.board"), "");
  EXPECT_FALSE(dir.exists("vexul.pos"));
  const RunResult v = run_view(dir);
  EXPECT_EQ(v.status, 0) << v.err;
  EXPECT_EQ(v.out,
            "21 holes, 21 bored, 0 not bored, 0 off place, 0 with the wrong drill, 0 plunges with no hole, 0 faults; "
            "0.60 mm: 7 of 7 bored, 0.80 mm: 9 of 9 bored, 1.20 mm: 5 of 5 bored\n");
}

// Given a first job whose end pass leaves X a step out (12 then 8 units are 2
// full steps out and none back; the 8 units home are 1 step), the tool change
// homes X and the next job counts from the switch: its holes, each less than
// a step on from the one before, never move the table, and its end pass must
// not drive X back the step the first job left. The board ends homed.
TEST_F(BoardRun, AToolChangeStartsTheNextJobsCountFromTheSwitch) {
  ScratchDir dir;
  dir.write("board.drl",
            "M48\nMETRIC\nT1C0.6\nT2C0.8\n%\nT1\nX0.12Y1.00\nX0.08Y1.00\n"
            "T2\nX0.02Y1.00\nX0.04Y1.00\nX0.06Y1.00\nX0.08Y1.00\nX0.10Y1.00\nM30\n");
  dir.write("vexul.cfg", "1 20 20 1 1 80 4 30 4 6 10 4 4\n");  // thresholds that never re-home
  const RunResult planned = run_plan(dir, {"--order", "file", "--origin", "file", "board.drl"});
  ASSERT_EQ(planned.status, 0) << planned.err;
  const RunResult r = run_board(dir, any_keys());
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json m = machine_state(dir);
  EXPECT_EQ(plunges(m), (Points{{4, 40}, {4, 40}, {0, 40}, {0, 40}, {0, 40}, {0, 40}, {0, 40}}));
  EXPECT_EQ(m["state"]["x"], 0);
  EXPECT_EQ(m["state"]["y"], 0);
  EXPECT_EQ(m["faults"].size(), 0u) << m["faults"].dump();
}

// The same board's files in another folder, with a fresh machine whose run
// is cut at a data write.
void copy_board(const ScratchDir& from, const ScratchDir& to, const PlannedBoard& b) {
  for (const char* f : {"board.drl", "vexul.cfg", "board.plan.json"}) to.write(f, from.read(f));
  for (const std::string& f : b.files) to.write(f, from.read(f));
}

void cut_at(const ScratchDir& dir, long write, const char* how) {
  dir.write("machine.json", nlohmann::json{{"params", {{"inject", {{"cut_after_writes", write}, {"cut", how}}}}}}.dump());
}

// The machine's file made whole again for the next run: the cut taken out.
void uncut(const ScratchDir& dir) {
  nlohmann::json m = machine_state(dir);
  m["params"]["inject"]["cut_after_writes"] = 0;
  dir.write("machine.json", m.dump());
}

// The least data write of the board's run that, cut there, leaves at least
// n of what count() counts: the write that makes it.
long write_of(const ScratchDir& from, const PlannedBoard& b, size_t n,
              const std::function<size_t(const ScratchDir&)>& count) {
  long lo = 1, hi = 1 << 22;
  while (lo < hi) {
    const long mid = lo + (hi - lo) / 2;
    ScratchDir dir;
    copy_board(from, dir, b);
    cut_at(dir, mid, "power");
    run_board(dir, any_keys());
    if (count(dir) >= n)
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

// The write at which the machine records its n-th plunge (from 1).
long write_of_plunge(const ScratchDir& from, const PlannedBoard& b, size_t n) {
  return write_of(from, b, n, [](const ScratchDir& d) { return plunges(machine_state(d)).size(); });
}

// The first write after the log's n-th tool change: the tool change's
// record and line stand just before it.
long write_after_tool_change(const ScratchDir& from, const PlannedBoard& b, size_t n) {
  return write_of(from, b, n, [](const ScratchDir& d) { return log_events(d, "tool_change").size(); });
}

// Given a run cut inside a plunge, at a tool-change prompt (ESC, or keys
// that ran out) or between the last hole of one job and the first of the
// next (Ctrl-C), the next run answered Y goes on from the job and the hole
// where it stopped: over both runs every hole is bored, and none twice but
// the one whose plunge the cut stopped. vexul-view, through the log, finds
// the board bored.
TEST_F(BoardRun, ACutAnywhereIsResumedWhereItStopped) {
  ScratchDir master;
  const PlannedBoard b = plan_board(master, board_cfg(1, true));
  const long plunge_11 = write_of_plunge(master, b, 11);  // job 2, hole 4
  // A few writes before the second tool change: job 1's end pass or the
  // homing after it, with every hole of job 1 bored.
  const long before_change_2 = write_after_tool_change(master, b, 2) - 5;
  const std::string to_second_change = "x" + std::string(polls_of(b.holes[0].size()), 'x');
  const struct {
    const char* what;
    long write;       // the cut, 0: none
    const char* how;  // of the cut
    std::string keys;
    int status;                           // of the cut run
    size_t resumed_job;                   // the job the next run's first tool change is for, from 1
    std::pair<size_t, size_t> twice;      // the hole bored twice, (job from 0, hole from 1); hole 0: none
  } cases[] = {
      {"power cut in a plunge", plunge_11 + 30, "power", any_keys(), 137, 2, {1, 4}},
      {"ESC at a tool-change prompt", 0, "", to_second_change + "\x1b", 2, 2, {0, 0}},
      {"keys ran out at a tool-change prompt", 0, "", to_second_change, 1, 2, {0, 0}},
      {"Ctrl-C between two jobs", before_change_2, "ctrl_c", any_keys(), 130, 2, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    copy_board(master, dir, b);
    if (c.write > 0) cut_at(dir, c.write, c.how);
    const RunResult cut = run_board(dir, c.keys);
    ASSERT_EQ(cut.status, c.status) << cut.err;
    if (c.write > 0) uncut(dir);
    const size_t changes_before = log_events(dir, "tool_change").size();
    if (c.status == 2) {
      EXPECT_NE(cut.err.find(" cancelled at the tool change before job 2 of "), std::string::npos) << cut.err;
    }
    const RunResult resumed = run_board(dir, "Y" + any_keys());
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_NE(resumed.err.find(" done: all "), std::string::npos) << resumed.err;
    const auto changes = log_events(dir, "tool_change");
    ASSERT_GT(changes.size(), changes_before);
    EXPECT_EQ(changes[changes_before]["job"], c.resumed_job);
    std::map<std::pair<size_t, size_t>, int> times;
    for (const auto& h : bored(dir, b)) ++times[h];
    for (const auto& h : every_hole_in_order(b)) EXPECT_EQ(times[h], h == c.twice ? 2 : 1) << h.first << " " << h.second;
    EXPECT_EQ(times.size(), every_hole_in_order(b).size());
    const RunResult v = run_view(dir);
    EXPECT_EQ(v.status, 0) << v.out << v.err;
  }
}

std::string place_line(const std::string& plan, const std::string& sha256, int job, int hole) {
  return "{\"board\":\"" + plan + "\",\"sha256\":\"" + sha256 + "\",\"job\":" + std::to_string(job) +
         ",\"hole\":" + std::to_string(hole) + "}\n";
}

// What vexul.board and vexul.pos hold before a run of the board. The place
// of another plan is kept as it stands; a place of this plan before it
// changed, or past this plan's jobs or holes, is named, not asked about
// (keys that answer no question suffice) and the board bored from its start;
// a hole file's number stays the hole file's. A board record that an earlier
// version left in vexul.pos is taken over: offered (Y) and gone from
// vexul.pos. A vexul.board that is no list of places ends the run, named,
// before anything moves.
TEST_F(BoardRun, EachPlanKeepsItsOwnPlace) {
  ScratchDir master;
  const PlannedBoard b = plan_board(master, board_cfg(1, true));
  const std::string ours = sha256_hex(master.read("board.plan.json"));
  const std::string other = place_line("other.plan.json", std::string(64, 'a'), 2, 3);
  const std::string before = place_line("board.plan.json", std::string(64, 'b'), 2, 3);
  const auto from_job_2_hole_3 = [&] {
    std::vector<std::pair<size_t, size_t>> v;
    for (const auto& h : every_hole_in_order(b))
      if (h.first > 1 || (h.first == 1 && h.second >= 3)) v.push_back(h);
    return v;
  };
  const struct {
    const char* what;
    std::string board, pos;  // before the run; pos "": no vexul.pos
    std::string keys;
    int status;
    std::vector<std::pair<size_t, size_t>> bored;
    std::string board_after, pos_after;  // pos_after "": no vexul.pos
    std::string err;
  } cases[] = {
      {"another plan's place", other, "", any_keys(), 0, every_hole_in_order(b), other, "", ""},
      {"this plan before it changed", before + other, "", any_keys(), 0, every_hole_in_order(b), other, "", ""},
      {"this plan past its job's last hole", place_line("board.plan.json", ours, 2, 10), "", any_keys(), 0,
       every_hole_in_order(b), "", "", ""},
      {"this plan past its last job", place_line("board.plan.json", ours, 4, 1), "", any_keys(), 0,
       every_hole_in_order(b), "", "", ""},
      {"a hole file's number", "", "5", any_keys(), 0, every_hole_in_order(b), "", "5", ""},
      {"an earlier version's record in vexul.pos", other, place_line("board.plan.json", ours, 2, 3), "Y" + any_keys(),
       0, from_job_2_hole_3(), other, "0", ""},
      {"a line that is no place", other + "{\"board\":\n", "", any_keys(), 1, {}, other + "{\"board\":\n", "",
       "vexul.board: line 2 is not a board's place"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    copy_board(master, dir, b);
    if (!c.board.empty()) dir.write("vexul.board", c.board);
    if (!c.pos.empty()) dir.write("vexul.pos", c.pos);
    const RunResult r = run_board(dir, c.keys);
    ASSERT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    if (c.bored.empty()) {
      EXPECT_TRUE(!dir.exists("machine.json") || machine_state(dir)["state"]["time_s"] == 0) << "nothing moved";
    } else {
      EXPECT_EQ(bored(dir, b), c.bored);
    }
    EXPECT_EQ(dir.read("vexul.board"), c.board_after);
    EXPECT_EQ(dir.exists("vexul.pos") ? dir.read("vexul.pos") : "", c.pos_after);
  }
}

// The largest X of every job before `job`, in hole-file units.
int reach_x(const PlannedBoard& b, size_t job) {
  int reach = 0;
  for (size_t j = 0; j < job; ++j)
    for (const auto& h : b.holes[j]) reach = std::max(reach, h.first);
  return reach;
}

// A hole file changed after the plan was written, a plan's hole file gone,
// or settings vexul would refuse end the run with status 1 before the
// calibration: on the real clock it would take 10 s, and the run is over
// long before; nothing was drawn and the machine never moved.
TEST_F(BoardRun, AFileChangedOrRefusedEndsTheRunBeforeTheCalibration) {
  ScratchDir master;
  const PlannedBoard b = plan_board(master, board_cfg(1, true));
  ASSERT_GT(reach_x(b, 3), reach_x(b, 2));  // the last job goes further out than the others
  const struct {
    const char* what;
    std::function<void(const ScratchDir&)> change;
    std::string names;  // in standard error
  } cases[] = {
      {"a hole file changed", [&](const ScratchDir& d) { d.write(b.files[1], d.read(b.files[1]) + "X+00001Y+00001\n"); },
       b.files[1] + ": changed since board.plan.json was written"},
      {"a hole file gone", [&](const ScratchDir& d) { std::remove(d.file(b.files[2]).c_str()); },
       b.files[2] + ": No such file or directory"},
      {"settings refused", [](const ScratchDir& d) { d.write("vexul.cfg", "1 4 8 0 0 80 0 30 4 6 10 4 4\n"); },
       "vexul.cfg: setting speedd"},
      // The table reaches every hole of the first two jobs; the last job's
      // drill is the one whose holes go further out in X.
      {"a hole of the last job beyond the travel",
       [&](const ScratchDir& d) { d.write("vexul.travel", std::to_string(reach_x(b, 2)) + " 100000\n"); },
       b.files[2] + ": line "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    copy_board(master, dir, b);
    c.change(dir);
    RunOptions o;
    o.args = {"board.plan.json"};
    o.keys = any_keys();
    o.env = {{"VEXUL_CLOCK", "real"}};
    o.timeout_s = 5;
    const RunResult r = run_vexul(dir, o);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Wait..."), std::string::npos);
    EXPECT_TRUE(!dir.exists("machine.json") || machine_state(dir)["state"]["time_s"] == 0);
  }
}

// Given a fresh simulated machine, the board's run after the calibration
// takes the time plan.json foretold, within 1 %, in every move mode, with the
// re-homings of dropped fractions along the way.
TEST_F(BoardRun, TheBoardTakesThePlansTimeWithinOnePercent) {
  for (int xy_steps : {0, 1, 2}) {
    SCOPED_TRACE("xy_steps " + std::to_string(xy_steps));
    ScratchDir dir;
    const PlannedBoard b = plan_board(dir, board_cfg(xy_steps, false));
    const RunResult r = run_board(dir, any_keys());
    ASSERT_EQ(r.status, 0) << r.err;
    const double planned = b.plan["time_s"].get<double>();
    const double machine = machine_state(dir)["state"]["time_s"].get<double>();
    EXPECT_NEAR(machine, planned, 0.01 * planned);
    EXPECT_EQ(plunges(machine_state(dir)).size(), 21u);
  }
}

}  // namespace
}  // namespace vexul::test
