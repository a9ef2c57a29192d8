// The live page in a real browser and its server against bad requests: a
// board bored on the simulated machine, its keys fed from the test and run
// out at a tool change, then resumed, followed by a page that is never
// reloaded; the server refuses what it does not serve, serves many at once,
// writes nothing in the folder and ends with 0 on SIGINT and SIGTERM.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "board/sha256.h"
#include "board_support.h"
#include "live_support.h"

namespace vexul::test {
namespace {

using std::chrono::milliseconds;

constexpr const char* kView = VEXUL_BUILD_DIR "/vexul-view";
// The longest any one step may take: far more than a loaded CI machine
// needs, for the polls return as soon as the page shows what they wait for.
constexpr milliseconds kSoon(30000);

// What the summary says, for the polls and their failures.
constexpr const char* kSummary =
    "JSON.stringify(Object.assign({text: document.getElementById('summary').textContent,"
    " said: document.getElementById('state-text').textContent},"
    " document.getElementById('summary').dataset))";

std::string summary_is(const std::string& state, int bored, int job) {
  return "(() => { const d = document.getElementById('summary').dataset; return d.state === '" + state +
         "' && d.bored === '" + std::to_string(bored) + "' && d.job === '" + std::to_string(job) +
         "' && d.holes === '21'; })()";
}

// How many of the board's holes the picture draws filled in, of how many.
constexpr const char* kFilled =
    "(() => { const h = [...document.querySelectorAll('#board circle')];"
    " return [h.filter(c => c.getAttribute('fill') !== '#fff').length, h.length]; })()";

std::map<std::string, std::string> machine_env(const ScratchDir& dir) {
  return {{"VEXUL_CLOCK", "virtual"}, {"VEXUL_MACHINE", dir.file("machine.json")}, {"VEXUL_PORT", "sim"}};
}

class LivePage : public BoardTest {
 protected:
  // The server on a free port of the loopback address, its address read.
  std::string serve(const ScratchDir& dir, std::unique_ptr<Running>& server) {
    server = std::make_unique<Running>(dir.path(), std::vector<std::string>{kView, "--serve", "0", "board.plan.json"},
                                       std::map<std::string, std::string>{});
    return server->first_line(within(kSoon));
  }
  // A board planned in dir and served, its page open in a browser and
  // showing no run yet.
  void open_board_page(ScratchDir& dir, std::unique_ptr<Running>& server, std::unique_ptr<Browser>& browser) {
    plan_board(dir, board_cfg(1, false));
    const std::string url = serve(dir, server);
    ASSERT_FALSE(url.empty()) << server->err();
    browser = std::make_unique<Browser>(dir.file(".chromium"));
    browser->open(url);
    ASSERT_TRUE(browser->wait_until(summary_is("idle", 0, 0), within(kSoon))) << browser->log_tail();
  }
};

// Given a board whose keys run out at its third tool change and a second
// run that resumes it, the page, opened before the first run and never
// reloaded, shows each tool change with its drill, the run stopped short,
// and the board done with every hole bored, as the machine bored them.
TEST_F(LivePage, ABrowserFollowsTheBoardFromItsFirstToolChangeToItsEnd) {
  if (std::system("command -v chromium >/dev/null 2>&1") != 0) GTEST_SKIP() << "chromium is not installed";
  ScratchDir dir;
  plan_board(dir, board_cfg(1, false));
  std::unique_ptr<Running> server;
  const std::string url = serve(dir, server);
  ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url << server->err();

  Browser browser(dir.file(".chromium"));
  ASSERT_TRUE(browser.started());
  browser.open(url);
  ASSERT_TRUE(browser.wait_until(summary_is("idle", 0, 0) + " && document.getElementById('summary').textContent"
                                 " === '0 of 21 holes bored'", within(kSoon)))
      << browser.eval(kSummary) << browser.log_tail();
  browser.eval("window.keptSinceLoad = true");

  auto at_tool_change = [&](int job, int bored, const std::string& drill) {
    ASSERT_TRUE(browser.wait_until(summary_is("tool_change", bored, job), within(kSoon))) << browser.eval(kSummary);
    EXPECT_EQ(browser.eval("document.getElementById('state-text').textContent"),
              "waiting at the tool change: fit " + drill);
  };
  {
    Running run(dir.path(), {VEXUL_BINARY, "board.plan.json"}, machine_env(dir));
    at_tool_change(1, 0, "D 0.60mm");
    run.keys("x");
    at_tool_change(2, 7, "D 0.80mm");
    // The tool change's key, three that the job polls and drops, and the
    // pause key, which the run takes at the job's third hole.
    run.keys("xxxxp");
    ASSERT_TRUE(browser.wait_until(summary_is("paused", 10, 2), within(kSoon))) << browser.eval(kSummary);
    EXPECT_EQ(browser.eval("document.getElementById('state-text').textContent"), "paused at hole 3");
    EXPECT_EQ(browser.eval(kFilled), nlohmann::json::array({10, 21}));
    EXPECT_EQ(browser.eval("document.getElementById('resume').textContent"), "job 2, from hole 4");
    // The board half bored, paused by the operator.
    std::ofstream(VEXUL_BUILD_DIR "/live-page.png", std::ios::binary) << browser.screenshot();
    run.keys("x");
    at_tool_change(3, 16, "D 1.20mm");
    run.end_keys();
    EXPECT_EQ(run.wait(within(kSoon)), 1) << run.err();
  }
  ASSERT_TRUE(browser.wait_until(summary_is("ended", 16, 3), within(kSoon))) << browser.eval(kSummary);
  EXPECT_EQ(browser.eval("document.getElementById('resume').textContent"), "job 3, from its first hole");
  {
    Running run(dir.path(), {VEXUL_BINARY, "board.plan.json"}, machine_env(dir));
    run.keys("y");
    at_tool_change(3, 16, "D 1.20mm");
    EXPECT_EQ(browser.eval(kFilled), nlohmann::json::array({16, 21}));
    run.keys("x");
    ASSERT_TRUE(browser.wait_until(summary_is("done", 21, 3), within(kSoon))) << browser.eval(kSummary);
    run.end_keys();
    EXPECT_EQ(run.wait(within(kSoon)), 0) << run.err();
  }
  EXPECT_EQ(browser.eval("document.getElementById('state-text').textContent"), "done: every hole bored");
  EXPECT_EQ(browser.eval(kFilled), nlohmann::json::array({21, 21}));
  // On a phone's width nothing of the page stands beyond the screen.
  browser.phone(360);
  EXPECT_TRUE(browser.wait_until("innerWidth === 360 && document.documentElement.scrollWidth <= 360 &&"
                                 " document.getElementById('board').getBoundingClientRect().width <= 360",
                                 within(kSoon)))
      << browser.eval("[innerWidth, document.documentElement.scrollWidth]");
  // The oracle: the machine went down 21 times, once a hole, as the page says.
  EXPECT_EQ(plunges(machine_state(dir)).size(), 21u);
  EXPECT_EQ(browser.eval("window.keptSinceLoad === true"), true) << "the page was loaded again";
  // One document: everything it asked for came from its own server's three answers.
  const nlohmann::json asked = browser.eval(
      "performance.getEntriesByType('resource').map(e => e.name)"
      ".filter(n => !['/board', '/events'].includes(new URL(n).pathname) || new URL(n).origin !== location.origin)");
  EXPECT_EQ(asked, nlohmann::json::array());

  server->signal(SIGTERM);
  EXPECT_EQ(server->wait(within(kSoon)), 0) << server->err();
}

// Given a log written line by line by hand (as a real machine's run would
// write it), the page shows each state with what goes with it, /state says
// the same as the summary, and a log put in the old one's place is read
// from its start.
TEST_F(LivePage, EachStateOfTheLogIsShownAsItsLineIsAppended) {
  if (std::system("command -v chromium >/dev/null 2>&1") != 0) GTEST_SKIP() << "chromium is not installed";
  ScratchDir dir;
  std::unique_ptr<Running> server;
  std::unique_ptr<Browser> page;
  open_board_page(dir, server, page);
  if (HasFatalFailure()) return;
  Browser& browser = *page;

  const std::string sha = sha256_hex(dir.read("board.plan.json"));
  const std::string start = R"({"event":"start","time":"2023-11-14T22:13:00.000Z","argument":"board.plan.json",)"
                            R"("kind":"board","sha256":")" + sha + R"("})" "\n";
  auto plunge = [](int hole) {
    return R"({"event":"plunge","time":"2023-11-14T22:13:0)" + std::to_string(hole) +
           R"(.000Z","job":1,"file":"board-0.60mm.txt","hole":)" + std::to_string(hole) + R"(,"x":1,"y":1})" "\n";
  };
  auto append = [&](const std::string& lines) { std::ofstream(dir.file("vexul.log"), std::ios::app) << lines; };
  const struct {
    std::string lines;
    std::string state;
    int bored, job;
    std::string said;
  } steps[] = {
      {start + R"({"event":"tool_change","job":1,"jobs":3,"file":"board-0.60mm.txt","drill":"D 0.60mm","holes":7})"
               "\n" + plunge(1) + plunge(2),
       "running", 2, 1, "boring"},
      {R"({"event":"pause","job":1,"file":"board-0.60mm.txt","hole":2})" "\n", "paused", 2, 1, "paused at hole 2"},
      {plunge(3) + R"({"event":"cancel","job":1,"file":"board-0.60mm.txt","hole":3})" "\n", "cancelled", 3, 1,
       "cancelled"},
      {R"({"event":"end","status":0})" "\n", "cancelled", 3, 1, "cancelled (exit status 0)"},
      {start + plunge(4) + R"({"event":"alarm","message":"the plunge-end sensor did not answer at hole 4"})" "\n" +
           R"({"event":"end","status":3})" "\n",
       "alarm", 4, 1, "alarm: the plunge-end sensor did not answer at hole 4"},
      {R"({"event":"start","kind":"hole file","argument":"board-0.60mm.txt"})" "\n" + plunge(5) +
           R"({"event":"pl)",
       "other", 4, 1, "another job is being bored in the folder"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.said);
    append(step.lines);
    ASSERT_TRUE(browser.wait_until(summary_is(step.state, step.bored, step.job) +
                                       " && document.getElementById('state-text').textContent === " +
                                       nlohmann::json(step.said).dump(),
                                   within(kSoon)))
        << browser.eval(kSummary);
    EXPECT_EQ(browser.eval("fetch('/state').then(r => r.json()).then(s => [s.state, s.bored, s.job, s.holes])"),
              nlohmann::json::array({step.state, step.bored, step.job, 21}));
  }
  // The cut last line is not yet a line of the log.
  EXPECT_EQ(browser.eval("document.getElementById('log').textContent"), "14 lines");
  std::filesystem::rename(dir.file("vexul.log"), dir.file("old.log"));
  append(start);
  ASSERT_TRUE(browser.wait_until(summary_is("running", 0, 0), within(kSoon))) << browser.eval(kSummary);
}

