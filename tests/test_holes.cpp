// Tests of the hole file reader and convert: the hole table, the echo rows
// and the refusal of files beyond the limits of the table.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console/layout.h"
#include "fakes.h"
#include "run_support.h"
#include "job/holes.h"

namespace vexul {
// Found by argument lookup from the comparisons of std::vector.
static bool operator==(const Hole& a, const Hole& b) { return a.x == b.x && a.y == b.y; }
static void PrintTo(const Hole& h, std::ostream* os) { *os << "(" << h.x << ", " << h.y << ")"; }
}  // namespace vexul

namespace vexul::test {
namespace {

std::string lf_to_crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

class HolesTest : public PlatformTest {
 protected:
  enum class Read { read, open_failed, refused };

  void SetUp() override {
    PlatformTest::SetUp();
    dir = scratch.path();
    path = dir + "/board.drl";
    fresh();
  }
  // The screen of a new run, for each case of a table.
  void fresh() { screen().reset(); }
  Read read(const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
    count = 0xFFFF;
    return take(read_file(path.c_str()));
  }
  // The reader, then the echo of its text lines as the run's phase makes it;
  // the reader itself draws nothing.
  Outcome read_file(const char* name) {
    echo = {"left from before"};
    const int draws = term->draws;
    const Outcome o = read_hole_file(pc().disk(), name, koord.data(), count, echo);
    EXPECT_EQ(term->draws, draws) << "the reader drew on the screen";
    for (const std::string& line : echo) echo_line(screen(), line.c_str());
    return o;
  }
  // What the reader's outcome says, with its report in message and the
  // system's reason in err.
  Read take(const Outcome& o) {
    message = o.report();
    err = o.errnum();
    if (o.ok()) return Read::read;
    return err != 0 ? Read::open_failed : Read::refused;
  }
  std::vector<Hole> holes() const { return {koord.begin(), koord.begin() + count}; }

  // Echo row `row` from column 2: the 18 cells an echoed line can fill.
  std::string echo_row(int row) {
    std::string text;
    for (int col = 2; col <= 19; ++col) text += static_cast<char>(screen().image().cells[row - 1][col - 1].ch);
    return text;
  }
  static std::string padded(const std::string& text) { return text + std::string(18 - text.size(), ' '); }

