// The program itself in a real 80 x 25 terminal (a tmux pane): the windows in
// their colours, the texts at their places, keys typed by an operator, and a
// shell that works normally after the program has ended.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "board/sha256.h"
#include "run_support.h"

namespace vexul::test {
namespace {

// One cell of the pane: its glyph and its PC palette colours (-1: the
// terminal's own).
struct PaneCell {
  std::string glyph = " ";
  int fg = -1, bg = -1;
};
using Pane = std::vector<std::vector<PaneCell>>;

// ANSI colour order to PC order; the map is its own inverse.
int pc_of_ansi(int ansi) {
  constexpr int kMap[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return (ansi & 8) | kMap[ansi & 7];
}

void apply_sgr(const std::vector<int>& p, int& fg, int& bg) {
  for (size_t i = 0; i < p.size(); ++i) {
    const int v = p[i];
    if (v == 0) fg = bg = -1;
    else if (v >= 30 && v <= 37) fg = pc_of_ansi(v - 30);
    else if (v >= 90 && v <= 97) fg = pc_of_ansi(v - 90 + 8);
    else if (v >= 40 && v <= 47) bg = pc_of_ansi(v - 40);
    else if (v >= 100 && v <= 107) bg = pc_of_ansi(v - 100 + 8);
    else if (v == 39) fg = -1;
    else if (v == 49) bg = -1;
    else if ((v == 38 || v == 48) && i + 2 < p.size() && p[i + 1] == 5) {
      const int n = p[i + 2];
      (v == 38 ? fg : bg) = n < 16 ? pc_of_ansi(n) : 100 + n;
      i += 2;
    }
  }
}

// The text of capture-pane -p -e: glyphs with SGR sequences between them.
// The colours run on from line to line, as tmux writes them.
Pane parse_pane(const std::string& text) {
  Pane pane(1);
  int fg = -1, bg = -1;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      pane.emplace_back();
      ++i;
    } else if (c == 0x1b && i + 1 < text.size() && text[i + 1] == '[') {
      size_t j = i + 2;
      std::vector<int> params(1, 0);
      for (; j < text.size() && (isdigit(static_cast<unsigned char>(text[j])) || text[j] == ';'); ++j) {
        if (text[j] == ';') params.push_back(0);
        else params.back() = params.back() * 10 + (text[j] - '0');
      }
      if (j < text.size() && text[j] == 'm') apply_sgr(params, fg, bg);
      i = j + 1;
    } else {
      const size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
      pane.back().push_back({text.substr(i, len), fg, bg});
      i += len;
    }
  }
  return pane;
}

// len glyphs from column col of row row, screen coordinates from 1.
std::string pane_text(const Pane& pane, int row, int col, int len) {
  std::string s;
  for (int c = col; c < col + len; ++c) {
    const bool there = row - 1 < static_cast<int>(pane.size()) &&
                       c - 1 < static_cast<int>(pane[row - 1].size());
    s += there ? pane[row - 1][c - 1].glyph : " ";
  }
  return s;
}

int glyphs(const std::string& utf8) {
  int n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

// Does text stand at row, col of the pane?
::testing::AssertionResult shows(const Pane& pane, int row, int col, const std::string& text) {
  const std::string there = pane_text(pane, row, col, glyphs(text));
  if (there == text) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "row " << row << " column " << col << " shows \""
                                       << there << "\", not \"" << text << "\"";
}

std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class TmuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    socket_ = "vexul-test-" + std::to_string(getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir_.write("vexul.cfg", "1 20 20 0.004 0.004 50 10 20 10 10 10 4 4\n");
    dir_.write("holes.txt", "M48\n; two holes\nX+00100Y+00200\nX+00300Y+00050\n");
    const std::string shell = "env -i PATH=/usr/bin:/bin HOME=" + dir_.path() +
                              " LC_ALL=C.UTF-8 TERM=tmux-256color PS1='$ ' sh";
    ASSERT_EQ(std::system(("tmux -L " + socket_ + " -f /dev/null new-session -d -x 80 -y 25 " +
                           quoted(shell) + " >/dev/null 2>&1").c_str()),
              0);
    started_ = true;
    socket_path_ = tmux("display-message -p '#{socket_path}'");
    if (!socket_path_.empty()) socket_path_.pop_back();
    tmux("set-option -g status off");
  }
  void TearDown() override {
    if (!started_) return;
    tmux("kill-server");
    if (!socket_path_.empty()) unlink(socket_path_.c_str());  // tmux leaves it behind
  }

  std::string tmux(const std::string& args) {
    std::string out;
    FILE* p = popen(("tmux -L " + socket_ + " " + args + " 2>/dev/null").c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
    return out;
  }
  void type(const std::string& keys) { tmux("send-keys -l " + quoted(keys)); }
  void press(const std::string& key) { tmux("send-keys " + key); }
  Pane capture() { return parse_pane(tmux("capture-pane -p -e -N")); }

  // Polls until done holds or the test's time is up.
  bool wait_for(const std::function<bool()>& done) {
    while (std::chrono::steady_clock::now() < deadline_) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
  }
  bool wait_for_text(int row, int col, const std::string& text) {
    return wait_for([&] { return shows(capture(), row, col, text); });
  }
  bool wait_for_file(const std::string& name) {
    return wait_for([&] { return dir_.exists(name) && !dir_.read(name).empty(); });
  }

  // Starts the program from the shell; its exit status goes to the file "status".
  void start_program(const std::string& argument = "holes.txt", const std::string& env = "") {
    type("cd " + dir_.path() + " && " + env + " VEXUL_CLOCK=virtual VEXUL_MACHINE=" + dir_.file("machine.json") +
         " TZ=UTC " + VEXUL_BINARY + " " + argument + "; echo $? > status");
    press("Enter");
  }

  // The same, with the program's pid in the file "pid" (the shell execs it).
  void start_program_with_pid() {
    type("cd " + dir_.path() + " && VEXUL_CLOCK=virtual VEXUL_MACHINE=" + dir_.file("machine.json") +
         " TZ=UTC sh -c 'echo $$ > pid; exec " + VEXUL_BINARY + " holes.txt'; echo $? > status");
    press("Enter");
  }

  // After the program: line mode and echo back, the cursor shown, the
  // terminal's own colours, and a shell that runs a command.
  void expect_terminal_usable() {
    EXPECT_EQ(tmux("display-message -p '#{cursor_flag}'"), "1\n");
    type("stty -a > stty.txt");
    press("Enter");
    ASSERT_TRUE(wait_for_file("stty.txt")) << "the shell runs no command";
    std::istringstream words(dir_.read("stty.txt"));
    std::vector<std::string> flags;
    for (std::string w; words >> w;) flags.push_back(w.back() == ';' ? w.substr(0, w.size() - 1) : w);
    for (const char* flag : {"icanon", "echo", "isig"}) {
      EXPECT_NE(std::find(flags.begin(), flags.end(), flag), flags.end()) << flag;
      EXPECT_EQ(std::find(flags.begin(), flags.end(), std::string("-") + flag), flags.end()) << flag;
    }
    // The shell's next prompt, in the terminal's own colours.
    const bool prompt = wait_for([&] {
      const Pane pane = capture();
      const int row = std::atoi(tmux("display-message -p '#{cursor_y}'").c_str());
      return row < static_cast<int>(pane.size()) && !pane[row].empty() &&
             pane[row][0].glyph == "$" && pane[row][0].bg == -1 && pane[row][0].fg == -1;
    });
    EXPECT_TRUE(prompt) << tmux("capture-pane -p -e -N");
  }

  ScratchDir dir_;
  std::string socket_, socket_path_;
  bool started_ = false;
  std::chrono::steady_clock::time_point deadline_;
};

TEST_F(TmuxTest, JobShowsItsWindowsAndLeavesTheTerminalUsable) {
  dir_.write("vexul.pos", "1\n");  // a job cut short: the resume question comes
  start_program();
  const std::string question = "Оптимизировать файл 'Y' 'N':";
  ASSERT_TRUE(wait_for_text(1, 20, question)) << tmux("capture-pane -p");

  const Pane pane = capture();
  for (int r = 1; r <= 25; ++r) {
    for (int c = 1; c <= 80; ++c) {
      const int bg = c <= 19 ? 2 : r <= 10 ? 1 : 4;  // green echo, blue status, red prompt
      ASSERT_LT(c - 1, static_cast<int>(pane[r - 1].size())) << "row " << r;
      EXPECT_EQ(pane[r - 1][c - 1].bg, bg) << "row " << r << " col " << c;
      const bool mark = r == 3 && c >= 72;  // yellow: the simulated machine is driven
      EXPECT_EQ(pane[r - 1][c - 1].fg, mark ? 14 : 15) << "row " << r << " col " << c;
    }
  }
  EXPECT_TRUE(shows(pane, 1, 1, " M48 "));
  EXPECT_TRUE(shows(pane, 2, 1, " ; two holes "));
  EXPECT_TRUE(shows(pane, 3, 72, "SIMULATED"));
  EXPECT_EQ(pane_text(pane, 2, 20, 10), std::string(10, ' '));  // the answer is not echoed
  EXPECT_EQ(tmux("display-message -p '#{cursor_flag}'"), "0\n");

  type("n");
  const std::string resume = "Внимание не нормальное завершение преведущего тех. процесса";
  ASSERT_TRUE(wait_for_text(11, 20, resume)) << tmux("capture-pane -p");
  const Pane asked = capture();
  EXPECT_TRUE(shows(asked, 12, 20, "продолжить с преведущей позиции 1 'Y' 'N' с 0:"));
  EXPECT_TRUE(shows(asked, 1, 20, " Всего дырок 2"));
  EXPECT_TRUE(shows(asked, 2, 20, " Текущая дырка "));
  EXPECT_EQ(asked[0][20].bg, 1);
  EXPECT_EQ(asked[10][19].bg, 4);

  type("np");  // from hole 0, and pause at the first hole
  ASSERT_TRUE(wait_for_text(11, 20, " Пауза  - 'P'")) << tmux("capture-pane -p");
  ASSERT_TRUE(wait_for_text(2, 20, " Следующая позиция: X+00100Y+00200 "));
  const Pane paused = capture();
  EXPECT_TRUE(shows(paused, 12, 20, " Отмена - 'ESC'"));
  EXPECT_TRUE(shows(paused, 1, 20, " Всего дырок 2"));
  EXPECT_TRUE(shows(paused, 3, 72, "SIMULATED")) << "the window cleared and row 3 written, the mark stands";
  const std::string clock = pane_text(paused, 1, 72, 8);
  EXPECT_TRUE(clock[2] == ':' && clock[5] == ':') << clock;
  EXPECT_EQ(paused[0][71].bg, 1);

  type("x");  // any key ends the pause; the job runs to its end
  ASSERT_TRUE(wait_for_file("status")) << tmux("capture-pane -p");
  EXPECT_EQ(dir_.read("status"), "0\n");
  expect_terminal_usable();
}

// A board of two jobs: before each, the tool change in the prompt window,
// white on red, naming the drill, its holes and the jobs left, and no
// ordering question; the board's row in the status window; ESC at the
// second tool change ends the run as a cancel, its record naming job 2.
TEST_F(TmuxTest, ABoardStopsForEachToolChangeAndCountsTheBoard) {
  const std::string small = "D 0.60mm 2\nX+00100Y+00200\nX+00300Y+00050\n";
  const std::string large = "D 1.00mm 1\nX+00500Y+00500\n";
  dir_.write("b-0.60mm.txt", small);
  dir_.write("b-1.00mm.txt", large);
  dir_.write("b.plan.json", "{\"unit_mm\": 0.01, \"jobs\": [{\"file\": \"b-0.60mm.txt\", \"drill\": \"D 0.60mm\", \"sha256\": \"" +
                                sha256_hex(small) + "\", \"time_s\": 60}, {\"file\": \"b-1.00mm.txt\", \"drill\": " +
                                "\"D 1.00mm\", \"sha256\": \"" + sha256_hex(large) + "\", \"time_s\": 3600}]}\n");
  start_program("b.plan.json");
  ASSERT_TRUE(wait_for_text(11, 20, " Смена сверла: установите сверло D 0.60mm")) << tmux("capture-pane -p");
  const Pane first = capture();
  EXPECT_TRUE(shows(first, 12, 20, " Дырок в задании: 2, заданий осталось: 2"));
  EXPECT_TRUE(shows(first, 13, 20, " Любая клавиша - дальше, 'ESC' - отмена"));
  EXPECT_TRUE(shows(first, 1, 1, " D 0.60mm 2 "));
  EXPECT_FALSE(shows(first, 1, 20, "Оптимизировать"));
  EXPECT_EQ(first[10][20].bg, 4);
  EXPECT_EQ(first[10][20].fg, 15);
  // The board before its first job: every hole to come, at the plan's times.
  EXPECT_TRUE(shows(first, 10, 20, " Задание 1 из 2, дырок платы 3, осталось 3"));
  EXPECT_EQ(pane_text(first, 10, 72, 8), " 1: 1: 0");
  EXPECT_EQ(first[9][20].bg, 1);

  type("x");
  ASSERT_TRUE(wait_for_text(11, 20, " Смена сверла: установите сверло D 1.00mm")) << tmux("capture-pane -p");
  const Pane second = capture();
  EXPECT_TRUE(shows(second, 12, 20, " Дырок в задании: 1, заданий осталось: 1"));
  EXPECT_TRUE(shows(second, 10, 20, " Задание 2 из 2, дырок платы 3, осталось 1"));
  EXPECT_EQ(pane_text(second, 10, 72, 8), " 1: 0: 0");

  press("Escape");
  ASSERT_TRUE(wait_for_file("status")) << tmux("capture-pane -p");
  EXPECT_EQ(dir_.read("status"), "2\n") << "a cancel: the board is not done";
  // The prompt asks for nothing any more, and the last line says where the
  // board stands and how to go on.
  const std::string said =
      "vexul: board b.plan.json cancelled at the tool change before job 2 of 2 (D 1.00mm): run it again and answer "
      "Y to go on from there";
  ASSERT_TRUE(wait_for([&] { return tmux("capture-pane -p -J").find(said) != std::string::npos; }))
      << tmux("capture-pane -p");
  EXPECT_EQ(tmux("capture-pane -p -J").find("Смена сверла"), std::string::npos) << tmux("capture-pane -p");
  // Job 1 is bored whole: the board's place is the second tool change.
  EXPECT_NE(dir_.read("vexul.board").find("\"job\":2,\"hole\":0"), std::string::npos) << dir_.read("vexul.board");
  expect_terminal_usable();
}

// Given English asked for by the environment or by the option, every text
// of the screen should be English, at the Russian one's place and in its
// window's colours, and the keys should act as they do in Russian.
TEST_F(TmuxTest, EnglishIsAskedForByTheEnvironmentOrTheOption) {
  for (const auto& [env, argument] : {std::pair<std::string, std::string>{"VEXUL_LANG=en", "holes.txt"},
                                      {"VEXUL_LANG=ru", "--lang en holes.txt"}}) {
    SCOPED_TRACE(env + " " + argument);
    deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::remove(dir_.file("status").c_str());
    dir_.write("vexul.pos", "1\n");
    start_program(argument, env);
    ASSERT_TRUE(wait_for_text(1, 20, "Order the holes 'Y' 'N':")) << tmux("capture-pane -p");
    EXPECT_EQ(capture()[0][19].bg, 1);
    EXPECT_TRUE(shows(capture(), 3, 72, "SIMULATED"));
    type("y");
    ASSERT_TRUE(wait_for_text(11, 20, "Attention: the previous job did not end normally")) << tmux("capture-pane -p");
    const Pane asked = capture();
    EXPECT_TRUE(shows(asked, 12, 20, "go on from the previous position 1 'Y' 'N' from 0:"));
    EXPECT_TRUE(shows(asked, 1, 20, " Holes in all 2"));
    EXPECT_EQ(asked[10][19].bg, 4);
    type("np");  // from hole 0, and a pause at the first hole
    ASSERT_TRUE(wait_for_text(11, 20, " Pause  - 'P'")) << tmux("capture-pane -p");
    ASSERT_TRUE(wait_for_text(2, 20, " Next position: X+00300Y+00050 ")) << "ordered by Y";
    const Pane paused = capture();
    EXPECT_TRUE(shows(paused, 12, 20, " Cancel - 'ESC'"));
    EXPECT_TRUE(shows(paused, 3, 20, " Offset X="));
    EXPECT_TRUE(shows(paused, 5, 20, " Steps of the move X="));
    EXPECT_TRUE(shows(paused, 6, 20, " Remainder XO="));
    EXPECT_TRUE(shows(paused, 7, 20, " Error summed X="));
    EXPECT_TRUE(shows(paused, 9, 20, " Step sums X="));
    EXPECT_EQ(tmux("capture-pane -p").find("Всего"), std::string::npos);
    type("x");
    ASSERT_TRUE(wait_for_file("status")) << tmux("capture-pane -p");
    EXPECT_EQ(dir_.read("status"), "0\n");
    expect_terminal_usable();
    std::remove(dir_.file("stty.txt").c_str());
    type("printf '\\033[2J\\033[H'");  // a clear screen for the next round
    press("Enter");
    ASSERT_TRUE(wait_for([&] { return !shows(capture(), 11, 20, " Pause"); }));
  }
}

// Given a board run in English, its tool change and its row should be the
// English texts at the Russian ones' places.
TEST_F(TmuxTest, ABoardsToolChangeInEnglish) {
  const std::string small = "D 0.60mm 2\nX+00100Y+00200\nX+00300Y+00050\n";
  dir_.write("b-0.60mm.txt", small);
  dir_.write("b.plan.json", "{\"unit_mm\": 0.01, \"jobs\": [{\"file\": \"b-0.60mm.txt\", \"drill\": \"D 0.60mm\", "
                            "\"sha256\": \"" + sha256_hex(small) + "\", \"time_s\": 60}]}\n");
  start_program("--lang en b.plan.json");
  ASSERT_TRUE(wait_for_text(11, 20, " Tool change: fit the drill D 0.60mm")) << tmux("capture-pane -p");
  const Pane change = capture();
  EXPECT_TRUE(shows(change, 12, 20, " Holes in the job: 2, jobs left: 1"));
  EXPECT_TRUE(shows(change, 13, 20, " Any key - go on, 'ESC' - cancel"));
  EXPECT_TRUE(shows(change, 10, 20, " Job 1 of 1, board holes 2, left 2"));
  EXPECT_EQ(change[10][20].bg, 4);
  type("x");
  ASSERT_TRUE(wait_for_file("status")) << tmux("capture-pane -p");
  EXPECT_EQ(dir_.read("status"), "0\n");
  EXPECT_NE(tmux("capture-pane -p -J").find("vexul: board b.plan.json done: every hole bored, 2 holes of 1 job"),
            std::string::npos)
      << tmux("capture-pane -p");
}

// The terminal has no row below the windows: the run's end line takes row 24
// in the terminal's own colours, the shell's prompt row 25, and the windows
// stand above them, moved up by one row.
TEST_F(TmuxTest, TheEndLineOnA25RowTerminalStandsBelowTheWindows) {
  start_program();
  ASSERT_TRUE(wait_for_text(1, 20, "Оптимизировать файл 'Y' 'N':")) << tmux("capture-pane -p");
  type("n");
  ASSERT_TRUE(wait_for_file("status")) << tmux("capture-pane -p");
  EXPECT_EQ(dir_.read("status"), "0\n");
  ASSERT_TRUE(wait_for_text(25, 1, "$ ")) << tmux("capture-pane -p");
  const Pane end = capture();
  EXPECT_TRUE(shows(end, 1, 1, " ; two holes "));
  EXPECT_TRUE(shows(end, 1, 20, " Следующая позиция: "));
  EXPECT_TRUE(shows(end, 10, 20, " Пауза  - 'P'"));
  const std::string done = "vexul: holes.txt done: every hole bored, 2 holes";
  EXPECT_TRUE(shows(end, 24, 1, done));
  EXPECT_EQ(end[23][1].bg, -1) << "the end line in the terminal's own colours";
  EXPECT_EQ(pane_text(end, 24, 1 + static_cast<int>(done.size()), 80 - static_cast<int>(done.size())),
            std::string(80 - done.size(), ' '));
  EXPECT_EQ(end[24][1].bg, -1) << "row 25 is blank in the terminal's own colours";
  EXPECT_EQ(pane_text(end, 25, 3, 78), std::string(78, ' '));
}

TEST_F(TmuxTest, CtrlCAtAQuestionLeavesTheTerminalUsable) {
  start_program();
  ASSERT_TRUE(wait_for_text(1, 20, "Оптимизировать файл 'Y' 'N':")) << tmux("capture-pane -p");
  press("C-c");
  ASSERT_TRUE(wait_for_file("status")) << tmux("capture-pane -p");
  EXPECT_EQ(dir_.read("status"), "130\n");
  // The windows stay on the screen above the shell's prompt.
  const std::string all = tmux("capture-pane -p -S -50");
  EXPECT_NE(all.find(" M48"), std::string::npos);
  expect_terminal_usable();
}


TEST_F(TmuxTest, TerminationAndHangUpLeaveTheTerminalUsable) {
  for (auto [signal, status] : {std::pair<const char*, const char*>{"TERM", "143\n"}, {"HUP", "129\n"}}) {
    SCOPED_TRACE(signal);
    std::remove(dir_.file("status").c_str());
    std::remove(dir_.file("pid").c_str());
    start_program_with_pid();
    ASSERT_TRUE(wait_for_text(1, 20, "Оптимизировать файл 'Y' 'N':")) << tmux("capture-pane -p");
    ASSERT_TRUE(wait_for_file("pid"));
    ASSERT_EQ(std::system(("kill -" + std::string(signal) + " " + dir_.read("pid")).c_str()), 0);
    ASSERT_TRUE(wait_for_file("status")) << tmux("capture-pane -p");
    EXPECT_EQ(dir_.read("status"), status);
    expect_terminal_usable();
    std::remove(dir_.file("stty.txt").c_str());
    type("printf '\\033[2J\\033[H'");  // a clear screen for the next round
    press("Enter");
    ASSERT_TRUE(wait_for([&] { return !shows(capture(), 1, 20, "Оптимизировать"); }));
  }
}

// vexul-port from the shell, on the virtual clock and the simulated machine
// of machine.json; its exit status goes to the file "status".
class PortPanelTmuxTest : public TmuxTest {
 protected:
  void start_port() {
    type("cd " + dir_.path() + " && VEXUL_CLOCK=virtual VEXUL_MACHINE=" + dir_.file("machine.json") + " " +
         VEXUL_BUILD_DIR + "/vexul-port; echo $? > status");
    press("Enter");
  }
  void press_times(const std::string& key, int n) {
    std::string keys;
    for (int i = 0; i < n; ++i) keys += " " + key;
    press(keys);
  }
  // The folder holds nothing but what the test put there and the machine's file.
  void expect_no_job_file() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"holes.txt", "machine.json", "status", "stty.txt", "vexul.cfg"}));
  }
  static constexpr int kCountCol = 61, kStateCol = 66;
  const std::string kPressed = "НАЖАТ / PRESSED", kFree = "свободен / free";
};

