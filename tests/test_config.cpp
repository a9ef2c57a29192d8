// The configuration reader on real files in a scratch directory: token widths,
// split and missing tokens, the two scan buffers, and the divisor check.
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "job/config.h"
#include "motion/settings.h"

namespace vexul::test {
namespace {

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vexul_config_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    path = dir + "/vexul.cfg";
  }
  void TearDown() override {
    std::remove(path.c_str());
    rmdir(dir.c_str());
    speedd = speedd2 = speedd3 = 0;
    A = AD1 = AD2 = 0;
  }
  void write(const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }

  std::string dir, path;
};

// The 13 settings in file order.
struct Settings {
  uint16_t xy_steps;
  double cof_pox, cof_poy, pogresh_x, pogresh_y, h_hod;
  uint16_t speedd;
  double h_hodlow;
  uint16_t speedd2, speedd3;
  double A, AD1, AD2;
};

struct ConfigCase {
  std::string name;
  std::string file;
  Settings want;
};

constexpr double k11 = 11.11111111;

const Settings kPlain = {1, 20, 21, 0.004, 0.005, 80, 4, 30, 5, 7, 10, 4, 3};

// Every setting is replaced on every read, so the motion settings start from
// values no case expects.
TEST_F(ConfigTest, TokensFillTheSettingsThroughTheTwoScanBuffers) {
  const std::vector<ConfigCase> cases = {
      {"all on one line", "1 20 21 0.004 0.005 80 4 30 5 7 10 4 3", kPlain},
      {"one per line, CR LF", "1\r\n20\r\n21\r\n0.004\r\n0.005\r\n80\r\n4\r\n30\r\n5\r\n7\r\n10\r\n4\r\n3\r\n", kPlain},
      {"mixed grouping, tabs and blank lines", "\n\t 1 20\n\n21\t0.004 0.005\n80 4 30\n5 7 10 4\t\t3", kPlain},
      {"empty file: both buffers keep their start text", "", {11, k11, k11, k11, k11, k11, 11, k11, 11, 11, k11, k11, k11}},
      {"only blanks", " \n\t\r\n ", {11, k11, k11, k11, k11, k11, 11, k11, 11, 11, k11, k11, k11}},
      // Given the first buffer holds "1" and the second its start text, every
      // later setting comes from one of those two.
      {"ends after token 1", "1", {1, 1, k11, 1, k11, k11, 1, k11, 1, 1, k11, k11, 1}},
      // Given the last reads were token 4 into the first buffer and token 5
      // into the second, the integers come from "0.004" and give 0.
      {"ends after token 5", "1 20 21 0.004 0.005", {1, 20, 21, 0.004, 0.005, 0.005, 0, 0.005, 0, 0, 0.005, 0.005, 0.004}},
      {"ends after token 10: A and AD1 of token 8, AD2 of token 10", "1 20 21 0.004 0.005 80 4 30 5 7",
       {1, 20, 21, 0.004, 0.005, 80, 4, 30, 5, 7, 30, 30, 7}},
      {"Ctrl-Z ends the data, as DOS text mode reads it", "1 20 21 0.004 0.005 80 4 30 5 7\r\n\x1a 10 4 3",
       {1, 20, 21, 0.004, 0.005, 80, 4, 30, 5, 7, 30, 30, 7}},
      {"first token 10: its 0 is token 2 and every setting shifts", "10 20 21 0.004 0.05 80 4 30 5 7 10 4 3",
       {1, 0, 20, 21, 0.004, 0.05, 80, 4, 30, 5, 7, 10, 4}},
      {"five digits as token 6: the fifth is speedd", "1 20 21 0.004 0.005 12345 30 5 7 10 4 3",
       {1, 20, 21, 0.004, 0.005, 1234, 5, 30, 5, 7, 10, 4, 3}},
      {"twelve characters as token 2 split at 11", "1 123456789012 21 0.004 0.05 80 4 30 5 7 10 4",
       {1, 12345678901, 2, 21, 0.004, 0.05, 80, 4, 30, 5, 7, 10, 4}},
      {"A of 7 characters: the seventh is AD1", "1 20 21 0.004 0.005 80 4 30 5 7 1234567 3",
       {1, 20, 21, 0.004, 0.005, 80, 4, 30, 5, 7, 123456, 7, 3}},
      {"1.5 as token 7 gives 1; letters give 0", "1 ab cd ef gh ij 1.5 kl -1 7 mn op qr",
       {1, 0, 0, 0, 0, 0, 1, 0, 65535, 7, 0, 0, 0}},
      {"lone signs and points are no number", "1 - + . -. 4 5 .e1 5 7 e5 +e -",
       {1, 0, 0, 0, 0, 4, 5, 0, 5, 7, 0, 0, 0}},
      {"signs on integers: +9, -2, 0", "+ 20 21 0.004 0.005 80 +9 30 -2 0 10 4 3",
       {0, 20, 21, 0.004, 0.005, 80, 9, 30, 65534, 0, 10, 4, 3}},
      {"a second sign stops the integer", "1 20 21 0.004 0.005 80 --3 30 +-1 x7 10 4 3",
       {1, 20, 21, 0.004, 0.005, 80, 0, 30, 0, 0, 10, 4, 3}},
      {"inf, nan and hexadecimal are no number", "1 inf nan 0x1p3 INFINITY nan( 4 0X10 5 7 Inf NaN 0x8",
       {1, 0, 0, 0, 0, 0, 4, 0, 5, 7, 0, 0, 0}},
      {"an exponent letter without digits ends the number", "1 1e 1e+ 2E- 3e+x 1e 4 5e+ 5 7 6e+1x 7e 8e",
       {1, 1, 1, 2, 3, 1, 4, 5, 5, 7, 60, 7, 8}},
      {"decimal reals: signs, points, exponents", "1 -2.5e-1 +.5 5. 1.5E+2abc -.0 4 .25 5 7 -1e-2 2e1 1.5",
       {1, -0.25, 0.5, 5, 150, -0.0, 4, 0.25, 5, 7, -0.01, 20, 1.5}},
      {"nothing after token 13 is read", "1 20 21 0.004 0.005 80 4 30 5 7 10 4 3 junk 99 \x01\x02",
       kPlain},
  };
  for (const ConfigCase& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.file);
    speedd = speedd2 = speedd3 = 4321;
    A = AD1 = AD2 = -777;
    JobSettings js;
    js.cof_pox = js.cof_poy = js.pogresh_x = js.pogresh_y = js.h_hod = js.h_hodlow = -777;
    ASSERT_TRUE(read_config(path.c_str(), js));
    const Settings& w = c.want;
    EXPECT_EQ(js.xy_steps, w.xy_steps);
    EXPECT_EQ(js.cof_pox, w.cof_pox);
    EXPECT_EQ(js.cof_poy, w.cof_poy);
    EXPECT_EQ(js.pogresh_x, w.pogresh_x);
    EXPECT_EQ(js.pogresh_y, w.pogresh_y);
    EXPECT_EQ(js.h_hod, w.h_hod);
    EXPECT_EQ(speedd, w.speedd);
    EXPECT_EQ(js.h_hodlow, w.h_hodlow);
    EXPECT_EQ(speedd2, w.speedd2);
    EXPECT_EQ(speedd3, w.speedd3);
    EXPECT_EQ(A, w.A);
    EXPECT_EQ(AD1, w.AD1);
    EXPECT_EQ(AD2, w.AD2);
  }
}

