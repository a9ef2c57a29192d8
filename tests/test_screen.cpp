// The screen model under the console operations, the operator's windows, and
// the bytes the terminal renderer sends for them.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "console/layout.h"
#include "console/screen.h"
#include "fakes.h"
#include "job/texts.h"
#include "platform/cp866.h"
#include "platform/tty_terminal.h"

namespace vexul::test {
namespace {

constexpr uint8_t kStatusAttr = 0x1F, kPromptAttr = 0x4F, kEchoAttr = 0x2F;

// len characters of a screen row from col, screen coordinates from 1.
std::string text_at(const Screen& screen, int row, int col, int len) {
  std::string s;
  for (int c = col; c < col + len; ++c) s += static_cast<char>(screen.image().cells[row - 1][c - 1].ch);
  return s;
}

uint8_t attr_at(const Screen& screen, int row, int col) { return screen.image().cells[row - 1][col - 1].attr; }

class ScreenTest : public PlatformTest {};

class ScreenLayoutTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    screen_setup(screen());
  }
};

TEST_F(ScreenLayoutTest, WindowsTileTheScreenInTheirColours) {
  for (int r = 1; r <= kScreenRows; ++r) {
    for (int c = 1; c <= kScreenCols; ++c) {
      const uint8_t expect = c <= 19 ? kEchoAttr : r <= 10 ? kStatusAttr : kPromptAttr;
      ASSERT_EQ(attr_at(screen(), r, c), expect) << "row " << r << " col " << c;
      ASSERT_EQ(screen().image().cells[r - 1][c - 1].ch, ' ');
    }
  }
  EXPECT_FALSE(screen().cursor_visible());
  EXPECT_GE(term->draws, 1);  // the set-up shows the windows at once
  // The status window stays active: output starts at its top-left corner.
  screen().cprintf("A");
  EXPECT_EQ(text_at(screen(), 1, 20, 1), "A");
  EXPECT_EQ(attr_at(screen(), 1, 20), kStatusAttr);
}

TEST_F(ScreenLayoutTest, EachWindowClearsAndWritesOnlyItself) {
  struct Case {
    void (*open)(Screen&);
    int left, top, right, bottom;
    uint8_t attr;
  };
  const Case cases[] = {
      {status_window, 20, 1, 80, 10, kStatusAttr},
      {prompt_window, 20, 11, 80, 25, kPromptAttr},
      {echo_window, 1, 1, 19, 25, kEchoAttr},
  };
  for (const Case& w : cases) {
    SCOPED_TRACE(testing::Message() << "window at column " << w.left << " row " << w.top);
    screen_setup(screen());
    w.open(screen());
    screen().textbackground(kBlack);
    screen().clrscr();
    screen().cprintf("%s", "x");
    for (int r = 1; r <= kScreenRows; ++r) {
      for (int c = 1; c <= kScreenCols; ++c) {
        const bool inside = c >= w.left && c <= w.right && r >= w.top && r <= w.bottom;
        ASSERT_EQ(attr_at(screen(), r, c) == 0x0F, inside) << "row " << r << " col " << c;
      }
    }
    EXPECT_EQ(text_at(screen(), w.top, w.left, 1), "x");
  }
}

TEST_F(ScreenLayoutTest, TextLinesEchoOnRowsOneToThreeFromColumnTwo) {
  echo_line(screen(), "; drill 0.8");
  echo_line(screen(), "M48");
  echo_line(screen(), "%");
  EXPECT_EQ(screen().echo_counter(), 3);
  EXPECT_EQ(text_at(screen(), 1, 1, 13), " ; drill 0.8 ");
  EXPECT_EQ(text_at(screen(), 2, 1, 5), " M48 ");
  EXPECT_EQ(text_at(screen(), 3, 1, 3), " % ");  // written as text, not a format
  EXPECT_EQ(text_at(screen(), 4, 1, 19), std::string(19, ' '));
  EXPECT_EQ(attr_at(screen(), 2, 2), kEchoAttr);
  // Back in the status window, at its top-left corner.
  EXPECT_EQ(screen().cursor_col(), 1);
  EXPECT_EQ(screen().cursor_row(), 1);
  screen().cprintf("S");
  EXPECT_EQ(text_at(screen(), 1, 20, 1), "S");
}

