// A whole board in one run on the simulated machine, its keys from a
// script: every hole bored once at its place with the tool change before
// each job; a run cut anywhere and resumed bores every hole, none twice but
// the one whose plunge the cut stopped; the log's plunges are the machine's;
// the plan's time is the machine's; vexul-view judges the board.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <cstdio>
#include <functional>
#include <map>

#include "board/board_plan.h"
#include "board_support.h"
#include "job_in_process.h"
#include "board/sha256.h"
#include "job/board_places.h"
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
std::vector<std::pair<size_t, size_t>> bored(const ScratchDir& dir, const PlannedBoard& b,
                                             const std::string& machine = "machine.json") {
  const auto places = holes_by_place(b);
  std::vector<std::pair<size_t, size_t>> out;
  for (const auto& p : plunges(nlohmann::json::parse(dir.read(machine)))) {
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
            kSimulatedSummary + "21 holes, 21 bored, 0 not bored, 0 off place, 0 with the wrong drill, 0 plunges with no hole, 0 faults; "
            "0.60 mm: 7 of 7 bored, 0.80 mm: 9 of 9 bored, 1.20 mm: 5 of 5 bored\n");
}

// Given the board bored whole twice on one machine file, a fault in the
// first run, vexul-view should judge the second run alone, naming the
// plunges it set aside, and with --all-runs both.
TEST_F(BoardRun, ThePictureJudgesTheBoardsLastRunAndEveryRunOnRequest) {
  ScratchDir dir;
  plan_board(dir, board_cfg(1, true));
  ASSERT_EQ(run_board(dir, any_keys()).status, 0);
  nlohmann::json m = machine_state(dir);
  m["faults"].push_back({{"kind", "stall"}, {"motor", 1}, {"x", 40}, {"y", 40}, {"tool", 0}, {"detail", 90000}});
  dir.write("machine.json", m.dump());
  ASSERT_EQ(run_board(dir, any_keys()).status, 0);
  const std::string per_job = "; 0.60 mm: 7 of 7 bored, 0.80 mm: 9 of 9 bored, 1.20 mm: 5 of 5 bored\n";
  RunResult v = run_view(dir);
  EXPECT_EQ(v.status, 0) << v.err;
  EXPECT_EQ(v.out, kSimulatedSummary +
                       "21 holes, 21 bored, 0 not bored, 0 off place, 0 with the wrong drill, 0 plunges with no hole, "
                       "0 faults" + per_job);
  EXPECT_EQ(v.err,
            "vexul-view: 21 plunges of this board's runs before it last began afresh, set aside (--all-runs: every "
            "run)\n");
  RunOptions all;
  all.args = {"board.plan.json", "--machine", "machine.json", "--all-runs", "-o", "board.svg"};
  all.program = VEXUL_BUILD_DIR "/vexul-view";
  v = run_vexul(dir, all);
  EXPECT_EQ(v.out, kSimulatedSummary +
                       "21 holes, 21 bored (21 more than once), 0 not bored, 0 off place, 0 with the wrong drill, 0 "
                       "plunges with no hole, 1 faults" + per_job);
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
  // Off the step grid, as the fractions must be dropped.
  const RunResult planned = run_plan(dir, {"--order", "file", "--origin", "file", "--snap", "off", "board.drl"});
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
    const char* said;                     // in the cut run's last line; empty: no such line
  } cases[] = {
      {"power cut in a plunge", plunge_11 + 30, "power", any_keys(), 137, 2, {1, 4}, ""},
      {"ESC at a tool-change prompt", 0, "", to_second_change + "\x1b", 2, 2, {0, 0},
       " cancelled at the tool change before job 2 of 3 (D 0.80mm): run it again and answer Y to go on from there\n"},
      {"keys ran out at a tool-change prompt", 0, "", to_second_change, 1, 2, {0, 0},
       " stopped at the tool change before job 2 of 3 (D 0.80mm) when its input ended: run it again and answer Y "
       "to go on from there\n"},
      {"Ctrl-C between two jobs", before_change_2, "ctrl_c", any_keys(), 130, 2, {0, 0}, ""},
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
    if (*c.said != '\0') {
      EXPECT_NE(cut.err.find(c.said), std::string::npos) << cut.err;
    }
    const RunResult resumed = run_board(dir, "Y" + any_keys());
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_NE(resumed.err.find(" done: every hole bored, "), std::string::npos) << resumed.err;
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

// Given ESC at the first tool change of a board begun afresh, nothing was
// bored and no place is kept: the last line should not ask for a Y that the
// next run will not ask for, and the next run should start at job 1.
TEST_F(BoardRun, EscAtTheFirstToolChangeOfAFreshBoardLeavesNothingToGoOnFrom) {
  ScratchDir dir;
  const PlannedBoard b = plan_board(dir, board_cfg(1, true));
  const RunResult cut = run_board(dir, "\x1b");
  ASSERT_EQ(cut.status, 2) << cut.err;
  EXPECT_NE(cut.err.find(" cancelled at the tool change before job 1 of 3 ("), std::string::npos) << cut.err;
  EXPECT_NE(cut.err.find("): nothing was bored; run it again to start\n"), std::string::npos) << cut.err;
  const RunResult next = run_board(dir, any_keys());
  ASSERT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(log_events(dir, "tool_change").back()["job"], 3);
  EXPECT_EQ(bored(dir, b).size(), every_hole_in_order(b).size());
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
      {"this plan before it changed", before + other, "", any_keys(), 0, every_hole_in_order(b), other, "",
       "vexul: vexul.board: job 2, hole 3 of board.plan.json is a place of the plan before it changed: not resumed; "
       "the board was bored from its first job\n"},
      {"this plan past its job's last hole", place_line("board.plan.json", ours, 2, 10), "", any_keys(), 0,
       every_hole_in_order(b), "", "",
       "vexul: vexul.board: job 2, hole 10 of board.plan.json lies past the plan's end: not resumed"},
      {"this plan past its last job", place_line("board.plan.json", ours, 4, 1), "", any_keys(), 0,
       every_hole_in_order(b), "", "", "job 4, hole 1 of board.plan.json lies past the plan's end"},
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

// Given the board cut in job 2 by an earlier version, whose record stands in
// vexul.pos, a hole file's run in the folder takes the record over into
// vexul.board before it writes its own number, and the board then goes on
// from the record's job and hole.
TEST_F(BoardRun, AHoleFileRunTakesOverABoardRecordLeftInVexulPos) {
  ScratchDir dir;
  const PlannedBoard b = plan_board(dir, board_cfg(1, true));
  const std::string record = place_line("board.plan.json", sha256_hex(dir.read("board.plan.json")), 2, 3);
  dir.write("vexul.pos", record);
  RunOptions single;
  single.args = {b.files[0]};
  single.keys = "N" + any_keys();
  single.env = {{"VEXUL_MACHINE", dir.file("single.json")}};
  const RunResult r = run_vexul(dir, single);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.read("vexul.board"), record);
  EXPECT_EQ(dir.read("vexul.pos"), "0");
  ASSERT_EQ(run_board(dir, "Y" + any_keys()).status, 0);
  std::vector<std::pair<size_t, size_t>> from_job_2_hole_3;
  for (const auto& h : every_hole_in_order(b))
    if (h.first > 1 || (h.first == 1 && h.second >= 3)) from_job_2_hole_3.push_back(h);
  EXPECT_EQ(bored(dir, b), from_job_2_hole_3);
  EXPECT_EQ(dir.read("vexul.board"), "");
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
      // cof_pox and cof_poy count hole-file units: the plan was made for others.
      {"settings of another unit", [](const ScratchDir& d) { d.write("vexul.cfg", "1 5.2 10.4 0 0 80 4 30 4 6 10 4 4\n"); },
       "board.plan.json was planned in hole-file units of 0.01mm with cof_pox 4 and cof_poy 8; vexul.cfg has cof_pox "
       "5.2 and cof_poy 10.4, which count units of another length or of another machine: plan the board again with "
       "this vexul.cfg"},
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
// takes the time plan.json foretold, within 1 %, in every move mode: with
// --snap off with the re-homings of dropped fractions along the way; on the
// step grid (5 units a full X step and two half Y steps) with none, so that
// every plunge stands exactly at its hole, (2 hx / 5, 2 hy / 5) half steps,
// and a board whose holes stand off the grid takes less time than off it.
TEST_F(BoardRun, TheBoardTakesThePlansTimeWithinOnePercentAndLessOnTheStepGrid) {
  for (int xy_steps : {0, 1, 2}) {
    double machine_s[2] = {};
    for (bool snap : {false, true}) {
      SCOPED_TRACE("xy_steps " + std::to_string(xy_steps) + (snap ? "" : ", --snap off"));
      ScratchDir dir;
      std::vector<std::string> args;
      if (!snap) args = {"--snap", "off"};
      const PlannedBoard b = plan_board(dir, board_cfg(xy_steps, false), args, spread_board());
      const RunResult r = run_board(dir, any_keys());
      ASSERT_EQ(r.status, 0) << r.err;
      const double planned = b.plan["time_s"].get<double>();
      const double machine = machine_state(dir)["state"]["time_s"].get<double>();
      EXPECT_NEAR(machine, planned, 0.01 * planned);
      machine_s[snap] = machine;
      EXPECT_EQ(b.plan.contains("snap_mm"), snap);
      const Points down = plunges(machine_state(dir));
      ASSERT_EQ(down.size(), 30u);
      if (!snap) continue;
      size_t i = 0;
      for (const auto& job : b.holes)
        for (const auto& [hx, hy] : job) {
          EXPECT_EQ(hx % 5, 0);
          EXPECT_EQ(hy % 5, 0);
          EXPECT_EQ(down[i], std::make_pair(2 * hx / 5, 2 * hy / 5)) << "hole " << i;
          ++i;
        }
    }
    EXPECT_LT(machine_s[true], machine_s[false]) << "xy_steps " << xy_steps;
  }
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every file of one folder into another: the state of a run carried on.
void copy_folder(const ScratchDir& from, const ScratchDir& to) {
  for (const auto& e : std::filesystem::directory_iterator(from.path()))
    if (e.is_regular_file()) to.write(e.path().filename().string(), from.read(e.path().filename().string()));
}

// The next run on this machine file is cut at its write-th data write (0:
// not cut); the machine's state and plunges stay as they are.
void cut_next_run(const ScratchDir& dir, long write, const char* how, const std::string& machine = "machine.json") {
  nlohmann::json m = dir.exists(machine) ? nlohmann::json::parse(dir.read(machine)) : nlohmann::json::object();
  m["params"]["inject"]["cut_after_writes"] = write;
  m["params"]["inject"]["cut"] = how;
  dir.write(machine, m.dump());
}

RunResult run_plan_on(const ScratchDir& dir, const std::string& plan, const std::string& keys,
                      const std::string& machine) {
  RunOptions o;
  o.args = {plan};
  o.keys = keys;
  o.env = {{"VEXUL_MACHINE", dir.file(machine)}};
  return run_vexul(dir, o);
}

// The least data write at which the run of plan with keys, in a copy of the
// folder as it stands, cut by a power cut, leaves count() at n or more.
long least_cut(const ScratchDir& from, const std::string& plan, const std::string& keys, const std::string& machine,
               size_t n, const std::function<size_t(const ScratchDir&)>& count) {
  long lo = 1, hi = 1 << 22;
  while (lo < hi) {
    const long mid = lo + (hi - lo) / 2;
    ScratchDir dir;
    copy_folder(from, dir);
    cut_next_run(dir, mid, "power", machine);
    run_plan_on(dir, plan, keys, machine);
    if (count(dir) >= n)
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

size_t plunge_count(const ScratchDir& dir, const std::string& machine = "machine.json") {
  return dir.exists(machine) ? plunges(nlohmann::json::parse(dir.read(machine))).size() : 0;
}

// How often the machine bored each hole, and whether each was bored once but
// the one given (bored twice; hole 0: none).
void expect_each_once(const ScratchDir& dir, const PlannedBoard& b, const std::string& machine,
                      std::pair<size_t, size_t> twice) {
  std::map<std::pair<size_t, size_t>, int> times;
  for (const auto& h : bored(dir, b, machine)) ++times[h];
  for (const auto& h : every_hole_in_order(b)) EXPECT_EQ(times[h], h == twice ? 2 : 1) << h.first << " " << h.second;
  EXPECT_EQ(times.size(), every_hole_in_order(b).size());
}

// Given a board cut in the plunge of job 2's hole 4, and a run that answers Y
// and is then cut before its first plunge (ESC or keys that ran out at the
// tool change, ESC while the holes before hole 4 are passed over, a power
// cut between the tool change and the plunge), or answers N and is cut
// before it bores a hole, the place stays at job 2,
// hole 4: the next run goes on from there, and over the three runs every
// hole is bored once but hole 4, whose plunge the first cut stopped.
TEST_F(BoardRun, ACutBeforeTheFirstPlungeOfAResumedRunKeepsThePlace) {
  ScratchDir master;
  const PlannedBoard b = plan_board(master, board_cfg(1, true));
  ScratchDir first;
  copy_board(master, first, b);
  cut_at(first, write_of_plunge(master, b, 11) + 30, "power");
  ASSERT_EQ(run_board(first, any_keys()).status, 137);
  uncut(first);
  const std::string place = first.read("vexul.board");
  ASSERT_NE(place.find("\"job\":2,\"hole\":4}"), std::string::npos) << place;
  const size_t plunged = plunge_count(first);
  const size_t changes = log_events(first, "tool_change").size();
  const std::string resumed = "Y" + any_keys();
  const long its_change = least_cut(first, "board.plan.json", resumed, "machine.json", changes + 1,
                                    [](const ScratchDir& d) { return log_events(d, "tool_change").size(); });
  const long its_plunge =
      least_cut(first, "board.plan.json", resumed, "machine.json", plunged + 1, [](const ScratchDir& d) { return plunge_count(d); });
  ASSERT_LT(its_change + 2, its_plunge);
  const struct {
    const char* what;
    std::string keys;
    long cut;  // 0: none
    int status;
  } cases[] = {
      {"ESC at the tool change", "Y\x1b", 0, 2},
      {"keys ran out at the tool change", "Y", 0, 1},
      {"ESC while the holes before hole 4 are passed over", "Yx\x1b", 0, 2},
      {"N at the question, then ESC at the tool change", "N\x1b", 0, 2},
      {"a power cut between the tool change and the plunge", resumed, (its_change + its_plunge) / 2, 137},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    copy_folder(first, dir);
    if (c.cut > 0) cut_next_run(dir, c.cut, "power");
    const RunResult cut = run_board(dir, c.keys);
    ASSERT_EQ(cut.status, c.status) << cut.err;
    if (c.cut > 0) uncut(dir);
    EXPECT_EQ(plunge_count(dir), plunged) << "the cut run plunged";
    EXPECT_EQ(dir.read("vexul.board"), place);
    const RunResult last = run_board(dir, resumed);
    ASSERT_EQ(last.status, 0) << last.err;
    expect_each_once(dir, b, "machine.json", {1, 4});
    EXPECT_EQ(dir.read("vexul.board"), "");
  }
}

// The keys of a board's run that reach the poll after the move to hole
// `hole` of job `job` (both from 1): one for each tool change, one for each
// hole's poll, two more at each job's end; the next key is read there.
std::string keys_to(const PlannedBoard& b, size_t job, size_t hole) {
  std::string keys;
  for (size_t j = 0; j + 1 < job; ++j) keys += "x" + std::string(polls_of(b.holes[j].size()), 'x');
  return keys + "x" + std::string(hole - 1, 'x');
}

// Given the example's front and back (two pins), planned in one folder, each
// bored on a machine file of its own, and cut in the same way: ESC in a job,
// keys that ran out at a tool change, a power cut in a plunge. Between them
// the back is begun and cancelled at its first tool change, and a hole file
// is bored in the folder. Each side then goes on from its own place: over
// all the runs each hole of each side is bored once, but the one whose
// plunge a power cut stopped.
TEST_F(BoardRun, TheFrontAndTheBackInOneFolderEachKeepTheirPlace) {
  ScratchDir master;
  master.write("vexul.cfg", board_cfg(1, true));
  master.write("kicad-board.drl", file_text(VEXUL_SOURCE_DIR "/examples/kicad-board.drl"));
  for (const char* side : {"front", "back"}) {
    const RunResult r =
        run_plan(master, {"--drills", "0.4,0.8,1.0,3.2", "--pins", "3", "--side", side, "kicad-board.drl"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const struct Side {
    std::string plan, machine;
    PlannedBoard b;
  } sides[] = {{"kicad-board-front.plan.json", "front.json", read_plan(master, "kicad-board-front.plan.json")},
               {"kicad-board-back.plan.json", "back.json", read_plan(master, "kicad-board-back.plan.json")}};
  ASSERT_GE(sides[1].b.holes.size(), 2u);
  ASSERT_GE(sides[1].b.holes[1].size(), 4u);
  enum class Cut { esc, keys_ran_out, power };
  const struct {
    const char* what;
    Cut cut;
  } cases[] = {{"ESC in a job", Cut::esc}, {"keys that ran out at a tool change", Cut::keys_ran_out},
               {"a power cut in a plunge", Cut::power}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    copy_folder(master, dir);
    std::pair<size_t, size_t> twice[2] = {{0, 0}, {0, 0}};
    // Each side cut in job 2: at its hole 3, or at its tool change.
    const auto cut_side = [&](size_t s) {
      const Side& side = sides[s];
      if (c.cut == Cut::esc) {
        EXPECT_EQ(run_plan_on(dir, side.plan, keys_to(side.b, 2, 3) + "\x1b", side.machine).status, 2);
      } else if (c.cut == Cut::keys_ran_out) {
        std::string keys = keys_to(side.b, 2, 1);
        keys.pop_back();  // none left for job 2's tool change
        EXPECT_EQ(run_plan_on(dir, side.plan, keys, side.machine).status, 1);
      } else {
        const size_t n = plunge_count(dir, side.machine) + side.b.holes[0].size() + 3;
        const long at = least_cut(dir, side.plan, any_keys(), side.machine, n,
                                  [&](const ScratchDir& d) { return plunge_count(d, side.machine); });
        cut_next_run(dir, at + 30, "power", side.machine);
        EXPECT_EQ(run_plan_on(dir, side.plan, any_keys(), side.machine).status, 137);
        cut_next_run(dir, 0, "power", side.machine);
        twice[s] = {1, 3};
      }
    };
    cut_side(0);
    EXPECT_EQ(run_plan_on(dir, sides[1].plan, "\x1b", sides[1].machine).status, 2) << "the back begun and cancelled";
    cut_side(1);
    const RunResult hole_file = run_plan_on(dir, sides[1].b.files[0], "N" + any_keys(), "other.json");
    EXPECT_EQ(hole_file.status, 0) << hole_file.err;
    BoardPlaces places;
    ASSERT_TRUE(places.read(dir.read("vexul.board")).ok());
    EXPECT_EQ(places.records().size(), 2u) << dir.read("vexul.board");
    for (const Side& side : sides) {
      const RunResult r = run_plan_on(dir, side.plan, "Y" + any_keys(), side.machine);
      EXPECT_EQ(r.status, 0) << r.err;
    }
    for (size_t s = 0; s < 2; ++s) {
      SCOPED_TRACE(sides[s].plan);
      expect_each_once(dir, sides[s].b, sides[s].machine, twice[s]);
    }
    EXPECT_EQ(dir.read("vexul.board"), "");
  }
}

// A disk with no room for a new file's data: every write to a file the run
// makes beside its final name fails, a write over a file's own bytes works.
class NoRoomForNewFiles : public Disk {
 public:
  ssize_t write(int fd, const void* data, size_t length) override {
    const std::string path = path_of_fd(fd);
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".new") == 0) {
      errno = ENOSPC;
      return -1;
    }
    return ::write(fd, data, length);
  }
};

// A disk whose room for the places of boards runs out after some writes to
// them; every other file is written as ever.
class PlacesFill : public Disk {
 public:
  explicit PlacesFill(int writes_left) : left_(writes_left) {}
  ssize_t write(int fd, const void* data, size_t length) override {
    const bool places = path_of_fd(fd).find("/vexul.board") != std::string::npos;
    if (!places || left_-- > 0) return ::write(fd, data, length);
    errno = ENOSPC;
    return -1;
  }

 private:
  int left_;
};

// Given a disk too full for the new file each place is written to first,
// the place is written in place: the board is bored whole with status 0 and
// its place is gone. Given a disk that takes no write of the places from the
// third hole on, the board is still bored whole, the end names the place that
// could not be written, with status 1, and the finished board is not
// offered at the next run (keys that answer no question suffice).
TEST_F(BoardRun, AFullDiskNamesThePlaceAndNeverOffersAFinishedBoard) {
  const struct {
    const char* what;
    std::function<std::unique_ptr<Disk>()> disk;
    int status;
    std::string err;  // the start of standard error
  } cases[] = {
      {"no room for a new file", [] { return std::make_unique<NoRoomForNewFiles>(); }, 0, ""},
      {"no room for the places from the third hole on", [] { return std::make_unique<PlacesFill>(2); }, 1,
       "vexul: vexul.board could not be written at job 1, hole "},
  };
  for (const auto& c : cases) {
    Disk disk;
    SCOPED_TRACE(c.what);
    JobInProcess job("", std::deque<int>(400, 'x'));
    plan_board(job.dir, board_cfg(1, true));
    Board board;
    ASSERT_TRUE(load_board(disk, job.dir.file("board.plan.json"), board).ok());
    job.parts.disk = c.disk();
    std::string err;
    EXPECT_EQ(job.run(err, {}, &board), c.status) << err;
    EXPECT_EQ(err.rfind(c.err, 0), 0u) << err;
    EXPECT_EQ(job.machine->plunges().size(), 21u);
    EXPECT_EQ(job.dir.read("vexul.board"), "") << "the finished board's place is gone";
    const RunResult next = run_board(job.dir, any_keys());
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(plunges(machine_state(job.dir)).size(), 21u) << "the next run bores the board from its start";
  }
}

}  // namespace
}  // namespace vexul::test