  ScratchDir scratch;
  std::string dir, path, message;
  int err = 0;
  std::vector<Hole> koord = std::vector<Hole>(kMaxHoles);
  uint16_t count = 0;
  std::vector<std::string> echo;  // the text lines the reader handed back
};

struct ReadCase {
  const char* what;
  std::string content;            // with LF line ends; also read with CR LF
  std::vector<Hole> holes;
  std::vector<std::string> echoes;  // rows 1, 2, ... of the echo window
};

const std::string kEofRow = "\xFF";  // the pass after a final line end

TEST_F(HolesTest, ReadsTheTableAndEchoesTextLines) {
  const std::vector<ReadCase> cases = {
      {"both coordinates", "X+00120Y+00340\n", {{120, 340}}, {kEofRow}},
      {"the sign never counts", "X-00150Y-00020\nY+00300\n", {{150, 20}, {150, 300}}, {kEofRow}},
      {"the character after each letter is passed over: a zero or a blank there",
       "X01234Y 5678\n", {{1234, 5678}}, {kEofRow}},
      {"coordinates are modal", "X+00100\nY+00200\n", {{100, 0}, {100, 200}}, {kEofRow}},
      {"a blank before the Y part", "Y+5\nX+00010 Y+00020\n", {{0, 5}, {10, 5}}, {kEofRow}},
      {"X+ alone gives 0", "X+00500Y+00600\nX+\n", {{500, 600}, {0, 600}}, {kEofRow}},
      {"a second Y on a Y line is the one that stays", "Y+00300Y+00400\n", {{0, 400}}, {kEofRow}},
      {"text lines add no hole", "x+00100\n%\nM30\nX+00001\n", {{1, 0}}, {"x+00100", "%", "M30", kEofRow}},
      {"a last line without line end", "X+00001\nX+00002", {{1, 0}, {2, 0}}, {}},
      {"a line of 17 characters is read whole", "X+0001Y+000000002\n", {{1, 2}}, {kEofRow}},
      {"Ctrl-Z ends the data", "X+00001\n\x1aX+00002\n", {{1, 0}}, {kEofRow}},
      {"Ctrl-Z inside a line", "X+00003\x1a\nX+00002\n", {{3, 0}}, {}},
      {"an empty file", "", {}, {kEofRow}},
      {"an empty line is an empty text line", "X+00001\n\nX+00002\n", {{1, 0}, {2, 0}}, {"", kEofRow}},
      {"a first text line of 17 characters, a drill and its count, is shown whole",
       "T123456 no size 2\nX+00001\n", {{1, 0}}, {"T123456 no size 2", kEofRow}},
      {"a long text line shows its first 17 characters",
       "; drilled with a 0.8 mm bit\nX+00001\n", {{1, 0}}, {"; drilled with a ", kEofRow}},
      // Given runs that would start behind the terminator, nothing left there
      // by the longer line before is read.
      {"a letter alone after a longer line", "X+12345Y+00777\nX\n", {{12345, 777}, {0, 777}}, {kEofRow}},
      {"a line that ends with its Y", "X+12345Y+00777\nX+00005Y\n", {{12345, 777}, {5, 0}}, {kEofRow}},
      {"a text line with Y at position 3 leaves Y alone", "Y+00005\nabY+00099\nX+00001\n",
       {{0, 5}, {1, 5}}, {"abY+00099", kEofRow}},
      {"the largest values", "X+32767Y+032767\n", {{32767, 32767}}, {kEofRow}},
      // Only a CR before an LF is dropped: a lone one is a character of the
      // line, and it ends a digit run as any other character does.
      {"a CR alone stays in the line", "X+001\r00Y+00200\n", {{1, 0}}, {kEofRow}},
      {"CR-only line ends make one line", "X+1\rX+2\rX+3\n", {{1, 0}}, {kEofRow}},
      {"CR CR LF keeps one CR", "Y+00200\r\r\nX+00100Y+00300\n", {{0, 200}, {100, 300}}, {kEofRow}},
  };
  for (const ReadCase& c : cases) {
    for (bool crlf : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (crlf ? ", CR LF" : ", LF"));
      fresh();
      ASSERT_EQ(read(crlf ? lf_to_crlf(c.content) : c.content), Read::read) << message;
      EXPECT_EQ(holes(), c.holes);
      EXPECT_EQ(screen().echo_counter(), c.echoes.size());
      for (size_t i = 0; i < c.echoes.size(); ++i)
        EXPECT_EQ(echo_row(static_cast<int>(i) + 1), padded(c.echoes[i])) << "echo row " << i + 1;
      EXPECT_EQ(echo_row(static_cast<int>(c.echoes.size()) + 1), padded("")) << "no further row";
    }
  }
}

TEST_F(HolesTest, TheEndOfFilePassLeavesTheValue255OnTheScreen) {
  ASSERT_EQ(read("%\nX+00001Y+00002\n"), Read::read);
  EXPECT_EQ(screen().image().cells[1][1].ch, 0xFF);
  EXPECT_EQ(echo_row(2), padded("\xFF")) << "the line echoed is the end-of-file value alone";
}

TEST_F(HolesTest, ExactlyTenThousandHolesAreRead) {
  std::string content = "; board\n";
  for (int i = 0; i < kMaxHoles; ++i) content += "X+" + std::to_string(i % 32768) + "Y+00001\n";
  ASSERT_EQ(read(content), Read::read) << message;
  EXPECT_EQ(count, kMaxHoles);
  EXPECT_EQ(koord[kMaxHoles - 1], (Hole{kMaxHoles - 1, 1}));
}

struct RefusedCase {
  const char* what;
  std::string content;
  std::string message;  // behind the file name and ": "
};

const std::string kDrillHint = "This is no hole file of the machine's; a CAD drill file goes through vexul-plan first";

TEST_F(HolesTest, RefusesFilesBeyondTheLimitsNamingTheLine) {
  std::string too_many = "; board\n";
  for (int i = 0; i <= kMaxHoles; ++i) too_many += "X+00001\n";
  const std::vector<RefusedCase> cases = {
      {"X above 32767", "X+40000\n", "line 1: X value 40000 is above 32767"},
      {"Y above 32767 behind X", "%\nX+00001Y+32768\n", "line 2: Y value 32768 is above 32767"},
      {"the first number of a Y line", "Y+99999\n", "line 1: Y value 99999 is above 32767"},
      {"more than 9 digits", "X+1\nY+0000000001\n", "line 2: Y value has 10 digits, more than 9"},
      {"a coordinate line of 18 characters", "X+00001Y+000000002\n",
       "line 1: coordinate line longer than 17 characters"},
      {"a coordinate line with a comment", "\nX+00001Y+00002 ; A1\n",
       "line 2: coordinate line longer than 17 characters"},
      {"more than 10000 coordinate lines", too_many, "line 10002: more than 10000 coordinate lines"},
      {"a value above the limit in the last line", "X+1\nX+2\nY+32768", "line 3: Y value 32768 is above 32767"},
      // Given a line the reader would take wrongly (it once read X1234Y5678
      // as (234, 678), X+12.5Y+3 as X 12 and Y as before), the file is
      // refused at that line, with the way a drill file is meant to go.
      {"a digit where the sign goes", "X+00001\nX1234Y5678\n",
       "line 2: \"X1234Y5678\": the 1 after X stands where the sign goes and would be passed over. " + kDrillHint},
      {"a digit where the second sign goes", "X+1234Y5678\n",
       "line 1: \"X+1234Y5678\": the 5 after Y stands where the sign goes and would be passed over. " + kDrillHint},
      {"a decimal point in the first number", "Y+00007\nX+12.5Y+3\n",
       "line 2: \"X+12.5Y+3\": a decimal point would end the number. " + kDrillHint},
      {"a decimal point in the second number", "X-1Y-2.54\n",
       "line 1: \"X-1Y-2.54\": a decimal point would end the number. " + kDrillHint},
      {"a KiCad line", "M48\nX120.65Y-80.01\n",
       "line 2: \"X120.65Y-80.01\": the 1 after X stands where the sign goes and would be passed over. " +
           kDrillHint},
  };
  for (const RefusedCase& c : cases) {
    for (bool crlf : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (crlf ? ", CR LF" : ", LF"));
      fresh();
      ASSERT_EQ(read(crlf ? lf_to_crlf(c.content) : c.content), Read::refused);
      EXPECT_EQ(message, path + ": " + c.message);
      EXPECT_EQ(count, 0);
      EXPECT_EQ(screen().echo_counter(), 0) << "nothing is echoed from a refused file";
    }
  }
}