TEST_F(ScreenLayoutTest, EchoRowsCycleEvery256Lines) {
  // Given the 26th to 256th echoes outside the window, they land on row 1
  // from column 1; the 257th starts again on row 1 from column 2.
  std::vector<std::string> row1;
  for (int n = 1; n <= 258; ++n) {
    echo_line(screen(), ("L" + std::to_string(n)).c_str());
    if (n == 25 || n == 26 || n == 256 || n == 257) row1.push_back(text_at(screen(), 1, 1, 5));
  }
  EXPECT_EQ(row1[0], " L1  ");
  EXPECT_EQ(row1[1], "L26  ");  // over the first echo
  EXPECT_EQ(row1[2], "L256 ");
  EXPECT_EQ(row1[3], "LL257");  // from column 2, over "L256"
  EXPECT_EQ(text_at(screen(), 25, 1, 4), " L25");
  EXPECT_EQ(text_at(screen(), 2, 1, 5), " L258");
  EXPECT_EQ(screen().echo_counter(), 258);
}

TEST_F(ScreenLayoutTest, OrderingQuestionStandsAtRowOneAfterEchoes) {
  echo_line(screen(), "first");
  echo_line(screen(), "second");
  screen().cprintf("%s", kRussianTexts.order_question.c_str());
  const std::string question = to_cp866("Оптимизировать файл 'Y' 'N':");
  EXPECT_EQ(text_at(screen(), 1, 20, static_cast<int>(question.size())), question);
  EXPECT_EQ(screen().image().cells[0][19].ch, 0x8E);  // "О" in code page 866
  // The CR LF at its end leaves the cursor at row 2, column 1.
  EXPECT_EQ(screen().cursor_col(), 1);
  EXPECT_EQ(screen().cursor_row(), 2);
}

TEST_F(ScreenLayoutTest, ShrinkingValueLeavesItsTailOnRowThreeButNotOnRowTwo) {
  const auto show = [this](const char* job_line, double offset) {
    screen().gotoxy(2, 2);
    screen().cprintf("%38s", "");
    screen().gotoxy(2, 2);
    screen().cprintf(kRussianTexts.next_position.c_str(), job_line);
    screen().gotoxy(2, 3);
    screen().cprintf(kRussianTexts.offset_x.c_str(), offset);
  };
  show("X+00100Y+00200", 10.0);  // "10.000000": nine characters
  show("X+1Y+2", 1.0);           // "1.000000": eight
  const std::string next = to_cp866("Следующая позиция: X+1Y+2 ");
  const int next_len = static_cast<int>(next.size());
  EXPECT_EQ(text_at(screen(), 2, 21, next_len), next);
  EXPECT_EQ(text_at(screen(), 2, 21 + next_len, 38 - next_len), std::string(38 - next_len, ' '));
  const std::string offset = to_cp866("Смещение по X=1.0000000");
  EXPECT_EQ(text_at(screen(), 3, 21, static_cast<int>(offset.size())), offset);
}

