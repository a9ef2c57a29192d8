// Keys from byte streams: UTF-8 letters, ESC, the sequences of function and
// arrow keys, the end of input, signals, and the tty's raw mode.
#include <fcntl.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fakes.h"
#include "platform/report.h"
#include "platform/report.h"
#include "platform/tty_terminal.h"

namespace vexul::test {
namespace {

class KeysTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    ASSERT_EQ(pipe(fds_), 0);
  }
  void TearDown() override {
    close_writer();
    close(fds_[0]);
    PlatformTest::TearDown();
  }
  void send(const std::string& bytes) {
    ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void close_writer() {
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
  }
  // Every key until the input ends.
  static std::vector<int> all_keys(KeyReader& keys) {
    std::vector<int> out;
    try {
      for (;;) out.push_back(keys.getch());
    } catch (const InputEnded&) {
    }
    return out;
  }

  int fds_[2] = {-1, -1};
};

TEST_F(KeysTest, BytesDecodeToKeys) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<int> keys;
  };
  const std::vector<Case> cases = {
      {"plain letters", "yNp\r", {'y', 'N', 'p', '\r'}},
      {"pause letters З з", "З з", {0x87, ' ', 0xA7}},
      {"Ё ё and Я", "ЁёЯ", {0xF0, 0xF1, 0x9F}},
      {"ESC at the end of input", "\x1b", {27}},
      {"ESC then a letter", "\x1bx", {27, 'x'}},
      {"arrow", "\x1b[Ap", {'p'}},
      {"F1 as SS3", "\x1bOPn", {'n'}},
      {"F5 with parameter", "\x1b[15~N", {'N'}},
      {"Ctrl-right", "\x1b[1;5Cy", {'y'}},
      {"Linux console F1", "\x1b[[Ay", {'y'}},
      {"ESC before an arrow", "\x1b\x1b[B", {27}},
      {"sequence cut by the end", "\x1b[1;", {}},
      {"ESC inside a sequence starts a key", "\x1b[1\x1b", {27}},
      {"no code page 866 glyph", "\xf0\x9f\x98\x80y", {'y'}},
      {"stray continuation byte", "\x87y", {'y'}},
      {"letter cut short", "\xd0y", {'y'}},
      {"overlong ESC is no ESC", "\xc0\x9by", {'y'}},
      {"overlong З in three bytes", "\xe0\x90\x97n", {'n'}},
      {"overlong NUL in four bytes", "\xf0\x80\x80\x80N", {'N'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    close(p[1]);
    KeyReader keys(p[0], 50);
    EXPECT_EQ(all_keys(keys), c.keys);
    close(p[0]);
  }
}

// Given a reader asked for the cursor keys, the arrows (in either cursor
// mode of the terminal) and Page Up/Down should come as their keys, and every
// other sequence be dropped as before: a key with a modifier is not the key.
TEST_F(KeysTest, CursorKeysComeAsKeysWhenAskedFor) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<int> keys;
  };
  const std::vector<Case> cases = {
      {"arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {kKeyUp, kKeyDown, kKeyRight, kKeyLeft}},
      {"arrows in application mode", "\x1bOA\x1bOD", {kKeyUp, kKeyLeft}},
      {"Page Up and Down", "\x1b[5~\x1b[6~", {kKeyPageUp, kKeyPageDown}},
      {"Ctrl-right is no key", "\x1b[1;5Cy", {'y'}},
      {"F5 is no key", "\x1b[15~q", {'q'}},
      // 4294967301 is 5 past 2^32: a number that wrapped would be Page Up.
      {"a number past 32 bits is no key", "\x1b[4294967301~q\x1b[123456789012~r", {'q', 'r'}},
      {"Insert is no key", "\x1b[2~q", {'q'}},
      {"F1 is no key", "\x1bOPq", {'q'}},
      {"ESC and letters stay", "\x1bxq\x1b", {27, 'x', 'q', 27}},
  };
  for (KeySet set : {KeySet::letters, KeySet::with_cursor_keys}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (set == KeySet::letters ? ", letters" : ", cursor keys"));
      int p[2];
      ASSERT_EQ(pipe(p), 0);
      ASSERT_EQ(write(p[1], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
      close(p[1]);
      KeyReader keys(p[0], 50, set);
      std::vector<int> want;
      for (int k : c.keys)
        if (set == KeySet::with_cursor_keys || k < 0x100) want.push_back(k);
      EXPECT_EQ(all_keys(keys), want);
      close(p[0]);
    }
  }
}