// Given an owner stepping each motor by hand, the simulated rotors should
// move by exactly the steps pressed, two half steps a key; X stepped back
// onto its switch should show it pressed and be held there with a notice;
// q should end with 0, the terminal usable and no file of a job written.
TEST_F(PortPanelTmuxTest, HandStepsMoveTheRotorsAndASwitchHoldsItsMotor) {
  // Switches at phase 0: the panel's first index, 0, names the pattern of
  // each free rotor's place, so its first step is a step.
  dir_.write("machine.json", R"({"params": {"x_switch_phase": 0, "y_switch_phase": 0, "tool_switch_phase": 0}})");
  start_port();
  ASSERT_TRUE(wait_for_text(1, 20, " vexul-port: проверка станка / machine check")) << tmux("capture-pane -p");
  ASSERT_TRUE(wait_for_text(4, kStateCol, kPressed)) << "X stands at its switch";
  const Pane first = capture();
  EXPECT_TRUE(shows(first, 1, 71, "SIMULATED"));
  EXPECT_EQ(first[0][70].fg, 14);
  EXPECT_EQ(first[0][0].bg, 2);
  EXPECT_EQ(first[0][19].bg, 1);
  EXPECT_EQ(first[10][19].bg, 4);
  EXPECT_EQ(first[10][19].fg, 15);

  press_times("Right", 5);
  press_times("Up", 3);
  press_times("PageDown", 4);
  ASSERT_TRUE(wait_for_text(14, kCountCol, "+4")) << tmux("capture-pane -p");
  const Pane stepped = capture();
  EXPECT_TRUE(shows(stepped, 12, kCountCol, "+5"));
  EXPECT_TRUE(shows(stepped, 13, kCountCol, "+3"));
  for (int row = 4; row <= 6; ++row) EXPECT_TRUE(shows(stepped, row, kStateCol, kFree)) << row;

  press_times("Left", 6);  // five back onto the switch, the sixth held
  ASSERT_TRUE(wait_for_text(23, 20, " X: home switch pressed, no step towards it")) << tmux("capture-pane -p");
  const Pane held = capture();
  EXPECT_TRUE(shows(held, 12, kCountCol, "+0 "));
  EXPECT_TRUE(shows(held, 4, kStateCol, kPressed));
  EXPECT_TRUE(shows(held, 22, 20, " X: концевик нажат, шаг к нему не делается"));

  type("q");
  ASSERT_TRUE(wait_for_file("status")) << tmux("capture-pane -p");
  EXPECT_EQ(dir_.read("status"), "0\n");
  expect_terminal_usable();
  const nlohmann::json m = machine_state(dir_);
  EXPECT_EQ(m["state"]["x"], 0);
  EXPECT_EQ(m["state"]["y"], 6);
  EXPECT_EQ(m["state"]["tool"], 8);
  EXPECT_TRUE(m["faults"].empty()) << m["faults"].dump();
  EXPECT_EQ(m["params"]["control_start"], 0x04) << "the control lines left as the controller's end leaves them";
  expect_no_job_file();
}

