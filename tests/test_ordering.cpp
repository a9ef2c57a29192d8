// Tests of the ordering question and the job file: its lines byte for byte,
// the row-by-row order, ESC during the ordering and failed writes.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "console/layout.h"
#include "fakes.h"
#include "run_support.h"
#include "job/ordering.h"
#include "job/texts.h"

namespace vexul::test {
namespace {

constexpr int kEsc = 27;

// The exchange ordering as the operator's manual gives it: each pass
// settles entry i by Y, then X, with signed 16-bit comparisons.
std::vector<Hole> exchange_ordering(std::vector<Hole> t) {
  for (size_t i = 0; i < t.size(); ++i)
    for (size_t j = i + 1; j < t.size(); ++j)
      if (t[i].y > t[j].y || (t[i].y == t[j].y && t[i].x > t[j].x)) std::swap(t[i], t[j]);
  return t;
}

std::string job_lines(const std::vector<Hole>& holes) {
  std::string out;
  char buf[32];
  for (const Hole& h : holes) {
    std::snprintf(buf, sizeof buf, "X+%5dY+%5d\n", h.x, h.y);
    out += buf;
  }
  return out;
}

class OrderingTest : public PlatformTest {
 protected:
  // How the phase ended, told from its outcome and from what stands at the
  // name afterwards: a failure that left a regular file there failed in a
  // write or the close, any other never made the file.
  enum class Wrote { written, not_created, write_failed };
  Wrote take(const Outcome& o, const std::string& file) {
    err = o.errnum();
    if (o.ok()) return Wrote::written;
    return std::filesystem::is_regular_file(file) ? Wrote::write_failed : Wrote::not_created;
  }

  void SetUp() override {
    PlatformTest::SetUp();
    dir = scratch.path();
    path = dir + "/vexul.tmp";
    status_window(screen());  // as the hole file reader leaves the screen
  }
  // Runs the phase on holes with the keys given; ch is left in `ch`.
  Wrote run(std::vector<Hole> holes, std::vector<int> keys, const std::string& name = "") {
    table = std::move(holes);
    term->keys.assign(keys.begin(), keys.end());
    ch = 99;
    const std::string file = name.empty() ? path : name;
    return take(write_job_file(pc(), file.c_str(), table.data(), static_cast<uint16_t>(table.size()), ch), file);
  }
  std::string job_file() const {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Screen text of the status window, row `row`, from column `col`.
  std::string status_text(int row, int col, size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i)
      text += static_cast<char>(screen().image().cells[row - 1][19 + col - 1 + i].ch);
    return text;
  }
  static std::string formatted(const std::string& format, int value) {
    char buf[128];
    std::snprintf(buf, sizeof buf, format.c_str(), value);
    return buf;
  }