TEST_F(ConfigTest, FileThatOpensButCannotBeReadFailsWithErrno) {
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);  // a directory opens, but reads fail
  JobSettings js;
  errno = 0;
  EXPECT_FALSE(read_config(path.c_str(), js));
  EXPECT_EQ(errno, EISDIR);
  rmdir(path.c_str());
}

TEST_F(ConfigTest, MissingFileFailsWithErrnoAndChangesNothing) {
  speedd = 9;
  A = 3;
  JobSettings js;
  js.cof_pox = 5;
  errno = 0;
  EXPECT_FALSE(read_config(path.c_str(), js));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(js.xy_steps, 1);
  EXPECT_EQ(js.cof_pox, 5);
  EXPECT_EQ(speedd, 9);
  EXPECT_EQ(A, 3);
}

struct CheckCase {
  std::string name;
  double A, AD1, AD2, cof_pox, cof_poy;
  std::string named;  // the text the message must hold; empty when accepted
};

TEST_F(ConfigTest, CheckRefusesOnlyDivisorsThatAreZeroOrNotFinite) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<CheckCase> cases = {
      {"plain", 10, 4, 4, 20, 20, ""},
      {"odd but usable: negative, tiny, huge", -10, 1e-300, -0.5, -20, 1e300, ""},
      {"A 0", 0, 4, 4, 20, 20, "setting A is 0;"},
      {"AD1 0", 10, 0, 4, 20, 20, "setting AD1 is 0;"},
      {"AD2 0", 10, 4, 0, 20, 20, "setting AD2 is 0;"},
      {"cof_pox 0", 10, 4, 4, 0, 20, "setting cof_pox is 0;"},
      {"cof_poy minus 0", 10, 4, 4, 20, -0.0, "setting cof_poy is -0;"},
      {"A infinite", inf, 4, 4, 20, 20, "setting A is inf;"},
      {"cof_poy not a number", 10, 4, 4, 20, nan, "setting cof_poy is nan;"},
      {"two bad: the first is named", 10, 4, -inf, 0, 20, "setting AD2 is -inf;"},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    A = c.A;
    AD1 = c.AD1;
    AD2 = c.AD2;
    JobSettings js;
    js.cof_pox = c.cof_pox;
    js.cof_poy = c.cof_poy;
    const std::string message = check_config(js);
    if (c.named.empty()) {
      EXPECT_EQ(message, "");
      continue;
    }
    EXPECT_EQ(message.rfind("vexul.cfg: ", 0), 0u) << message;
    EXPECT_NE(message.find(c.named), std::string::npos) << message;
  }
}

