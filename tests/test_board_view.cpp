// vexul-view on a whole board: each plunge given to the job whose turn it
// was through the run log's job marks, a hole bored with another job's drill
// named as such, and the counts per drill.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <regex>

#include "board/sha256.h"
#include "board_support.h"
#include "job/run_log.h"

namespace vexul::test {
namespace {

const std::string kView = VEXUL_BUILD_DIR "/vexul-view";

RunResult run_view(const ScratchDir& dir, std::vector<std::string> args) {
  RunOptions o;
  o.args = std::move(args);
  o.program = kView;
  return run_vexul(dir, o);
}

// The log and the machine file of a board bored as planned, hole by hole:
// the log's plunge line written before each plunge, the machine's plunge at
// (2 hx, hy) half steps with unit steps.
struct BoredBoard {
  std::vector<std::string> log;
  nlohmann::json plunges = nlohmann::json::array();
  void plunge(int job, const std::string& file, int hole, std::pair<int, int> at, bool reached = true) {
    log.push_back(nlohmann::json{{"event", "plunge"}, {"job", job}, {"file", file}, {"hole", hole},
                                 {"x", at.first}, {"y", at.second}}.dump());
    if (reached) plunges.push_back({{"x", 2 * at.first}, {"y", at.second}});
  }
  void write(const ScratchDir& dir, const std::string& tail = "") const {
    std::string text;
    for (const std::string& l : log) text += l + "\n";
    dir.write("vexul.log", text + tail);
    dir.write("machine.json", nlohmann::json{{"plunges", plunges}}.dump());
  }
};

// Every hole of the board bored once, job by job in the plan's order.
BoredBoard bored_in_order(const PlannedBoard& b) {
  BoredBoard bored;
  for (size_t j = 0; j < b.files.size(); ++j)
    for (size_t k = 0; k < b.holes[j].size(); ++k) bored.plunge(int(j + 1), b.files[j], int(k + 1), b.holes[j][k]);
  return bored;
}

using BoardView = BoardTest;

// Every text of an SVG picture, set from its start, ends inside the
// picture's right edge, a letter taken as half its height wide (narrower
// than most letters of a sans-serif face).
void expect_every_text_fits(const std::string& svg) {
  const std::regex box(R"re(viewBox="(\S+) \S+ (\S+) )re");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(svg, m, box));
  const double right = std::stod(m[1]) + std::stod(m[2]);
  const std::regex text(R"re(<text x="(\S+)" y="\S+" font-size="(\S+)"[^>]*text-anchor="start">([^<]*)</text>)re");
  size_t texts = 0;
  for (std::sregex_iterator it(svg.begin(), svg.end(), text), end; it != end; ++it, ++texts) {
    size_t letters = 0;
    for (unsigned char c : (*it)[3].str()) letters += (c & 0xC0) != 0x80;
    EXPECT_LE(std::stod((*it)[1]) + 0.5 * std::stod((*it)[2]) * static_cast<double>(letters), right) << (*it)[3];
  }
  EXPECT_GT(texts, 10u);
}

// Given the board bored once hole by hole, in one run or in two with a cut
// between them (the cut run's last plunge line without its plunge, a line
// cut off, the hole it stopped at bored again), every hole is bored at its
// place and vexul-view exits 0; a hole of the 1.20 mm job bored in the
// 0.60 mm job's turn is one bored with the wrong drill, and exits 3.
TEST_F(BoardView, EveryPlungeCountsForTheJobWhoseTurnItWas) {
  ScratchDir dir;
  const PlannedBoard b = plan_board(dir, board_cfg(1, true));
  const auto whole = [&](BoredBoard& r) {
    for (size_t j = 0; j < b.files.size(); ++j)
      for (size_t k = 0; k < b.holes[j].size(); ++k) r.plunge(int(j + 1), b.files[j], int(k + 1), b.holes[j][k]);
  };
  const struct {
    const char* what;
    std::function<void(BoredBoard&)> bore;
    std::string tail;
    int status;
    std::string summary;
  } cases[] = {
      {"in one run", whole, "", 0,
       "21 holes, 21 bored, 0 not bored, 0 off place, 0 with the wrong drill, 0 plunges with no hole, 0 faults; "
       "0.60 mm: 7 of 7 bored, 0.80 mm: 9 of 9 bored, 1.20 mm: 5 of 5 bored"},
      {"in two runs",
       [&](BoredBoard& r) {
         for (size_t k = 0; k < 4; ++k) r.plunge(1, b.files[0], int(k + 1), b.holes[0][k]);
         r.plunge(1, b.files[0], 5, b.holes[0][4], false);  // cut before the drill reached the board
         r.log.push_back("{\"event\":\"plu");                 // and a line cut off, closed by the next run
         for (size_t k = 4; k < b.holes[0].size(); ++k) r.plunge(1, b.files[0], int(k + 1), b.holes[0][k]);
         for (size_t j = 1; j < b.files.size(); ++j)
           for (size_t k = 0; k < b.holes[j].size(); ++k) r.plunge(int(j + 1), b.files[j], int(k + 1), b.holes[j][k]);
         r.plunge(3, b.files[2], 5, b.holes[2][4]);  // the hole a cut interrupted, bored again
       },
       "{\"event\":\"tool_cha", 0,
       "21 holes, 21 bored (1 more than once), 0 not bored, 0 off place, 0 with the wrong drill, 0 plunges with no "
       "hole, 0 faults; 0.60 mm: 7 of 7 bored, 0.80 mm: 9 of 9 bored, 1.20 mm: 5 of 5 bored"},
      {"one hole with the wrong drill",
       [&](BoredBoard& r) {
         whole(r);
         r.plunges.erase(r.plunges.end() - 1);
         r.log.pop_back();
         r.plunge(1, b.files[0], 8, b.holes[2][4]);  // the 1.20 mm hole with the 0.60 mm drill
       },
       "", 3,
       "21 holes, 20 bored, 1 not bored, 0 off place, 1 with the wrong drill, 0 plunges with no hole, 0 faults; "
       "0.60 mm: 7 of 7 bored, 0.80 mm: 9 of 9 bored, 1.20 mm: 4 of 5 bored"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BoredBoard r;
    c.bore(r);
    r.write(dir, c.tail);
    const RunResult v = run_view(dir, {"board.plan.json", "--machine", "machine.json", "-o", "board.svg"});
    EXPECT_EQ(v.status, c.status) << v.err;
    EXPECT_EQ(v.out, kSimulatedSummary + c.summary + "\n");
    const std::string svg = dir.read("board.svg");
    expect_every_text_fits(svg);
    EXPECT_EQ(svg.find("class=\"wrong-drill\"") != std::string::npos, c.status == 3);
    if (c.status == 3) {
      EXPECT_NE(svg.find("data-hole-of=\"drill 1.20 mm\" data-bored-with=\"drill 0.60 mm\""), std::string::npos);
    }
  }
}

// Without its log the board's plunges cannot be given to their jobs: the
// picture is refused, the log named; --log names another.
TEST_F(BoardView, WithoutItsLogTheBoardIsNotJudged) {
  ScratchDir dir;
  const PlannedBoard b = plan_board(dir, board_cfg(1, true));
  bored_in_order(b).write(dir);
  std::rename(dir.file("vexul.log").c_str(), dir.file("other.log").c_str());
  RunResult v = run_view(dir, {"board.plan.json", "--machine", "machine.json", "-o", "board.svg"});
  EXPECT_EQ(v.status, 1);
  EXPECT_EQ(v.err, "vexul-view: vexul.log: No such file or directory\n");
  v = run_view(dir, {"board.plan.json", "--machine", "machine.json", "--log", "other.log", "-o", "board.svg"});
  EXPECT_EQ(v.status, 0) << v.err;
  // A plan in another folder: the log of the folder vexul ran in.
  std::filesystem::create_directory(dir.file("plans"));
  for (const std::string& f : b.files) std::rename(dir.file(f).c_str(), dir.file("plans/" + f).c_str());
  std::rename(dir.file("board.plan.json").c_str(), dir.file("plans/board.plan.json").c_str());
  std::rename(dir.file("other.log").c_str(), dir.file("vexul.log").c_str());
  v = run_view(dir, {"plans/board.plan.json", "--machine", "machine.json", "-o", "board.svg"});
  EXPECT_EQ(v.status, 0) << v.err;
}

// Given the board bored in two runs and the log removed between them, the
// log holds the second run's plunges only: the machine file cannot be lined
// up with it, and the view refuses it with status 1 and draws nothing, where
// it once counted every hole not bored. The whole log judges the board.
TEST_F(BoardView, AMachineFileWithPlungesTheLogNeverSawIsRefused) {
  ScratchDir dir;
  const PlannedBoard b = plan_board(dir, board_cfg(1, true));
  const BoredBoard bored = bored_in_order(b);
  bored.write(dir);
  const std::string whole = dir.read("vexul.log");
  BoredBoard second = bored;
  second.log.erase(second.log.begin(), second.log.begin() + static_cast<long>(b.holes[0].size()));
  second.write(dir);
  RunResult v = run_view(dir, {"board.plan.json", "--machine", "machine.json", "-o", "board.svg"});
  EXPECT_EQ(v.status, 1);
  EXPECT_EQ(v.err, "vexul-view: machine.json and vexul.log: the 21 plunges of the machine file cannot be lined up "
                   "with the 14 plunges of the log's runs; --log names the log of this machine file's runs\n");
  EXPECT_FALSE(dir.exists("board.svg"));
  dir.write("vexul.log", whole);
  v = run_view(dir, {"board.plan.json", "--machine", "machine.json", "-o", "board.svg"});
  EXPECT_EQ(v.status, 0) << v.err;
}

// Given both sides of a board planned in one folder and bored there, the
// front and then the back, on one machine file or on one each, with one
// run log: each side's picture counts its own plunges only, every hole bored
// at its place, and exits 0; the other side's plunges in the machine file
// are set aside, not counted as plunges with no hole. A side viewed with the
// other side's machine file is shown not bored, and a machine file that
// lines up with no runs of the log is refused as bad input.
TEST_F(BoardView, TheOtherSideOfTheBoardInTheSameFolderIsSetAside) {
  const struct {
    const char* what;
    std::string front_machine, back_machine;
  } cases[] = {{"one machine file", "machine.json", "machine.json"}, {"one machine file a side", "front.json", "back.json"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.write("board.drl", three_drill_board());
    dir.write("vexul.cfg", board_cfg(1, true));
    std::map<std::string, size_t> holes;
    for (const std::string side : {"front", "back"}) {
      const RunResult p = run_plan(dir, {"--pins", "3", "--side", side, "board.drl"});
      ASSERT_EQ(p.status, 0) << p.err;
      const nlohmann::json plan = nlohmann::json::parse(dir.read("board-" + side + ".plan.json"));
      for (const auto& job : plan["jobs"])
        holes[side] += job["holes"].get<size_t>();
    }
    ASSERT_EQ(holes["front"], 23u);  // the two pin holes and the board's 21
    ASSERT_EQ(holes["back"], 21u);
    for (const auto& [side, machine] : {std::pair{"front", c.front_machine}, std::pair{"back", c.back_machine}}) {
      RunOptions o;
      o.args = {std::string("board-") + side + ".plan.json"};
      o.keys = std::string(400, 'x');
      o.env["VEXUL_MACHINE"] = dir.file(machine);
      const RunResult r = run_vexul(dir, o);
      ASSERT_EQ(r.status, 0) << r.err;
    }
    // Each run's start line names its plan by the hash of its bytes.
    size_t starts = 0;
    const RunLogRead log = parse_run_log(dir.read("vexul.log"));
    for (const RunLogLine& l : log.events) {
      if (l.event["event"] != "start") continue;
      const std::string plan = l.event["argument"];
      EXPECT_EQ(l.event["sha256"], sha256_hex(dir.read(plan))) << plan;
      ++starts;
    }
    EXPECT_EQ(starts, 2u);
    // The oracle: the machine went down once at each hole of both sides.
    size_t plunged = 0;
    for (const std::string& m : {c.front_machine, c.back_machine})
      plunged += plunges(nlohmann::json::parse(dir.read(m))).size();
    if (c.front_machine == c.back_machine) plunged /= 2;
    ASSERT_EQ(plunged, holes["front"] + holes["back"]);
    for (const auto& [side, machine] : {std::pair{"front", c.front_machine}, std::pair{"back", c.back_machine}}) {
      SCOPED_TRACE(side);
      const std::string n = std::to_string(holes[side]);
      const RunResult v =
          run_view(dir, {std::string("board-") + side + ".plan.json", "--machine", machine, "-o", "board.svg"});
      EXPECT_EQ(v.status, 0) << v.err;
      EXPECT_EQ(v.out.substr(0, v.out.find(';')),
                kSimulatedSummary + n + " holes, " + n + " bored, 0 not bored, 0 off place, 0 with the wrong drill, 0 plunges with no "
                "hole, 0 faults");
    }
    if (c.front_machine == c.back_machine) continue;
    // The front with the back's machine file: the back's plunges are the
    // back's, and the front was not bored on this machine file.
    RunResult v = run_view(dir, {"board-front.plan.json", "--machine", "back.json", "-o", "board.svg"});
    EXPECT_EQ(v.status, 3) << v.err;
    EXPECT_EQ(v.out.substr(0, v.out.find(';')),
              kSimulatedSummary + "23 holes, 0 bored, 23 not bored, 0 off place, 0 with the wrong drill, 0 plunges with no hole, 0 faults");
    // A plunge more than any runs of the log made: no way fits.
    nlohmann::json extra = nlohmann::json::parse(dir.read("back.json"));
    extra["plunges"].push_back(extra["plunges"][0]);
    dir.write("extra.json", extra.dump());
    v = run_view(dir, {"board-back.plan.json", "--machine", "extra.json", "-o", "board.svg"});
    EXPECT_EQ(v.status, 1);
    EXPECT_EQ(v.err, "vexul-view: extra.json and vexul.log: the 22 plunges of the machine file cannot be lined up "
                     "with the runs of the log; --log names the log of this machine file's runs\n");
  }
}

// Given a log of a run of this plan and a run of another plan with the
// same holes (named by another hash), the machine file is lined up with
// the runs it can only be: both runs' plunges, one set aside; the first
// run cut before its last plunge reached the board, that hole not bored;
// one run's plunges alone, which either run could have made, refused.
TEST_F(BoardView, AMachineFileThatLinesUpTwoWaysIsRefused) {
  ScratchDir dir;
  const PlannedBoard b = plan_board(dir, board_cfg(1, true));
  const std::string ours = sha256_hex(dir.read("board.plan.json")), other(64, '0');
  const auto run = [&](BoredBoard& r, const std::string& sha, bool last_reached) {
    r.log.push_back(nlohmann::json{{"event", "start"}, {"argument", "board.plan.json"}, {"kind", "board"},
                                   {"sha256", sha}}.dump());
    for (size_t j = 0; j < b.files.size(); ++j)
      for (size_t k = 0; k < b.holes[j].size(); ++k)
        r.plunge(int(j + 1), b.files[j], int(k + 1), b.holes[j][k],
                 last_reached || j + 1 < b.files.size() || k + 1 < b.holes[j].size());
  };
  const struct {
    const char* what;
    std::function<void(BoredBoard&)> bore;
    int status;
    std::string out, err;
  } cases[] = {
      {"both runs on the machine file", [&](BoredBoard& r) { run(r, ours, true), run(r, other, true); }, 0,
       "21 holes, 21 bored, 0 not bored",
       "vexul-view: 21 plunges of the machine file were made in runs of other plans, set aside\n"},
      {"the first run cut", [&](BoredBoard& r) { run(r, ours, false), run(r, other, true); }, 3,
       "21 holes, 20 bored, 1 not bored",
       "vexul-view: 21 plunges of the machine file were made in runs of other plans, set aside\n"},
      {"one run's plunges alone",
       [&](BoredBoard& r) {
         run(r, ours, true);
         const nlohmann::json one = r.plunges;
         run(r, other, true);
         r.plunges = one;
       },
       1, "",
       "vexul-view: machine.json and vexul.log: the 21 plunges of the machine file line up with the log's runs in "
       "more than one way; --log names the log of this machine file's runs\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BoredBoard r;
    c.bore(r);
    r.write(dir);
    const RunResult v = run_view(dir, {"board.plan.json", "--machine", "machine.json", "-o", "board.svg"});
    EXPECT_EQ(v.status, c.status) << v.err;
    EXPECT_EQ(v.out.substr(0, kSimulatedSummary.size() + c.out.size()), c.out.empty() ? "" : kSimulatedSummary + c.out);
    EXPECT_EQ(v.err, c.err);
  }
}

// Given a board bored in its folder, -o naming a file that the view reads or
// that a run of the folder needs (there or not yet), or anything there that
// is not a picture vexul-view wrote (another file, a link even to a
// picture), is refused with status 1 and leaves it as it was; a picture
// written before, an empty .svg and a new name take the picture.
TEST_F(BoardView, APictureNeverReplacesAFileOfTheJob) {
  ScratchDir dir;
  const PlannedBoard b = plan_board(dir, board_cfg(1, true));
  const BoredBoard bored = bored_in_order(b);
  bored.write(dir);
  dir.write("vexul.pos", "7");
  dir.write("vexul.board", "");
  dir.write("vexul.travel", "100000 100000\n");
  dir.write("notes.txt", "mine\n");
  dir.write("empty.svg", "");
  const std::vector<std::string> view = {"board.plan.json", "--machine", "machine.json", "-o"};
  const auto view_to = [&](const std::string& out) {
    std::vector<std::string> args = view;
    args.push_back(out);
    return run_view(dir, args);
  };
  ASSERT_EQ(view_to("old.svg").status, 0);
  std::filesystem::create_symlink("old.svg", dir.file("link.svg"));
  const struct {
    std::string out, says;
  } refused[] = {
      {"vexul.log", "a file of the job's folder"},
      {"vexul.pos", "a file of the job's folder"},
      {"vexul.board", "a file of the job's folder"},
      {"vexul.travel", "a file of the job's folder"},
      {"vexul.cfg", "written over vexul.cfg"},
      {"vexul.tmp", "a file of the job's folder"},
      {"vexul.lock", "a file of the job's folder"},
      {"./board.plan.json", "written over board.plan.json"},
      {"other.plan.json", "a file of the job's folder"},
      {"machine.json", "written over machine.json"},
      {b.files[1], "is not a picture of vexul-view"},
      {"board.drl", "is not a picture of vexul-view"},
      {"notes.txt", "is not a picture of vexul-view"},
      {"link.svg", "is not a picture of vexul-view"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.out);
    const bool was = std::filesystem::exists(std::filesystem::symlink_status(dir.file(c.out)));
    const std::string before = was ? dir.read(c.out) : "";
    const RunResult v = view_to(c.out);
    EXPECT_EQ(v.status, 1);
    EXPECT_NE(v.err.find(c.says), std::string::npos) << v.err;
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(dir.file(c.out))), was);
    if (was) {
      EXPECT_EQ(dir.read(c.out), before);
    }
  }
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.svg")));
  for (const char* out : {"old.svg", "empty.svg", "new.svg"}) {
    SCOPED_TRACE(out);
    const RunResult v = view_to(out);
    EXPECT_EQ(v.status, 0) << v.err;
    EXPECT_EQ(dir.read(out).rfind("<?xml", 0), 0u);
  }
}

// Given a drill file with a drill of slots only (left out: its job has no
// file) and a tool of no size, vexul bores the plan and vexul-view, through
// the same reading of it, draws and judges it: every hole bored, status 0.
TEST_F(BoardView, APlanWithSlotsOnlyAndAToolOfNoSizeIsBoredAndDrawnAlike) {
  ScratchDir dir;
  dir.write("vexul.cfg", board_cfg(1, true));
  dir.write("board.drl",
            "M48\nMETRIC\nT1C0.8\nT2C1.0\n%\nT1\nX1.0Y1.0\nX3.0Y1.0\nT2\nX1.0Y5.0G85X4.0Y5.0\nT5\nX6.0Y6.0\nM30\n");
  ASSERT_EQ(run_plan(dir, {"board.drl"}).status, 0);
  const nlohmann::json plan = nlohmann::json::parse(dir.read("board.plan.json"));
  size_t slots_only = 0, no_size = 0;
  for (const auto& j : plan["jobs"]) {
    slots_only += j["file"].is_null();
    no_size += j["diameter_mm"].is_null();
  }
  ASSERT_EQ(slots_only, 1u);
  ASSERT_EQ(no_size, 1u);
  RunOptions o;
  o.args = {"board.plan.json"};
  o.keys = std::string(100, 'x');
  const RunResult bored = run_vexul(dir, o);
  ASSERT_EQ(bored.status, 0) << bored.err;
  EXPECT_EQ(plunges(machine_state(dir)).size(), 3u);
  const RunResult v = run_view(dir, {"board.plan.json", "--machine", "machine.json", "-o", "board.svg"});
  EXPECT_EQ(v.status, 0) << v.err;
  EXPECT_EQ(v.out.rfind(kSimulatedSummary + "3 holes, 3 bored, 0 not bored", 0), 0u) << v.out;
  EXPECT_NE(v.out.find("T5 no size: 1 of 1 bored"), std::string::npos) << v.out;
}

}  // namespace
}  // namespace vexul::test