  ScratchDir scratch;
  std::string dir, path;
  int err = 0;
  std::vector<Hole> table;
  unsigned char ch = 0;
};

TEST_F(OrderingTest, WritesEachHoleAsOneLineOfFourteenCharacters) {
  struct Case {
    Hole hole;
    const char* line;
  };
  const std::vector<Case> cases = {
      {{120, 340}, "X+  120Y+  340\n"},
      {{0, 0}, "X+    0Y+    0\n"},
      {{32767, 5}, "X+32767Y+    5\n"},
      {{-123, 5}, "X+ -123Y+    5\n"},
      {{-10000, 5}, "X+-10000Y+    5\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_EQ(run({c.hole}, {'n'}), Wrote::written);
    EXPECT_EQ(job_file(), c.line);
  }
}

TEST_F(OrderingTest, OrdersRowByRowAsTheExchangeOrderingWould) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> small(-3, 3), any(-32768, 32767);
  std::vector<Hole> crowded, spread;
  for (int i = 0; i < 300; ++i) crowded.push_back({static_cast<int16_t>(small(random)), static_cast<int16_t>(small(random))});
  for (int i = 0; i < 300; ++i) spread.push_back({static_cast<int16_t>(any(random)), static_cast<int16_t>(any(random))});
  struct Case {
    const char* what;
    std::vector<Hole> holes;
    int answer;
  };
  const std::vector<Case> cases = {
      {"the manual's example", {{50, 20}, {10, 20}, {30, 10}}, 'Y'},
      {"lower-case answer", {{50, 20}, {10, 20}, {30, 10}}, 'y'},
      {"identical holes are both written", {{5, 5}, {1, 9}, {5, 5}}, 'Y'},
      {"a single hole", {{7, 3}}, 'Y'},
      {"signed comparisons", {{3, 0}, {-5, 0}, {0, -1}}, 'Y'},
      {"many equal coordinates", crowded, 'Y'},
      {"the whole range", spread, 'Y'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(run(c.holes, {c.answer}), Wrote::written);
    EXPECT_EQ(job_file(), job_lines(exchange_ordering(c.holes)));
    EXPECT_EQ(ch, 0);
  }
  ASSERT_EQ(run({{50, 20}, {10, 20}, {30, 10}}, {'y'}), Wrote::written);
  EXPECT_EQ(job_file(), "X+   30Y+   10\nX+   10Y+   20\nX+   50Y+   20\n");
}

TEST_F(OrderingTest, AnswerNWritesTheFileOrderAndReadsNoKey) {
  const std::vector<Hole> holes = {{50, 20}, {10, 20}, {30, 10}};
  for (int answer : {'N', 'n'}) {
    SCOPED_TRACE(static_cast<char>(answer));
    ASSERT_EQ(run(holes, {answer, kEsc, 'x'}), Wrote::written);
    EXPECT_EQ(job_file(), job_lines(holes));
    EXPECT_EQ(term->keys.size(), 2u) << "no key test while the file is written";
    EXPECT_EQ(ch, 0);
  }
}

TEST_F(OrderingTest, OtherKeysAtTheQuestionAreIgnored) {
  const std::vector<Hole> holes = {{50, 20}, {30, 10}};
  ASSERT_EQ(run(holes, {'a', '\r', kEsc, 'Z', 'y'}), Wrote::written);
  EXPECT_EQ(job_file(), job_lines(exchange_ordering(holes)));
}

TEST_F(OrderingTest, TheQuestionStandsAtTheTopLeftOfTheStatusWindow) {
  EXPECT_THROW(run({{1, 1}}, {}), InputEnded);
  const std::string question = kRussianTexts.order_question.substr(0, kRussianTexts.order_question.size() - 2);
  EXPECT_EQ(status_text(1, 1, question.size()), question);
}

// Given i keys other than ESC before it, ESC is read while hole i is placed:
// the file holds the first i holes of the ordering, the other keys ignored.
TEST_F(OrderingTest, EscWhileHoleIIsPlacedLeavesExactlyILines) {
  const std::vector<Hole> holes = {{9, 9}, {4, 2}, {8, 1}, {1, 5}, {3, 3}};
  const std::string ordered = job_lines(exchange_ordering(holes));
  for (size_t i = 0; i < holes.size() - 1; ++i) {
    SCOPED_TRACE(i);
    std::vector<int> keys = {'y'};
    for (size_t k = 0; k < i; ++k) keys.push_back('a' + static_cast<int>(k));
    keys.push_back(kEsc);
    ASSERT_EQ(run(holes, keys), Wrote::written);
    EXPECT_EQ(job_file(), ordered.substr(0, i * 15));
    EXPECT_TRUE(term->keys.empty());
    EXPECT_EQ(ch, 0);
  }
}

TEST_F(OrderingTest, TheLastHoleIsWrittenWithoutAKeyTest) {
  const std::vector<Hole> holes = {{9, 9}, {4, 2}, {8, 1}};
  ASSERT_EQ(run(holes, {'y', 'a', 'b', kEsc}), Wrote::written);
  EXPECT_EQ(job_file(), job_lines(exchange_ordering(holes)));
  ASSERT_EQ(term->keys.size(), 1u);
  EXPECT_EQ(term->keys.front(), kEsc);
}

TEST_F(OrderingTest, ShowsTheTotalAndTheCurrentHole) {
  ASSERT_EQ(run({}, {'y'}), Wrote::written);
  EXPECT_EQ(job_file(), "");
  EXPECT_TRUE(std::filesystem::exists(path));
  const std::string total0 = formatted(kRussianTexts.holes_total, 0);
  EXPECT_EQ(status_text(1, 1, total0.size() + 2), " " + total0 + " ");
  EXPECT_EQ(status_text(2, 1, 30), std::string(30, ' ')) << "no current-hole line";

  ASSERT_EQ(run({{1, 1}, {2, 2}, {3, 3}}, {'n'}), Wrote::written);
  const std::string total3 = formatted(kRussianTexts.holes_total, 3);
  const std::string current2 = formatted(kRussianTexts.hole_current, 2);
  EXPECT_EQ(status_text(1, 1, total3.size() + 2), " " + total3 + " ");
  EXPECT_EQ(status_text(2, 1, current2.size() + 2), " " + current2 + " ");
}

TEST_F(OrderingTest, AJobFileThatCannotBeCreated) {
  EXPECT_EQ(run({{1, 1}}, {'y'}, dir + "/missing/vexul.tmp"), Wrote::not_created);
  EXPECT_EQ(err, ENOENT);
  EXPECT_EQ(ch, 0);
}

TEST_F(OrderingTest, AFullDiskIsAFailedWrite) {
  for (size_t n : {1u, 3000u}) {  // one line fails at the close, 3000 on the way
    SCOPED_TRACE(n);
    Wrote result;
    {
      FileSizeLimit full(0);
      result = run(std::vector<Hole>(n, Hole{1, 2}), {'n'});
    }
    // Written beside its name: the cut-off file never stands at vexul.tmp.
    EXPECT_EQ(result, Wrote::not_created);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 0)
        << "nothing left beside it either";
    EXPECT_EQ(err, EFBIG);
    EXPECT_EQ(ch, 0);
  }
}

// Given a FIFO, a directory or a device in its place, nothing is written to
// it and nothing blocks: the phase ends with what stands there named.
TEST_F(OrderingTest, AJobFileThatIsNotARegularFileIsRefused) {
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
  std::filesystem::create_directory(dir + "/folder");
  const struct {
    std::string name, refused;
  } cases[] = {{dir + "/fifo", "a FIFO"}, {dir + "/folder", "a directory"}, {"/dev/full", "a character device"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JobFileDetails details;
    table = {{1, 2}};
    term->keys.assign({'n'});
    EXPECT_EQ(take(write_job_file(pc(), c.name.c_str(), table.data(), 1, ch, &details), c.name), Wrote::not_created);
    EXPECT_EQ(details.refused, c.refused);
  }
}

TEST_F(OrderingTest, TheDetailsTellWhetherESCCutTheOrderingShort) {
  JobFileDetails details;
  table = std::vector<Hole>(5, Hole{1, 2});
  term->keys.assign({'y', 'a', 27});
  ASSERT_EQ(take(write_job_file(pc(), path.c_str(), table.data(), 5, ch, &details), path), Wrote::written);
  EXPECT_EQ(details.holes_written, 1);
  term->keys.assign({'y'});
  ASSERT_EQ(take(write_job_file(pc(), path.c_str(), table.data(), 5, ch, &details), path), Wrote::written);
  EXPECT_EQ(details.holes_written, 5);
}

}  // namespace
}  // namespace vexul::test
