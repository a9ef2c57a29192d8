// The run log: lines appended whole, a line left cut by a killed run closed
// by the next, each line synced on a real machine, and the reader that
// passes over cut lines but names a line that is no event.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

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
    log.use_disk(sync);
    ASSERT_TRUE(log.open(dir.file("vexul.log"), durable).ok());
    nlohmann::ordered_json e = log_event(clock(), "plunge");
    e["hole"] = 3;
    log.write(e);
    log.write(log_event(clock(), "end"));
    log.close();
    const std::string text = dir.read("vexul.log");
    EXPECT_EQ(text,
              "{\"event\":\"start\"}\n{\"event\":\"plu\n"
              "{\"event\":\"plunge\",\"time\":\"2023-11-14T22:13:20.000Z\",\"hole\":3}\n"
              "{\"event\":\"end\",\"time\":\"2023-11-14T22:13:20.000Z\"}\n");
    ASSERT_EQ(sync.held.size(), durable ? 2u : 0u);
    if (durable) {
      EXPECT_EQ(sync.held[0], text.substr(0, text.find("{\"event\":\"end\"")));
    }
    const RunLogRead back = parse_run_log(text);
    EXPECT_EQ(back.error, "");
    EXPECT_EQ(back.cut_lines, 1u);
    ASSERT_EQ(back.events.size(), 3u);
    EXPECT_EQ(back.events[1].line, 3u);
    EXPECT_EQ(back.events[1].event["hole"], 3);
  }
}

// A file name that is no UTF-8 is written with its bad bytes replaced, so
// the line stays JSON.
TEST_F(RunLogTest, TextThatIsNoUtf8StillMakesALineOfJson) {
  nlohmann::ordered_json e = log_event(clock(), "start");
  e["argument"] = "bo\xff" "ard.txt";
  const RunLogRead back = parse_run_log(log_line(e) + "\n");
  ASSERT_EQ(back.events.size(), 1u) << back.error;
  EXPECT_EQ(back.events[0].event["argument"], "bo\xEF\xBF\xBD" "ard.txt");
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

}  // namespace
}  // namespace vexul::test