TEST_F(PortPanelTmuxTest, EscEndsWith0AndLeavesTheTerminalUsable) {
  start_port();
  ASSERT_TRUE(wait_for_text(1, 20, " vexul-port")) << tmux("capture-pane -p");
  press("Escape");
  ASSERT_TRUE(wait_for_file("status")) << tmux("capture-pane -p");
  EXPECT_EQ(dir_.read("status"), "0\n");
  expect_terminal_usable();
  expect_no_job_file();
}

// Given the tool stepped down to the sensor's depth, the plunge-end sensor
// should show pressed there and not a step before; Ctrl-C ends with 130.
TEST_F(PortPanelTmuxTest, SensorShowsAtItsDepthAndCtrlCEndsWith130) {
  dir_.write("machine.json", R"({"params": {"surface": 14, "sensor": 20, "tool_switch_phase": 0}})");
  start_port();
  ASSERT_TRUE(wait_for_text(1, 20, " vexul-port")) << tmux("capture-pane -p");
  press_times("PageDown", 9);
  ASSERT_TRUE(wait_for_text(14, kCountCol, "+9")) << tmux("capture-pane -p");
  EXPECT_TRUE(shows(capture(), 7, kStateCol, kFree));
  press("PageDown");
  ASSERT_TRUE(wait_for_text(7, kStateCol, kPressed)) << tmux("capture-pane -p");
  EXPECT_TRUE(shows(capture(), 6, kStateCol, kFree)) << "the tool is below its top switch";
  press("C-c");
  ASSERT_TRUE(wait_for_file("status")) << tmux("capture-pane -p");
  EXPECT_EQ(dir_.read("status"), "130\n");
  expect_terminal_usable();
  EXPECT_EQ(machine_state(dir_)["state"]["tool"], 20);
  expect_no_job_file();
}

// Given a terminal smaller than the screen, it should say so with the size and
// end before anything else: no calibration, no machine opened.
TEST_F(TmuxTest, TooSmallATerminalIsNamedWithItsSize) {
  tmux("resize-window -x 70 -y 20");
  start_program();
  ASSERT_TRUE(wait_for_file("status")) << tmux("capture-pane -p");
  EXPECT_EQ(dir_.read("status"), "1\n");
  EXPECT_NE(tmux("capture-pane -p").find("70 x 20"), std::string::npos) << tmux("capture-pane -p");
  EXPECT_FALSE(dir_.exists("machine.json"));
}

}  // namespace
}  // namespace vexul::test