TEST_F(HolesTest, OpenFailuresCarryTheSystemsReason) {
  const std::string missing = dir + "/missing.drl";
  EXPECT_EQ(take(read_file(missing.c_str())), Read::open_failed);
  EXPECT_EQ(err, ENOENT);
  EXPECT_EQ(message, "File:: No such file or directory");
  EXPECT_EQ(screen().echo_counter(), 0);
}

// Given anything but a regular file or an unnamed pipe, nothing is read and
// nothing blocks: a FIFO with no writer would wait for ever, /dev/zero would
// never end.
TEST_F(HolesTest, WhatIsNotARegularFileIsRefusedWithItsKind) {
  const std::string fifo = dir + "/fifo.drl";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const struct {
    std::string name, kind;
  } cases[] = {{dir, "a directory"}, {fifo, "a FIFO"}, {"/dev/zero", "a character device"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(take(read_file(c.name.c_str())), Read::refused);
    EXPECT_EQ(message, c.name + ": is " + c.kind + ", not a regular file");
    EXPECT_EQ(count, 0);
    EXPECT_EQ(screen().echo_counter(), 0);
  }
}

// A process substitution (an unnamed pipe) is read once, to its end.
TEST_F(HolesTest, APipeIsReadOnce) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const char text[] = "%\nX+00100Y+00200\nX+00300\n";
  ASSERT_EQ(write(fds[1], text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
  close(fds[1]);
  const std::string pipe_name = "/dev/fd/" + std::to_string(fds[0]);
  EXPECT_EQ(take(read_file(pipe_name.c_str())), Read::read) << message;
  EXPECT_EQ(holes(), (std::vector<Hole>{{100, 200}, {300, 200}}));
  EXPECT_EQ(screen().echo_counter(), 2);
  close(fds[0]);
}

TEST_F(HolesTest, AFileLargerThan16MBIsRefusedWithItsSize) {
  for (size_t size : {kMaxHoleFileBytes, kMaxHoleFileBytes + 1}) {
    SCOPED_TRACE(size);
    fresh();
    std::filesystem::remove(path);
    std::ofstream(path, std::ios::binary) << "X+00001Y+00002\n";
    std::filesystem::resize_file(path, size);  // the rest reads as NUL bytes
    count = 0xFFFF;
    const Read r = take(read_file(path.c_str()));
    if (size == kMaxHoleFileBytes) {
      EXPECT_EQ(r, Read::read) << message;
      EXPECT_EQ(holes(), (std::vector<Hole>{{1, 2}}));
    } else {
      EXPECT_EQ(r, Read::refused);
      EXPECT_EQ(message, path + ": more than 16777216 bytes (16 MB), larger than any hole file can be");
      EXPECT_EQ(count, 0);
    }
  }
}

// A disk on which the hole file grows by three holes each time its reader
// reaches the end: after the bytes were read and before they are checked and
// stored. A reader that read the file again, to check it or to store it,
// would see the new lines.
class GrowingDisk : public Disk {
 public:
  explicit GrowingDisk(std::string path) : path_(std::move(path)) {}
  ssize_t read(int fd, void* data, size_t length) override {
    const ssize_t n = Disk::read(fd, data, length);
    if (n == 0) {
      std::ofstream(path_, std::ios::binary | std::ios::app) << "X+00001\nX+00002\nX+00003\n";
      ++ends;
    }
    return n;
  }
  int ends = 0;  // the times a reader reached the end

 private:
  std::string path_;
};

TEST_F(HolesTest, AFileThatGrowsWhileItIsReadGivesTheHolesThatWereChecked) {
  std::string content = "%\n";
  for (int i = 0; i < kMaxHoles; ++i) content += "X+00100Y+00200\n";
  std::ofstream(path, std::ios::binary) << content;
  GrowingDisk growing(path);
  koord.resize(kMaxHoles + 8, Hole{-1, -1});
  ASSERT_EQ(take(read_hole_file(growing, path.c_str(), koord.data(), count, echo)), Read::read) << message;
  EXPECT_EQ(growing.ends, 1) << "the file is read once";
  EXPECT_EQ(count, kMaxHoles);
  EXPECT_EQ(koord[kMaxHoles - 1], (Hole{100, 200}));
  EXPECT_EQ(koord[kMaxHoles], (Hole{-1, -1})) << "nothing stored past the table";
  EXPECT_EQ(echo, (std::vector<std::string>{"%", kEofRow}));
  EXPECT_GT(std::filesystem::file_size(path), content.size()) << "the file did grow";
}

// A pipe that keeps sending: the stop signal arrives during the read, which
// ends at once with Stop. Were the signal not seen, the writer's close two
// seconds later would end the read without it.
TEST_F(HolesTest, AStopDuringALongReadEndsIt) {
  for (bool silent : {false, true}) {  // the pipe keeps sending, or falls silent
    SCOPED_TRACE(silent ? "silent pipe" : "busy pipe");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::atomic<bool> done{false};
    std::thread writer([&] {
      const std::string lines(4096, '%');
      for (int i = 0; i < 64; ++i)
        if (write(fds[1], lines.data(), lines.size()) < 0) break;
      // From here on the reader may be gone: a full pipe must not block.
      fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
      request_stop(SIGTERM);
      for (int i = 0; i < 2000 && !done; ++i) {
        if (!silent && write(fds[1], lines.data(), lines.size()) < 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      close(fds[1]);
    });
    const std::string pipe_name = "/dev/fd/" + std::to_string(fds[0]);
    int signo = 0;
    try {
      take(read_file(pipe_name.c_str()));
    } catch (const Stop& s) {
      signo = s.signo;
    }
    done = true;
    writer.join();
    close(fds[0]);
    request_stop(0);
    EXPECT_EQ(signo, SIGTERM);
    EXPECT_EQ(screen().echo_counter(), 0) << "nothing of the file is used";
  }
}

// The execution loop's lines: blanks already zeros, read into line by it.
TEST_F(HolesTest, TheParserReadsJobFileLines) {
  struct Case {
    const char* text;
    double x, y;
    int32_t kol;
  };
  const std::vector<Case> cases = {
      {"X+00120Y+00340", 120, 340, 120},
      {"X+00000Y+00000", 0, 0, 0},
      {"X+32767Y+00005", 32767, 5, 32767},
      {"X+0-123Y+00005", 0, 5, 0},  // a negative X: its sign ends the digits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    double x = 5, y = 5;
    EXPECT_EQ(parse_hole_line(c.text, x, y), c.kol);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
  }
  EXPECT_EQ(screen().echo_counter(), 0);
}

// A text line is the caller's to echo: the parser leaves the coordinates and
// the screen alone.
TEST_F(HolesTest, TheParserLeavesTheCoordinatesOfATextLine) {
  double x = 7, y = 8;
  EXPECT_EQ(parse_hole_line("M30", x, y), 0);
  EXPECT_EQ(x, 7);
  EXPECT_EQ(y, 8);
  EXPECT_EQ(screen().echo_counter(), 0);
}

}  // namespace
}  // namespace vexul::test