TEST_F(ScreenTest, RightEdgeWrapsAndBottomRowScrollsTheActiveWindowOnly) {
  screen().window(1, 1, 80, 25);
  screen().textbackground(kGreen);
  screen().clrscr();
  screen().cprintf("%s", "outside");
  screen().window(20, 11, 80, 25);
  screen().textbackground(kRed);
  screen().clrscr();
  screen().cprintf("%s", std::string(61, 'a').c_str());
  screen().cprintf("b");
  EXPECT_EQ(text_at(screen(), 12, 20, 1), "b");  // column 1 of the next row
  screen().gotoxy(1, 15);
  screen().cprintf("top?");
  screen().gotoxy(58, 15);
  screen().cprintf("1234last");  // "4" fills the bottom-right cell and scrolls at once
  EXPECT_EQ(text_at(screen(), 11, 20, 1), "b");     // window row 2 moved up to row 1
  EXPECT_EQ(text_at(screen(), 24, 20, 4), "top?");  // row 15 moved up to row 14
  EXPECT_EQ(text_at(screen(), 24, 77, 4), "1234");
  EXPECT_EQ(text_at(screen(), 25, 20, 5), "last ");
  EXPECT_EQ(attr_at(screen(), 25, 80), 0x47);  // the new bottom row in the current colours
  screen().cprintf("\r\nend");  // a line feed on the bottom row scrolls too
  EXPECT_EQ(text_at(screen(), 24, 20, 5), "last ");
  EXPECT_EQ(text_at(screen(), 25, 20, 4), "end ");
  EXPECT_EQ(text_at(screen(), 11, 20, 1), " ");
  EXPECT_EQ(screen().cursor_row(), 15);
  EXPECT_EQ(screen().cursor_col(), 4);
  // The rest of the screen stays where it was.
  EXPECT_EQ(text_at(screen(), 1, 1, 7), "outside");
  EXPECT_EQ(attr_at(screen(), 10, 20), 0x27);
  EXPECT_EQ(attr_at(screen(), 25, 19), 0x27);
}

TEST_F(ScreenTest, GotoxyOutsideTheWindowIsIgnored) {
  screen().window(20, 1, 80, 10);
  screen().gotoxy(5, 4);
  const int outside[][2] = {{0, 1}, {1, 0}, {62, 1}, {1, 11}, {-3, 2}, {61, 10}};
  for (const auto& p : outside) {
    SCOPED_TRACE(testing::Message() << "screen().gotoxy(" << p[0] << ", " << p[1] << ")");
    screen().gotoxy(p[0], p[1]);
    if (p[0] == 61) {  // the bottom-right corner itself is inside
      EXPECT_EQ(screen().cursor_col(), 61);
      screen().gotoxy(5, 4);
      continue;
    }
    EXPECT_EQ(screen().cursor_col(), 5);
    EXPECT_EQ(screen().cursor_row(), 4);
  }
}

TEST_F(ScreenTest, ControlBytesMoveTheCursorAndAreNeverWritten) {
  screen().window(20, 1, 80, 10);
  struct Case {
    const char* text;
    int col, row;            // cursor after, inside the window
    const char* row1;        // the first 6 cells of window row 1
    const char* row2;
  };
  const Case cases[] = {
      {"abc\rX", 2, 1, "Xbc   ", "      "},
      {"abc\nX", 5, 2, "abc   ", "   X  "},
      {"\bX", 2, 1, "X     ", "      "},        // no move left of column 1
      {"abc\b\bX", 3, 1, "aXc   ", "      "},
      {"a\ab", 3, 1, "ab    ", "      "},        // the bell takes no cell
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    screen().clrscr();
    const int written = screen().cprintf("%s", c.text);
    EXPECT_EQ(written, static_cast<int>(std::string(c.text).size()));
    EXPECT_EQ(screen().cursor_col(), c.col);
    EXPECT_EQ(screen().cursor_row(), c.row);
    EXPECT_EQ(text_at(screen(), 1, 20, 6), c.row1);
    EXPECT_EQ(text_at(screen(), 2, 20, 6), c.row2);
  }
  EXPECT_EQ(screen().bells_rung(), 1u);
}

TEST_F(ScreenTest, ClrscrAndOutputUseTheCurrentColours) {
  screen().window(1, 1, 19, 25);
  screen().textcolor(kBrightWhite);
  screen().textbackground(kGreen);
  screen().clrscr();
  EXPECT_EQ(attr_at(screen(), 25, 19), 0x2F);
  EXPECT_EQ(attr_at(screen(), 1, 20), 0x07);  // outside the window: as the program found it
  screen().textcolor(14);
  screen().textbackground(kBlue);
  screen().cprintf("y");
  EXPECT_EQ(attr_at(screen(), 1, 1), 0x1E);
  EXPECT_EQ(attr_at(screen(), 1, 2), 0x2F);
}