// A number beyond the range of a double reads as infinity, which the check
// then refuses with the file and the setting named.
TEST_F(ConfigTest, OverflowingRealIsReadAsInfinityAndRefused) {
  write("1 1e999 20 0.004 0.005 80 4 30 5 7 10 4 3");
  JobSettings js;
  ASSERT_TRUE(read_config(path.c_str(), js));
  EXPECT_TRUE(std::isinf(js.cof_pox));
  EXPECT_EQ(check_config(js), "vexul.cfg: setting cof_pox is inf; it must be a finite number other than 0");
}

// Given a threshold or a descent beyond the range of a double, it should be
// refused too, named, though nothing divides by it.
TEST_F(ConfigTest, RealSettingThatIsNotFiniteIsRefused) {
  const struct {
    std::string file;
    std::string message;
  } cases[] = {
      {"1 20 20 1.5E+2005 0.005 80 4 30 5 7 10 4 3", "vexul.cfg: setting pogresh_x is inf; it must be a finite number"},
      {"1 20 20 0.004 -1e999 80 4 30 5 7 10 4 3", "vexul.cfg: setting pogresh_y is -inf; it must be a finite number"},
      {"1 20 20 0.004 0.005 80 4 30 5 7 10 4 3", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    write(c.file);
    JobSettings js;
    ASSERT_TRUE(read_config(path.c_str(), js));
    EXPECT_EQ(check_config(js), c.message);
  }
  JobSettings js;
  A = AD1 = AD2 = js.cof_pox = js.cof_poy = 1;
  js.h_hodlow = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(check_config(js), "vexul.cfg: setting h_hodlow is nan; it must be a finite number");
}

}  // namespace
}  // namespace vexul::test
