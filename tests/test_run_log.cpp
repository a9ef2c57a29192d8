// The run log: lines appended whole, a line left cut by a killed run closed
// by the next, each line synced on a real machine, and the reader that
// passes over cut lines but names a line that is no event.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <tuple>

#include "fakes.h"
#include "job/run_log.h"
#include "run_support.h"

namespace vexul::test {
namespace {

class RunLogTest : public PlatformTest {};

// Counts the syncs and what the log held at each.
class CountingSync : public Disk {
 public:
  explicit CountingSync(std::string path) : path_(std::move(path)) {}
  bool sync_file(int) override {
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    held.push_back(s.str());
    return true;
  }
  void sync_directory(const std::string&) override {}
  std::vector<std::string> held;

 private:
  std::string path_;
};

// Given a log that a killed run left in the middle of a line, the next run
// starts on a line of its own; every line is one event with its time from
// the PC's clock, and on a real machine the line is on the disk before
// write returns.
TEST_F(RunLogTest, LinesAreAppendedWholeAfterACutLineAndSyncedWhenDurable) {
  for (bool durable : {false, true}) {
    SCOPED_TRACE(durable ? "durable" : "not durable");
    ScratchDir dir;
    dir.write("vexul.log", "{\"event\":\"start\"}\n{\"event\":\"plu");
    CountingSync sync(dir.file("vexul.log"));
    RunLog log;
    ASSERT_TRUE(log.open(sync, dir.file("vexul.log"), durable).ok());
    LogEvent e = log_event(clock(), LogEventKind::pause);
    e.job = 1;
    e.file = "a.txt";
    e.hole = 3;
    log.write(e);
    log.write(log_event(clock(), LogEventKind::end));
    log.close();
    const std::string text = dir.read("vexul.log");
    EXPECT_EQ(text,
              "{\"event\":\"start\"}\n{\"event\":\"plu\n"
              "{\"event\":\"pause\",\"time\":\"2023-11-14T22:13:20.000Z\",\"job\":1,\"file\":\"a.txt\",\"hole\":3}\n"
              "{\"event\":\"end\",\"time\":\"2023-11-14T22:13:20.000Z\",\"status\":0}\n");
    ASSERT_EQ(sync.held.size(), durable ? 2u : 0u);
    if (durable) {
      EXPECT_EQ(sync.held[0], text.substr(0, text.find("{\"event\":\"end\"")));
    }
    const RunLogRead back = parse_run_log(text);
    EXPECT_EQ(back.error, "");
    EXPECT_EQ(back.cut_lines, 1u);
    ASSERT_EQ(back.events.size(), 3u);
    EXPECT_EQ(back.events[1].line, 3u);
    EXPECT_EQ(back.events[1].logged.kind, LogEventKind::pause);
    EXPECT_EQ(back.events[1].logged.hole, 3);
  }
}

// A file name that is no UTF-8 is written with its bad bytes replaced, so
// the line stays JSON.
TEST_F(RunLogTest, TextThatIsNoUtf8StillMakesALineOfJson) {
  LogEvent e = log_event(clock(), LogEventKind::start);
  e.argument = "bo\xff" "ard.txt";
  const RunLogRead back = parse_run_log(log_line(e) + "\n");
  ASSERT_EQ(back.events.size(), 1u) << back.error;
  EXPECT_EQ(back.events[0].logged.argument, "bo\xEF\xBF\xBD" "ard.txt");
}

TEST(RunLogReader, CutLinesArePassedOverAndALineThatIsNoEventIsNamed) {
  const std::string plunge =
      "{\"event\":\"plunge\",\"job\":2,\"file\":\"b-0.80mm.txt\",\"hole\":4,\"x\":120,\"y\":340}\n";
  const struct {
    std::string log;
    size_t events, cut;
    std::string error;     // of the reader
    size_t plunges;
    std::string plunge_error;
  } cases[] = {
      {"", 0, 0, "", 0, ""},
      {plunge + plunge, 2, 0, "", 2, ""},
      {plunge + "{\"event\":\"plunge\",\"job\":2,\"fi", 1, 1, "", 1, ""},   // cut last line
      {plunge + "{\"event\":\"pl\n" + plunge, 2, 1, "", 2, ""},             // closed by the next run
      {plunge + "\n\r\n" + plunge, 2, 0, "", 2, ""},                         // blank lines
      {plunge + "[1,2]\n" + plunge, 0, 0, "line 2: not an object that names its \"event\"", 0, ""},
      {"{\"time\":\"x\"}\n", 0, 0, "line 1: not an object that names its \"event\"", 0, ""},
      {"{\"event\":7}\n", 0, 0, "line 1: not an object that names its \"event\"", 0, ""},
      {"{\"event\":\"plunge\",\"job\":0,\"file\":\"a\",\"hole\":1,\"x\":1,\"y\":1}\n", 1, 0, "", 0,
       "line 1: a plunge without its job, file, hole, x and y"},
      {"{\"event\":\"plunge\",\"job\":1,\"hole\":1,\"x\":1,\"y\":1}\n", 1, 0, "", 0,
       "line 1: a plunge without its job, file, hole, x and y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log);
    const RunLogRead r = parse_run_log(c.log);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.events.size(), c.events);
    EXPECT_EQ(r.cut_lines, c.cut);
    std::vector<LoggedPlunge> p;
    const Outcome marked = logged_plunges(r, p);
    EXPECT_EQ(marked.ok(), c.plunge_error.empty());
    EXPECT_EQ(marked.report(), c.plunge_error);
    if (c.plunge_error.empty()) {
      ASSERT_EQ(p.size(), c.plunges);
    }
    if (c.plunges > 0 && c.plunge_error.empty()) {
      EXPECT_EQ(p[0].job, 2);
      EXPECT_EQ(p[0].file, "b-0.80mm.txt");
      EXPECT_EQ(p[0].hole, 4);
      EXPECT_EQ(p[0].x, 120);
      EXPECT_EQ(p[0].y, 340);
    }
  }
}

// Given one line of each event as a run writes it, the list reads its fields
// and writes the same bytes again: the writers and the reader go by one list.
TEST(RunLogEvents, EachEventAsARunWritesItReadsBackToItsOwnBytes) {
  const std::string t = R"("time":"2023-11-14T22:13:31.000Z")";
  const struct {
    std::string line;
    LogEventKind kind;
  } cases[] = {
      {R"({"event":"start",)" + t + R"(,"version":"vexul 0.3.0","argument":"board.drl","kind":"hole file",)"
       R"("settings":{"xy_steps":1,"cof_pox":20.0},"platform":{"port":"sim","clock":"virtual","real_machine":false}})",
       LogEventKind::start},
      {R"({"event":"start",)" + t + R"(,"version":"v","argument":"b.plan.json","kind":"board","sha256":"ab12",)"
       R"("jobs":3,"settings":null,"refused":"vexul.cfg: line 1: no speedd","platform":{"port":"sim"}})",
       LogEventKind::start},
      {R"({"event":"tool_change",)" + t + R"(,"job":2,"jobs":3,"file":"b-0.80mm.txt","drill":"D 0.80mm","holes":14})",
       LogEventKind::tool_change},
      {R"({"event":"plunge",)" + t + R"(,"job":2,"file":"b-0.80mm.txt","hole":4,"x":120,"y":340})",
       LogEventKind::plunge},
      {R"({"event":"probe",)" + t + R"(,"job":2,"file":"b-0.80mm.txt","hole":4,"half_steps":70})",
       LogEventKind::probe},
      {R"({"event":"pause",)" + t + R"(,"job":1,"file":"a.txt","hole":3})", LogEventKind::pause},
      {R"({"event":"cancel",)" + t + R"(,"job":1,"file":"a.txt","hole":0})", LogEventKind::cancel},
      {R"({"event":"alarm",)" + t + R"(,"message":"the plunge-end sensor did not answer at hole 3"})",
       LogEventKind::alarm},
      {R"({"event":"resume_write_failed",)" + t + R"(,"hole":5,"error":"No space left on device"})",
       LogEventKind::resume_write_failed},
      {R"({"event":"end",)" + t + R"(,"status":3})", LogEventKind::end},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const RunLogRead r = parse_run_log(c.line + "\n");
    ASSERT_EQ(r.events.size(), 1u) << r.error;
    const LogEvent& e = r.events[0].logged;
    EXPECT_TRUE(r.events[0].whole);
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_STREQ(log_event_name(e.kind), nlohmann::json::parse(c.line)["event"].get<std::string>().c_str());
    EXPECT_EQ(e.time, "2023-11-14T22:13:31.000Z");
    EXPECT_EQ(log_line(e), c.line);
  }
  // The fields land where their names say.
  const RunLogRead board = parse_run_log(cases[1].line + "\n" + cases[2].line + "\n" + cases[4].line + "\n" +
                                         cases[7].line + "\n" + cases[9].line + "\n");
  ASSERT_EQ(board.events.size(), 5u);
  EXPECT_EQ(board.events[0].logged.sha256, "ab12");
  EXPECT_EQ(board.events[0].logged.jobs, 3);
  EXPECT_EQ(board.events[0].logged.refused, "vexul.cfg: line 1: no speedd");
  EXPECT_TRUE(board.events[0].logged.settings.is_null());
  const LogEvent& change = board.events[1].logged;
  EXPECT_EQ(std::make_tuple(change.job, change.jobs.value_or(0), change.file, change.drill, change.holes),
            std::make_tuple(int64_t{2}, int64_t{3}, std::string("b-0.80mm.txt"), std::string("D 0.80mm"), int64_t{14}));
  EXPECT_EQ(board.events[2].logged.half_steps, 70);
  EXPECT_EQ(board.events[3].logged.message, "the plunge-end sensor did not answer at hole 3");
  EXPECT_EQ(board.events[4].logged.status, 3);
}

// A field of the wrong type or out of range is as one not there; only a
// plunge without its marks is not whole; a name no build writes is read as
// unknown and written back as nothing but its time.
TEST(RunLogEvents, FieldsThatDoNotFitAreNotTakenAndOnlyAPlungeNeedsItsMarks) {
  const struct {
    std::string line;
    LogEventKind kind;
    bool whole;
    int64_t job, hole;
    std::string rewritten;
  } cases[] = {
      {R"({"event":"pause","job":"2","hole":3.5,"file":7})", LogEventKind::pause, true, 0, 0,
       R"({"event":"pause","time":"","job":0,"file":"","hole":0})"},
      {R"({"event":"probe","job":0,"hole":-1})", LogEventKind::probe, true, 0, 0,
       R"({"event":"probe","time":"","job":0,"file":"","hole":0,"half_steps":0})"},
      {R"({"event":"probe","job":2147483647,"hole":2147483648})", LogEventKind::probe, true, 2147483647, 0,
       R"({"event":"probe","time":"","job":2147483647,"file":"","hole":0,"half_steps":0})"},
      {R"({"event":"plunge","job":1,"file":"a","hole":1,"x":0})", LogEventKind::plunge, false, 1, 1, ""},
      {R"({"event":"plunge","job":1,"file":"a","hole":0,"x":0,"y":0})", LogEventKind::plunge, false, 1, 0, ""},
      {R"({"event":"plunge","job":1,"file":"a","hole":1,"x":-1,"y":0})", LogEventKind::plunge, false, 1, 1, ""},
      {R"({"event":"start","sha256":5,"jobs":"3"})", LogEventKind::start, true, 0, 0,
       R"({"event":"start","time":"","version":"","argument":"","kind":"","settings":null,"platform":null})"},
      {R"({"event":"homed","time":"t","job":4})", LogEventKind::unknown, true, 0, 0,
       R"({"event":"unknown","time":"t"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const RunLogRead r = parse_run_log(c.line);
    ASSERT_EQ(r.events.size(), 1u) << r.error;
    const RunLogLine& l = r.events[0];
    EXPECT_EQ(l.logged.kind, c.kind);
    EXPECT_EQ(l.whole, c.whole);
    EXPECT_EQ(l.logged.job, c.job);
    EXPECT_EQ(l.logged.hole, c.hole);
    if (!c.rewritten.empty()) {
      EXPECT_EQ(log_line(l.logged), c.rewritten);
    }
  }
}

}  // namespace
}  // namespace vexul::test