TEST_F(ScreenTest, TheTerminalIsToldOnlyWhenTheScreenChanged) {
  screen().present(true);
  EXPECT_EQ(term->draws, 0);  // a fresh screen is as the program found it
  term->keys = {'y', 'n'};
  screen().cprintf("question");
  EXPECT_EQ(term->draws, 1);  // the first change goes out at once
  EXPECT_EQ(screen().getch(), 'y');
  EXPECT_EQ(term->draws, 1);
  screen().cprintf("x");
  EXPECT_EQ(screen().getch(), 'n');  // a wait for a key shows the screen first
  EXPECT_EQ(term->draws, 2);
  screen().present(true);
  screen().kbhit();
  EXPECT_EQ(term->draws, 2);  // nothing changed since
  screen().gotoxy(3, 3);               // a shown cursor is part of the screen
  screen().present(true);
  EXPECT_EQ(term->draws, 3);
  screen()._setcursortype(0);
  screen().present(true);
  EXPECT_EQ(term->draws, 4);
  screen().gotoxy(1, 1);  // a hidden one is not
  screen().present(true);
  EXPECT_EQ(term->draws, 4);
}

// The renderer's output on a pipe, as the terminal would receive it.
class ScreenRenderTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    ASSERT_EQ(pipe(out_), 0);
    ASSERT_EQ(pipe(in_), 0);
    fcntl(out_[0], F_SETFL, O_NONBLOCK);
    auto t = std::make_unique<TtyTerminal>(in_[0], out_[1], true, false);
    tty = t.get();
    fresh_pc(nullptr, std::move(t));
  }
  void TearDown() override {
    PlatformTest::TearDown();  // the terminal's last words go into the pipe
    for (int fd : {out_[0], out_[1], in_[0], in_[1]}) close(fd);
  }
  // What the drawing thread has written by now, once it has written all.
  std::string output() {
    tty->flush();
    std::string s;
    char buf[4096];
    for (ssize_t n; (n = read(out_[0], buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
    return s;
  }

  TtyTerminal* tty = nullptr;  // installed as the platform's terminal
  int out_[2] = {-1, -1}, in_[2] = {-1, -1};
};

// Every ESC in the output must open one of the renderer's own sequences:
// cursor position, colours, cursor shown or hidden.
void expect_only_own_sequences(const std::string& out) {
  for (size_t i = out.find('\x1b'); i != std::string::npos; i = out.find('\x1b', i + 1)) {
    ASSERT_LT(i + 1, out.size());
    ASSERT_EQ(out[i + 1], '[') << "at byte " << i;
    size_t j = i + 2;
    while (j < out.size() && (isdigit(static_cast<unsigned char>(out[j])) || out[j] == ';')) ++j;
    const std::string params = out.substr(i + 2, j - i - 2);
    if (j < out.size() && out[j] == '?') {
      EXPECT_TRUE(out.substr(j, 4) == "?25l" || out.substr(j, 4) == "?25h") << "at byte " << i;
      continue;
    }
    ASSERT_LT(j, out.size());
    EXPECT_TRUE(out[j] == 'H' || (out[j] == 'm' && params.rfind("0;", 0) == 0))
        << "sequence ESC [" << params << out[j] << " at byte " << i;
  }
  EXPECT_EQ(out.find('\a'), std::string::npos);
}

TEST_F(ScreenRenderTest, EscapeSequencesInTextAreDrawnAsGlyphs) {
  screen_setup(screen());
  echo_line(screen(), "\x1b[2J\x1b]0;owned\x9b" "1m");
  screen().cprintf("%s", "\x1b[31m");  // an ESC the console writes as a cell
  screen().present(true);
  const std::string out = output();
  expect_only_own_sequences(out);
  EXPECT_NE(out.find("←[2J←]0;owned"), std::string::npos);
  EXPECT_NE(out.find("←[31m"), std::string::npos);
}

TEST_F(ScreenRenderTest, ColoursFollowThePcPalette) {
  struct Case {
    int pc, fg, bg;
  };
  // PC: 0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta, 6 brown, 7 grey.
  const Case cases[] = {{0, 30, 40},  {1, 34, 44},  {2, 32, 42},  {3, 36, 46},
                        {4, 31, 41},  {5, 35, 45},  {6, 33, 43},  {7, 37, 47},
                        {8, 90, 100}, {9, 94, 104}, {12, 91, 101}, {14, 93, 103},
                        {15, 97, 107}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pc);
    EXPECT_EQ(sgr_colour(c.pc, false), c.fg);
    EXPECT_EQ(sgr_colour(c.pc, true), c.bg);
  }
  screen_setup(screen());
  screen().present(true);
  const std::string out = output();
  EXPECT_NE(out.find("\x1b[0;97;44m"), std::string::npos);  // status: white on blue
  EXPECT_NE(out.find("\x1b[0;97;41m"), std::string::npos);  // prompt: white on red
  EXPECT_NE(out.find("\x1b[0;97;42m"), std::string::npos);  // echo: white on green
  EXPECT_NE(out.find("\x1b[?25l"), std::string::npos);
  EXPECT_EQ(out.find("\x1b[?25h"), std::string::npos);
}

TEST_F(ScreenRenderTest, OnlyChangedCellsAreSentAgain) {
  screen_setup(screen());
  screen().present(true);
  const size_t full = output().size();
  EXPECT_GT(full, 2000u);
  screen().present(true);
  EXPECT_EQ(output(), "");  // nothing changed: not a byte
  screen().gotoxy(53, 1);
  screen().cprintf("%s\xff", to_cp866("З").c_str());  // З and the blank of 0xFF
  screen().present(true);
  EXPECT_EQ(output(), "\x1b[1;72H\x1b[0;97;44mЗ ");
  screen().gotoxy(1, 1);
  screen().cprintf("ab");
  screen().present(true);
  EXPECT_EQ(output(), "\x1b[1;20Hab");  // colours still current
}

TEST_F(ScreenRenderTest, ShownCursorStandsAtTheConsoleCursor) {
  screen().window(20, 11, 80, 25);
  screen().gotoxy(3, 2);
  screen().present(true);
  const std::string out = output();
  const std::string tail = "\x1b[12;22H\x1b[?25h";
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  screen().cprintf("\a");
  screen().present(true);
  EXPECT_EQ(output(), "\a");  // the bell alone; the cursor stays
}

TEST_F(ScreenRenderTest, RestoreDrawsTheLastScreenAndPutsTheTerminalBack) {
  screen_setup(screen());
  screen().present(true);
  output();
  screen().cprintf("late");  // changed after the last draw
  tty->restore();
  const std::string out = output();
  EXPECT_NE(out.find("late"), std::string::npos);
  const std::string tail = "\x1b[0m\x1b[?25h\x1b[25;1H\r\n";
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  tty->restore();
  EXPECT_EQ(output(), "");  // a second call changes nothing
}

TEST_F(ScreenRenderTest, RestoreBeforeAnyScreenLeavesTheTerminalAlone) {
  // A run that ends before the start-up (no vexul.cfg) must not touch the
  // screen; one that ends after "Wait..." puts the prompt below it.
  tty->restore();
  EXPECT_EQ(output(), "");
  auto cleared = std::make_unique<TtyTerminal>(in_[0], out_[1], true, false);
  cleared->clear_terminal();
  EXPECT_EQ(output(), "\x1b[0m\x1b[2J\x1b[H");
  cleared.reset();
  EXPECT_EQ(output(), "\x1b[0m\x1b[?25h\r\n");
}

TEST_F(ScreenRenderTest, NothingIsDrawnWhenOutputIsNoTerminal) {
  auto quiet = std::make_unique<TtyTerminal>(in_[0], out_[1], false, false);
  screen_setup(screen());
  output();  // what the installed terminal drew
  quiet->clear_terminal();
  quiet->draw(screen().image());
  quiet->restore();
  EXPECT_EQ(output(), "");
}

}  // namespace
}  // namespace vexul::test