// Given no key, the wait should last its time and say so; a key or the end
// of input should end it at once.
TEST_F(KeysTest, WaitForAKeyEndsWithTheKeyOrTheTime) {
  KeyReader keys(fds_[0], 50, KeySet::with_cursor_keys);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(keys.wait_key(30));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(30));
  send("\x1b[C");
  EXPECT_TRUE(keys.wait_key(1000));
  EXPECT_EQ(keys.getch(), kKeyRight);
  send("\x1b[2~");  // a key this reader does not know: still no key
  EXPECT_FALSE(keys.wait_key(20));
  close_writer();
  EXPECT_TRUE(keys.wait_key(1000)) << "at the end of input getch answers at once";
  EXPECT_THROW(keys.getch(), InputEnded);
}

TEST_F(KeysTest, KbhitSeesWholeKeysOnly) {
  KeyReader keys(fds_[0], 50);
  EXPECT_FALSE(keys.kbhit());
  send("\x1b[A");
  EXPECT_FALSE(keys.kbhit());  // an arrow is no key: the job must not stop for it
  send("P");
  EXPECT_TRUE(keys.kbhit());
  EXPECT_TRUE(keys.kbhit());
  EXPECT_EQ(keys.getch(), 'P');
  EXPECT_FALSE(keys.kbhit());
  send("\xd0\xb7");
  EXPECT_TRUE(keys.kbhit());
  EXPECT_EQ(keys.getch(), 0xA7);
  close_writer();
  EXPECT_FALSE(keys.kbhit());  // at the end of input
  EXPECT_THROW(keys.getch(), InputEnded);
}

TEST_F(KeysTest, LoneEscOnAnOpenStreamIsEscOnceTheWaitIsOver) {
  KeyReader keys(fds_[0], 0);
  send("\x1b");
  EXPECT_EQ(keys.getch(), 27);  // returns although more could follow
  send("\x1b" "y");
  EXPECT_TRUE(keys.kbhit());
  EXPECT_EQ(keys.getch(), 27);
  EXPECT_EQ(keys.getch(), 'y');
}

// The end carries its line; where it is caught, the line goes to the
// reports, and from them to standard error.
TEST_F(KeysTest, EndOfInputIsReportedOnStandardError) {
  close_writer();
  KeyReader keys(fds_[0], 50);
  Reports reports;
  try {
    keys.getch();
    ADD_FAILURE() << "a key after the end of input";
  } catch (const InputEnded& ended) {
    reports.add(ended.report);
  }
  testing::internal::CaptureStderr();
  reports.flush();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "vexul: input ended while waiting for a key\n");
}

TEST_F(KeysTest, StopRequestEndsTheWaitForAKey) {
  KeyReader keys(fds_[0], 50);
  request_stop(SIGINT);  // Ctrl-C before the wait
  EXPECT_THROW(keys.getch(), Stop);
  request_stop(0);

  // Ctrl-C during the wait: the handler only sets the flag; the interrupted
  // read must look at it.
  struct sigaction sa {}, old {};
  sa.sa_handler = [](int signo) { request_stop(signo); };
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  const pthread_t waiter = pthread_self();
  std::atomic<bool> done{false};
  std::thread kicker([&] {
    for (int i = 0; i < 2000 && !done; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      pthread_kill(waiter, SIGUSR1);
    }
    if (!done) send("k");  // a waiter that missed the signals gets a key
  });
  int stopped_by = 0;
  try {
    keys.getch();
  } catch (const Stop& s) {
    stopped_by = s.signo;
  }
  done = true;
  kicker.join();
  sigaction(SIGUSR1, &old, nullptr);
  request_stop(0);
  EXPECT_EQ(stopped_by, SIGUSR1);
}

TEST_F(KeysTest, RawModeOnATtyKeepsSignalsAndRestoreUndoesIt) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  struct termios before {};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  {
    TtyTerminal tty(slave, slave, false, true);
    struct termios raw {};
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_NE(raw.c_lflag & ISIG, 0u);  // Ctrl-C still raises SIGINT
    ASSERT_EQ(write(master, "З\x1b[D", 5), 5);  // no line end: raw mode hands it over
    EXPECT_EQ(tty.getch(), 0x87);
    EXPECT_FALSE(tty.kbhit());
    tty.restore();
    struct termios after {};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
  }  // the destructor's second restore changes nothing
  struct termios end {};
  ASSERT_EQ(tcgetattr(slave, &end), 0);
  EXPECT_EQ(end.c_lflag, before.c_lflag);
  close(slave);
  close(master);
}

}  // namespace
}  // namespace vexul::test