// Given a run killed at a tool change, which writes no end line, the page
// shows the run ended there, not running on, and the next run is followed
// again.
TEST_F(LivePage, ARunKilledIsShownEndedWhereItStood) {
  if (std::system("command -v chromium >/dev/null 2>&1") != 0) GTEST_SKIP() << "chromium is not installed";
  ScratchDir dir;
  std::unique_ptr<Running> server;
  std::unique_ptr<Browser> page;
  open_board_page(dir, server, page);
  if (HasFatalFailure()) return;
  Browser& browser = *page;
  {
    Running run(dir.path(), {VEXUL_BINARY, "board.plan.json"}, machine_env(dir));
    ASSERT_TRUE(browser.wait_until(summary_is("tool_change", 0, 1), within(kSoon))) << browser.eval(kSummary);
    run.keys("x");
    ASSERT_TRUE(browser.wait_until(summary_is("tool_change", 7, 2), within(kSoon))) << browser.eval(kSummary);
    run.signal(SIGKILL);
    run.wait(within(kSoon));
  }
  ASSERT_TRUE(browser.wait_until(summary_is("ended", 7, 2), within(kSoon))) << browser.eval(kSummary);
  EXPECT_EQ(browser.eval("document.getElementById('state-text').textContent"),
            "stopped before the end of the board: vexul ended without its end line (it was killed or crashed)");
  {
    Running run(dir.path(), {VEXUL_BINARY, "board.plan.json"}, machine_env(dir));
    run.keys("y");
    ASSERT_TRUE(browser.wait_until(summary_is("tool_change", 7, 2), within(kSoon))) << browser.eval(kSummary);
    EXPECT_EQ(browser.eval("document.getElementById('state-text').textContent"), "waiting at the tool change: fit D 0.80mm");
    run.end_keys();
    EXPECT_EQ(run.wait(within(kSoon)), 1) << run.err();
  }
  ASSERT_TRUE(browser.wait_until(summary_is("ended", 7, 2), within(kSoon))) << browser.eval(kSummary);
  EXPECT_EQ(browser.eval("document.getElementById('state-text').textContent"),
            "stopped before the end of the board (exit status 1)");
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait(within(kSoon)), 0) << server->err();
}

