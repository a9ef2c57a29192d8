// The live page's model of a board from its run log, the log read as it
// grows, and the address the page is served on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "run_support.h"
#include "view/live_board.h"
#include "view/log_follow.h"
#include "view/serve.h"

namespace vexul::test {
namespace {

using view::LiveBoard;
using view::RunState;

// Two jobs: three holes with the plan's 6 s, two holes with no time.
LiveBoard two_jobs() {
  return LiveBoard("b.plan.json", "S",
                   {{"a.txt", "D 0.60mm", {{10, 10}, {20, 10}, {30, 10}}, 6.0},
                    {"b.txt", "D 0.80mm", {{10, 40}, {20, 40}}, -1}});
}

std::string at(int second) {
  char t[40];
  std::snprintf(t, sizeof t, "\"time\":\"2023-11-14T22:13:%02d.000Z\"", second);
  return t;
}
std::string start(const std::string& sha = "S", const std::string& kind = "board") {
  return "{\"event\":\"start\"," + at(0) + ",\"argument\":\"b.plan.json\",\"kind\":\"" + kind + "\",\"sha256\":\"" +
         sha + "\"}";
}
std::string tool_change(int job) { return "{\"event\":\"tool_change\"," + at(1) + ",\"job\":" + std::to_string(job) + "}"; }
std::string plunge(int job, int hole, int second = 2) {
  return "{\"event\":\"plunge\"," + at(second) + ",\"job\":" + std::to_string(job) +
         ",\"file\":\"f\",\"hole\":" + std::to_string(hole) + ",\"x\":1,\"y\":1}";
}
std::string marked(const char* event, int hole) {
  return std::string("{\"event\":\"") + event + "\"," + at(3) + ",\"job\":1,\"file\":\"a.txt\",\"hole\":" +
         std::to_string(hole) + "}";
}
std::string end(int status) { return "{\"event\":\"end\"," + at(9) + ",\"status\":" + std::to_string(status) + "}"; }

void feed(LiveBoard& board, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  const RunLogRead read = parse_run_log(text);
  ASSERT_EQ(read.error, "");
  for (const RunLogLine& l : read.events) board.take(l);
}

// Given the lines of a log, the board's state, holes bored at least once and
// the run's job come out as the page shows them.
TEST(LiveBoard, EachRunOfTheLogMovesTheBoardsState) {
  const std::vector<std::string> job1 = {start(), tool_change(1), plunge(1, 1), plunge(1, 2), plunge(1, 3)};
  const std::vector<std::string> board_done = {start(), tool_change(1), plunge(1, 1), plunge(1, 2), plunge(1, 3),
                                               tool_change(2), plunge(2, 1), plunge(2, 2), end(0)};
  auto then = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const struct {
    const char* what;
    std::vector<std::string> lines;
    RunState state;
    size_t bored, job;
    std::string message;
  } cases[] = {
      {"no log yet", {}, RunState::idle, 0, 0, ""},
      {"at the first tool change", {start(), tool_change(1)}, RunState::tool_change, 0, 1, ""},
      {"boring", {start(), tool_change(1), plunge(1, 1), plunge(1, 2)}, RunState::running, 2, 1, ""},
      {"paused", then(job1, {marked("pause", 3)}), RunState::paused, 3, 1, ""},
      {"paused, then on", then(job1, {marked("pause", 3), tool_change(2), plunge(2, 1)}), RunState::running, 4, 2, ""},
      {"cancelled stays so after the end", then(job1, {marked("cancel", 3), end(0)}), RunState::cancelled, 3, 1, ""},
      {"an alarm with its message",
       {start(), tool_change(1), plunge(1, 1), "{\"event\":\"alarm\",\"message\":\"no sensor\"}", end(3)},
       RunState::alarm, 1, 1, "no sensor"},
      {"ended short", then(job1, {tool_change(2), end(1)}), RunState::ended, 3, 2, ""},
      {"done", board_done, RunState::done, 5, 2, ""},
      {"resumed: a second run adds to the first",
       {start(), tool_change(1), plunge(1, 1), plunge(1, 2), end(1), start(), tool_change(1), plunge(1, 2),
        plunge(1, 3), tool_change(2), plunge(2, 1), plunge(2, 2), end(0)},
       RunState::done, 5, 2, ""},
      {"a run after the board was done is a new board", then(board_done, {start(), tool_change(1), plunge(1, 1)}),
       RunState::running, 1, 1, ""},
      {"another plan's run, under way", then(job1, {end(1), start("T")}), RunState::other, 3, 1, ""},
      {"another plan's run leaves the board as it stood",
       then(job1, {end(1), start("T"), tool_change(1), plunge(1, 1), plunge(2, 1), end(0)}), RunState::ended, 3, 1,
       ""},
      {"a hole file's run is another's", {start("S", "hole file"), plunge(1, 1)}, RunState::other, 0, 0, ""},
      {"plunges beyond the board are passed over", {start(), tool_change(7), plunge(7, 1), plunge(1, 9)},
       RunState::running, 0, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LiveBoard board = two_jobs();
    feed(board, c.lines);
    EXPECT_EQ(board.state(), c.state);
    EXPECT_EQ(board.bored(), c.bored);
    EXPECT_EQ(board.job(), c.job);
    const nlohmann::ordered_json s = board.state_json();
    EXPECT_EQ(s["state"], run_state_name(c.state));
    EXPECT_EQ(s["message"], c.message);
    EXPECT_EQ(s["holes"], 5);
  }
}

// The time left is each job's plan time for its holes not yet bored, and
// for a job without one the run's pace between its plunges; none until the
// pace is known.
TEST(LiveBoard, TimeLeftComesFromThePlanAndTheRunsPace) {
  LiveBoard board = two_jobs();
  feed(board, {start(), tool_change(1), plunge(1, 1, 2)});
  EXPECT_TRUE(board.state_json()["seconds_left"].is_null());
  feed(board, {plunge(1, 2, 4)});
  // a.txt: one hole of three left of 6 s; b.txt: two holes at 2 s a hole.
  EXPECT_DOUBLE_EQ(board.state_json()["seconds_left"].get<double>(), 2.0 + 4.0);
  EXPECT_DOUBLE_EQ(board.state_json()["seconds_run"].get<double>(), 4.0);
  EXPECT_EQ(board.state_json()["bored_holes"].dump(), "[[1,2],[]]");
  EXPECT_EQ(board.state_json()["drill"], "D 0.60mm");
}

// Given the folder's vexul.board, the page names this board's place among
// the others, or none, or why the file is refused.
TEST(LiveBoard, TheResumeRecordIsThisBoardsPlaceInTheFolder) {
  const std::string s(64, 'a'), t(64, 'b');
  const std::string ours = R"({"board":"b.plan.json","sha256":")" + s + R"(","job":2,"hole":1})" "\n";
  const std::string other = R"({"board":"c.plan.json","sha256":")" + t + R"(","job":1,"hole":0})" "\n";
  EXPECT_TRUE(view::resume_record_json(false, "", s).is_null());
  EXPECT_EQ(view::resume_record_json(true, other + ours, s).dump(),
            R"({"file":"vexul.board","job":2,"hole":1,"others":1})");
  EXPECT_EQ(view::resume_record_json(true, other, s).dump(),
            R"({"file":"vexul.board","job":null,"hole":null,"others":1})");
  EXPECT_EQ(view::resume_record_json(true, "", s).dump(), R"({"file":"vexul.board","job":null,"hole":null,"others":0})");
  EXPECT_TRUE(view::resume_record_json(true, "17\n", s).contains("refused"));
}

// Given a log written a piece at a time, each look reads only what came
// since the last, a line being written is left for a later look, a line that
// is no event is named and the reading goes on, and a log put in its place
// or cut shorter is read again from its start.
TEST(LogFollower, ReadsWholeLinesAsTheLogGrowsAndStartsAgainOnANewLog) {
  ScratchDir dir;
  Disk disk;
  view::LogFollower follow(disk, dir.file("vexul.log"));
  view::LogNews news = follow.look();
  EXPECT_EQ(news.missing, "No such file or directory");

  auto append = [&](const std::string& bytes) { std::ofstream(dir.file("vexul.log"), std::ios::app) << bytes; };
  append(start() + "\n" + tool_change(1) + "\n{\"event\":\"plu");
  news = follow.look();
  EXPECT_EQ(news.missing, "");
  EXPECT_FALSE(news.restarted);
  ASSERT_EQ(news.lines.size(), 2u);
  EXPECT_EQ(news.lines[1].logged.kind, LogEventKind::tool_change);
  EXPECT_TRUE(follow.look().lines.empty());

  append("nge\",\"job\":1,\"file\":\"f\",\"hole\":1,\"x\":1,\"y\":1}\n[7]\n{\"event\":\"plunge\",\"job\":1}\n" + end(0) +
         "\n");
  news = follow.look();
  ASSERT_EQ(news.lines.size(), 3u);
  EXPECT_EQ(news.lines[0].line, 3u);
  EXPECT_EQ(news.lines[0].logged.hole, 1);
  EXPECT_EQ(news.lines[2].line, 6u);
  EXPECT_EQ(news.lines[2].logged.kind, LogEventKind::end);
  EXPECT_EQ(news.refused, (std::vector<std::string>{"line 4: not an object that names its \"event\"",
                                                    "line 5: a plunge without its job, file, hole, x and y"}));

  // A cut run's last line, closed by the next run's first: passed over.
  append("{\"event\":\"pro\n" + start() + "\n");
  news = follow.look();
  EXPECT_EQ(news.cut_lines, 1u);
  ASSERT_EQ(news.lines.size(), 1u);
  EXPECT_EQ(news.lines[0].line, 8u);

  // Another log put in its place, even a longer one.
  ASSERT_EQ(std::rename(dir.file("vexul.log").c_str(), dir.file("old.log").c_str()), 0);
  append(start() + "\n" + tool_change(1) + "\n" + tool_change(2) + "\n" + plunge(2, 1) + "\n" + plunge(2, 2) + "\n" +
         plunge(1, 1) + "\n" + plunge(1, 2) + "\n" + plunge(1, 3) + "\n" + end(0) + "\n");
  news = follow.look();
  EXPECT_TRUE(news.restarted);
  ASSERT_EQ(news.lines.size(), 9u);
  EXPECT_EQ(news.lines[0].line, 1u);
  // The same log cut shorter.
  ASSERT_EQ(::truncate(dir.file("vexul.log").c_str(), 0), 0);
  append(start() + "\n");
  news = follow.look();
  EXPECT_TRUE(news.restarted);
  ASSERT_EQ(news.lines.size(), 1u);
  EXPECT_EQ(news.lines[0].line, 1u);
  // Gone, and then a FIFO in its place: named, never waited on.
  ASSERT_EQ(std::remove(dir.file("vexul.log").c_str()), 0);
  EXPECT_TRUE(follow.look().restarted);
  ASSERT_EQ(::mkfifo(dir.file("vexul.log").c_str(), 0644), 0);
  EXPECT_EQ(follow.look().missing, "is a FIFO, not a regular file");
}

TEST(ServeAddress, APortAloneIsTheLoopbacksAndAnAddressMustBeNamed) {
  const struct {
    std::string text;
    std::string host;
    int port;
    bool ok;
  } cases[] = {
      {"8080", "127.0.0.1", 8080, true},        {"0", "127.0.0.1", 0, true},
      {"0.0.0.0:80", "0.0.0.0", 80, true},      {"[::1]:9000", "::1", 9000, true},
      {"192.168.1.5:65535", "192.168.1.5", 65535, true},
      {"65536", "", 0, false},                  {"", "", 0, false},
      {"80a", "", 0, false},                    {":80", "", 0, false},
      {"localhost:", "", 0, false},             {"-1", "", 0, false},
      {"123456", "", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    view::ServeAddress a;
    const Outcome parsed = view::parse_serve_address(c.text, a);
    EXPECT_EQ(parsed.ok(), c.ok) << parsed.report();
    if (c.ok) {
      EXPECT_EQ(a.host, c.host);
      EXPECT_EQ(a.port, c.port);
    }
  }
  EXPECT_EQ(view::page_address("127.0.0.1", 8080), "http://127.0.0.1:8080/");
  EXPECT_EQ(view::page_address("::1", 9000), "http://[::1]:9000/");
}

// The page is one document: its script stands within it and it names no
// other file to fetch.
TEST(LivePageDocument, TheScriptIsWithinThePageAndNothingElseIsFetched) {
  const std::string page = view::page_document();
  EXPECT_EQ(page.find("src="), std::string::npos);
  EXPECT_EQ(page.find("href="), std::string::npos);
  EXPECT_NE(page.find("new EventSource('/events')"), std::string::npos);
  EXPECT_NE(page.find("id=\"summary\""), std::string::npos);
}

}  // namespace
}  // namespace vexul::test