// The folder's names, sizes and times, to see that serving wrote nothing.
std::map<std::string, std::pair<uintmax_t, int64_t>> listing(const ScratchDir& dir) {
  std::map<std::string, std::pair<uintmax_t, int64_t>> out;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    if (e.path().filename().string()[0] == '.') continue;  // the test's own files
    struct stat st {};
    ::stat(e.path().c_str(), &st);
    out[e.path().filename()] = {static_cast<uintmax_t>(st.st_size),
                                static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  }
  return out;
}

int status_of(const std::string& answer) {
  return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

// Given a server left running on a folder with a run log in it, each bad
// request gets a refusal or a closed connection and nothing of the system,
// a client that sends nothing holds nobody up and is let go, fifty clients
// at once are all answered, nothing in the folder changes, and SIGINT or
// SIGTERM ends the server with 0.
TEST_F(LivePage, TheServerRefusesWhatItDoesNotServeAndServesManyAtOnce) {
  ScratchDir dir;
  plan_board(dir, board_cfg(1, false));
  RunOptions o;
  o.args = {"board.plan.json"};
  o.keys = "x";  // the first tool change; the keys run out before the board is done
  ASSERT_EQ(run_vexul(dir, o).status, 1);
  const auto before = listing(dir);
  std::unique_ptr<Running> server;
  const int port = port_of(serve(dir, server));
  ASSERT_GT(port, 0) << server->err();

  // A client that sends nothing, left open while the rest are served.
  bool slow_closed = false;
  std::thread slow([&] { http_exchange(port, "", within(kSoon), &slow_closed); });

  const struct {
    std::string request;
    int status;  // a connection closed without an answer does for a refusal
    std::string names;
  } cases[] = {
      {"GET /state HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 200, "\"state\":\"ended\""},
      {"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 200, "id=\"summary\""},
      {"POST /state HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nstop", 405, "Allow: GET"},
      {"PUT / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 405, ""},
      {"GET /../../../../etc/passwd HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404, ""},
      {"GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404, ""},
      {"GET /vexul.log HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404, ""},
      {"GET /state HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(200 * 1024, 'a') + "\r\n\r\n", 400, ""},
      {"GET /" + std::string(20000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414, ""},
      {"NONSENSE\r\n\r\n", 400, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 60));
    bool closed = false;
    const std::string answer = http_exchange(port, c.request, within(kSoon), &closed);
    const int status = status_of(answer);
    EXPECT_TRUE(status == c.status || (status == 0 && closed && c.status >= 400)) << answer.substr(0, 200);
    EXPECT_EQ(answer.find("root:"), std::string::npos);
    EXPECT_NE(answer.find(c.names), std::string::npos) << answer.substr(0, 400);
  }

  std::vector<std::string> answers(50);
  std::vector<std::thread> clients;
  for (auto& a : answers)
    clients.emplace_back([&a, port] {
      a = http_exchange(port, "GET /state HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", within(kSoon));
    });
  for (auto& t : clients) t.join();
  for (const std::string& a : answers) EXPECT_EQ(status_of(a), 200) << a.substr(0, 100);

  slow.join();
  EXPECT_TRUE(slow_closed) << "a client that sends nothing is let go";
  EXPECT_EQ(listing(dir), before);
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait(within(kSoon)), 0) << server->err();
  EXPECT_EQ(server->err(), "");
  // SIGINT, as Ctrl-C sends it, ends it the same way.
  serve(dir, server);
  server->signal(SIGINT);
  EXPECT_EQ(server->wait(within(kSoon)), 0) << server->err();
}

// Given more pages open than the server keeps event streams for, the pages
// beyond are turned away with 503 and a time to try again, and the page,
// its board and its state are still answered at once.
TEST_F(LivePage, PagesBeyondTheStreamsItKeepsAreTurnedAwayAndTheRestIsStillServed) {
  ScratchDir dir;
  plan_board(dir, board_cfg(1, false));
  std::unique_ptr<Running> server;
  const int port = port_of(serve(dir, server));
  ASSERT_GT(port, 0) << server->err();
  constexpr int kKept = 48;
  std::vector<int> streams;
  std::string head;
  for (int i = 0; i < kKept; ++i) {
    streams.push_back(open_event_stream(port, within(kSoon), head));
    ASSERT_EQ(status_of(head), 200) << "stream " << i + 1 << ": " << head.substr(0, 100);
    ASSERT_NE(head.find("text/event-stream"), std::string::npos) << head;
  }
  // More than the server has workers for: a room of phones and tabs.
  for (int i = 0; i < 20; ++i) {
    const int turned_away = open_event_stream(port, within(kSoon), head);
    EXPECT_EQ(status_of(head), 503) << head.substr(0, 200);
    EXPECT_NE(head.find("Retry-After: 5"), std::string::npos) << head;
    streams.push_back(turned_away);
  }
  for (const char* path : {"/", "/board", "/state"}) {
    SCOPED_TRACE(path);
    const std::string answer = http_exchange(
        port, std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", within(kSoon));
    EXPECT_EQ(status_of(answer), 200) << answer.substr(0, 100);
  }
  for (int fd : streams) ::close(fd);
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait(within(kSoon)), 0) << server->err();
}

// Given what --serve cannot take, vexul-view names it and ends with 1,
// serving nothing.
TEST_F(LivePage, WhatServeCannotTakeIsNamed) {
  ScratchDir dir;
  plan_board(dir, board_cfg(1, false));
  std::unique_ptr<Running> server;
  const int port = port_of(serve(dir, server));
  ASSERT_GT(port, 0) << server->err();
  const struct {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"--serve", "80x", "board.plan.json"}, "--serve takes [ADDRESS:]PORT, a port from 0 to 65535, not 80x"},
      {{"--serve", "0"}, "--serve needs a board's plan"},
      {{"--serve", "", "board.plan.json"}, "--serve takes [ADDRESS:]PORT, a port from 0 to 65535, not an empty word"},
      {{"--serve", "0", "board-0.60mm.txt"}, "board-0.60mm.txt: --serve takes a board's plan, not a hole file"},
      {{"--serve", "0", "board.plan.json", "-o", "b.svg"}, "--serve takes a board's plan and nothing else"},
      {{"--serve", std::to_string(port), "board.plan.json"},
       "cannot listen on http://127.0.0.1:" + std::to_string(port) + "/: Address already in use"},
      {{"--serve", "0", "missing.plan.json"}, "vexul-view: missing.plan.json: No such file or directory\n"},
      {{"--serve", "0", "."}, "vexul-view: .: is a directory, not a regular file\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    RunOptions o;
    o.program = kView;
    o.args = c.args;
    const RunResult r = run_vexul(dir, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait(within(kSoon)), 0) << server->err();
}

}  // namespace
}  // namespace vexul::test
