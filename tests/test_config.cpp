// The configuration reader on real files in a scratch directory: token widths,
// split and missing tokens, the two scan buffers, and the divisor check.
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <functional>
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
      {"one per line, CR alone: a lone CR stays and separates the tokens",
       "1\r20\r21\r0.004\r0.005\r80\r4\r30\r5\r7\r10\r4\r3\r", kPlain},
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
    Disk disk;
    SCOPED_TRACE(c.name);
    write(c.file);
    MotionSettings ms;
    ms.speedd = ms.speedd2 = ms.speedd3 = 4321;
    ms.A = ms.AD1 = ms.AD2 = -777;
    JobSettings js;
    js.cycle_travel = {-777, -777};
    js.rehome_threshold = {-777, -777};
    js.h_hod = js.h_hodlow = -777;
    ASSERT_TRUE(read_config(disk, path.c_str(), js, ms).ok());
    const Settings& w = c.want;
    EXPECT_EQ(js.xy_steps, w.xy_steps);
    EXPECT_EQ(js.cycle_travel[kMotorX], w.cof_pox);
    EXPECT_EQ(js.cycle_travel[kMotorY], w.cof_poy);
    EXPECT_EQ(js.rehome_threshold[kMotorX], w.pogresh_x);
    EXPECT_EQ(js.rehome_threshold[kMotorY], w.pogresh_y);
    EXPECT_EQ(js.h_hod, w.h_hod);
    EXPECT_EQ(ms.speedd, w.speedd);
    EXPECT_EQ(js.h_hodlow, w.h_hodlow);
    EXPECT_EQ(ms.speedd2, w.speedd2);
    EXPECT_EQ(ms.speedd3, w.speedd3);
    EXPECT_EQ(ms.A, w.A);
    EXPECT_EQ(ms.AD1, w.AD1);
    EXPECT_EQ(ms.AD2, w.AD2);
  }
}

TEST_F(ConfigTest, FileThatOpensButCannotBeReadFailsWithTheSystemsReason) {
  Disk disk;
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);  // a directory opens, but reads fail
  JobSettings js;
  MotionSettings ms;
  const Outcome read = read_config(disk, path.c_str(), js, ms);
  EXPECT_FALSE(read.ok());
  EXPECT_EQ(read.errnum(), EISDIR);
  EXPECT_EQ(read.report(), "File CFG: Is a directory");
  rmdir(path.c_str());
}

TEST_F(ConfigTest, MissingFileFailsWithTheSystemsReasonAndChangesNothing) {
  Disk disk;
  MotionSettings ms;
  ms.speedd = 9;
  ms.A = 3;
  JobSettings js;
  js.cycle_travel[kMotorX] = 5;
  const Outcome read = read_config(disk, path.c_str(), js, ms);
  EXPECT_FALSE(read.ok());
  EXPECT_EQ(read.errnum(), ENOENT);
  EXPECT_EQ(js.xy_steps, 1);
  EXPECT_EQ(js.cycle_travel[kMotorX], 5);
  EXPECT_EQ(ms.speedd, 9);
  EXPECT_EQ(ms.A, 3);
}

// The settings of a working machine, each case changing some of them.
struct Usable {
  double A = 10, AD1 = 4, AD2 = 4;
  double cof_pox = 20, cof_poy = 20, h_hod = 80, h_hodlow = 30;
  unsigned speedd = 4, speedd2 = 4, speedd3 = 6;
};

struct CheckCase {
  std::string name;
  Usable set;
  std::string message;  // the whole message; empty when accepted
};

Usable with(std::function<void(Usable&)> change) {
  Usable s;
  change(s);
  return s;
}

// Given a setting that cannot work, the check should name it with its value,
// say what it would do and which values work; the first bad one in the
// order of the checks is named.
TEST_F(ConfigTest, CheckRefusesSettingsThatCannotWork) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string cof_x = "it must be a finite number above 0, the X travel in hole-file units of 4 full steps";
  const std::string cof_y = "it must be a finite number above 0, the Y travel in hole-file units of 8 half steps";
  const std::string ramp = "the ramp would shorten the step period to 0 and below it; "
                           "it must be a finite number above 0 (1 or below: no ramp)";
  const std::string a_ad = "the ramp would shorten the step period to 0 or below, a step with no time after it; ";
  const std::vector<CheckCase> cases = {
      {"plain", Usable{}, ""},
      {"usable edges", with([=](Usable& s) {
         s.A = 4.0001, s.AD2 = 1e-300, s.cof_pox = 131068 / 2147483648.0, s.cof_poy = 8 * 32767.0;
         s.h_hod = 2147483648.0, s.h_hodlow = 0, s.speedd = 32767, s.speedd3 = 2;
       }),
       ""},
      // A ramp that settles above 0 runs, whatever A and AD are.
      {"A 3.5 below AD1 4 settles at 0.143 ms", with([=](Usable& s) { s.A = 3.5; }), ""},
      {"A = AD = 11.11111111, the empty file's, settles at 0.01 ms",
       with([=](Usable& s) { s.A = s.AD1 = s.AD2 = 11.11111111; }), ""},
      {"cof_pox at 4 x 32767: one step a hole at 32767", with([=](Usable& s) { s.cof_pox = 131068; }), ""},
      {"A negative: each step lengthens the period", with([=](Usable& s) { s.A = -10; }), ""},
      {"cof_pox above 4 x 32767: a step longer than any move", with([=](Usable& s) { s.cof_pox = 131069; }),
       "vexul.cfg: setting cof_pox is 131069; every hole would be bored at X = 0; it must be at most 131068 "
       "(4 x 32767), so that a step is at most 32767 units"},
      {"cof_poy above 8 x 32767", with([=](Usable& s) { s.cof_poy = 1e300; }),
       "vexul.cfg: setting cof_poy is 1e+300; every hole would be bored at Y = 0; it must be at most 262136 "
       "(8 x 32767), so that a step is at most 32767 units"},
      {"h_hod negative", with([=](Usable& s) { s.h_hod = -1; }),
       "vexul.cfg: setting h_hod is -1; a descent of fewer than no steps is no depth the tool can go; it must be "
       "0 to 2^31 (2147483648) full steps"},
      {"h_hodlow negative", with([=](Usable& s) { s.h_hodlow = -5; }),
       "vexul.cfg: setting h_hodlow is -5; a descent of fewer than no steps is no depth the tool can go; it must "
       "be 0 to 2^31 (2147483648) half steps"},
      {"no ramp at all: A below AD1 is harmless", with([=](Usable& s) { s.A = 0.5, s.AD1 = s.AD2 = 1; }), ""},
      {"A 0", with([=](Usable& s) { s.A = 0; }),
       "vexul.cfg: setting A is 0; every step would divide by it; it must be a finite number other than 0"},
      {"A infinite", with([=](Usable& s) { s.A = inf; }),
       "vexul.cfg: setting A is inf; every step would divide by it; it must be a finite number other than 0"},
      {"AD1 0", with([=](Usable& s) { s.AD1 = 0; }), "vexul.cfg: setting AD1 is 0; " + ramp},
      {"AD1 negative", with([=](Usable& s) { s.AD1 = -0.5; }), "vexul.cfg: setting AD1 is -0.5; " + ramp},
      {"AD2 infinite", with([=](Usable& s) { s.AD2 = inf; }), "vexul.cfg: setting AD2 is inf; " + ramp},
      {"A below AD1", with([=](Usable& s) { s.A = 2; }),
       "vexul.cfg: setting A is 2; " + a_ad + "A must be above AD1 (now 4), or AD1 at most 1 for no ramp"},
      {"A equal to AD2", with([=](Usable& s) { s.AD1 = 2, s.AD2 = 10; }),
       "vexul.cfg: setting A is 10; " + a_ad + "A must be above AD2 (now 10), or AD2 at most 1 for no ramp"},
      {"A below AD2: the ramp of Y steps down to 0", with([=](Usable& s) { s.A = 5, s.AD2 = 10; }),
       "vexul.cfg: setting A is 5; " + a_ad + "A must be above AD2 (now 10), or AD2 at most 1 for no ramp"},
      {"cof_pox negative", with([=](Usable& s) { s.cof_pox = -20; }),
       "vexul.cfg: setting cof_pox is -20; every hole would be bored at X = 0; " + cof_x},
      {"cof_pox 0", with([=](Usable& s) { s.cof_pox = 0; }),
       "vexul.cfg: setting cof_pox is 0; no move along X would have a true step count; " + cof_x},
      {"cof_poy minus 0", with([=](Usable& s) { s.cof_poy = -0.0; }),
       "vexul.cfg: setting cof_poy is -0; no move along Y would have a true step count; " + cof_y},
      {"cof_poy not a number", with([=](Usable& s) { s.cof_poy = nan; }),
       "vexul.cfg: setting cof_poy is nan; no move along Y would have a true step count; " + cof_y},
      {"cof_pox too small to count", with([=](Usable& s) { s.cof_pox = 1e-9; }),
       "vexul.cfg: setting cof_pox is 1e-09; a move of 32767 units would be more steps than can be counted, "
       "and would never end; it must be at least 6.10333e-05, so that a move of 32767 units is at most 2^31 "
       "full steps"},
      {"cof_poy just too small", with([=](Usable& s) { s.cof_poy = 262136 / 2147483648.0 * 0.999999; }),
       "vexul.cfg: setting cof_poy is 0.000122066; a move of 32767 units would be more steps than can be "
       "counted, and would never end; it must be at least 0.000122067, so that a move of 32767 units is at "
       "most 2^31 half steps"},
      {"h_hod 1e99", with([=](Usable& s) { s.h_hod = 1e99; }),
       "vexul.cfg: setting h_hod is 1e+99; a descent of more steps than can be counted would never end; "
       "it must be at most 2^31 (2147483648) full steps"},
      {"h_hodlow above 2^31", with([=](Usable& s) { s.h_hodlow = 2147483649.0; }),
       "vexul.cfg: setting h_hodlow is 2.14748e+09; a descent of more steps than can be counted would never "
       "end; it must be at most 2^31 (2147483648) half steps"},
      {"speedd 0", with([=](Usable& s) { s.speedd = 0; }),
       "vexul.cfg: setting speedd is 0; the first descent would take its steps with no time between them; "
       "it must be 1 to 32767 ms"},
      {"speedd2 -1, read as 65535", with([=](Usable& s) { s.speedd2 = 65535; }),
       "vexul.cfg: setting speedd2 is 65535; the second descent would take its steps with no time between "
       "them; it must be 1 to 32767 ms"},
      {"speedd3 1: the retract would run at 0", with([=](Usable& s) { s.speedd3 = 1; }),
       "vexul.cfg: setting speedd3 is 1; the probe, or the retract at half its period, would take steps with "
       "no time between them; it must be 2 to 32767 ms"},
      {"two bad: the first is named", with([=](Usable& s) { s.AD2 = -inf, s.cof_pox = 0; }),
       "vexul.cfg: setting AD2 is -inf; " + ramp},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    MotionSettings ms;
    ms.A = c.set.A;
    ms.AD1 = c.set.AD1;
    ms.AD2 = c.set.AD2;
    ms.speedd = static_cast<uint16_t>(c.set.speedd);
    ms.speedd2 = static_cast<uint16_t>(c.set.speedd2);
    ms.speedd3 = static_cast<uint16_t>(c.set.speedd3);
    JobSettings js;
    js.cycle_travel[kMotorX] = c.set.cof_pox;
    js.cycle_travel[kMotorY] = c.set.cof_poy;
    js.h_hod = c.set.h_hod;
    js.h_hodlow = c.set.h_hodlow;
    EXPECT_EQ(check_config(js, ms).report(), c.message);
    EXPECT_EQ(check_config(js, ms).ok(), c.message.empty());
  }
}

// A number beyond the range of a double reads as infinity, which the check
// then refuses with the file and the setting named.
TEST_F(ConfigTest, OverflowingRealIsReadAsInfinityAndRefused) {
  Disk disk;
  write("1 1e999 20 0.004 0.005 80 4 30 5 7 10 4 3");
  JobSettings js;
  MotionSettings ms;
  ASSERT_TRUE(read_config(disk, path.c_str(), js, ms).ok());
  EXPECT_TRUE(std::isinf(js.cycle_travel[kMotorX]));
  EXPECT_EQ(check_config(js, ms).report(),
            "vexul.cfg: setting cof_pox is inf; no move along X would have a true step count; it must be a "
            "finite number above 0, the X travel in hole-file units of 4 full steps");
}

// Given a re-homing threshold beyond the range of a double, it should be
// refused too, named, though nothing divides by it.
TEST_F(ConfigTest, ThresholdThatIsNotFiniteIsRefused) {
  const struct {
    std::string file;
    std::string message;  // its start; empty: accepted
  } cases[] = {
      {"1 20 20 1.5E+2005 0.005 80 4 30 5 7 10 4 3", "vexul.cfg: setting pogresh_x is inf; "},
      {"1 20 20 0.004 -1e999 80 4 30 5 7 10 4 3", "vexul.cfg: setting pogresh_y is -inf; "},
      {"1 20 20 0.004 0.005 80 4 30 5 7 10 4 3", ""},
  };
  for (const auto& c : cases) {
    Disk disk;
    SCOPED_TRACE(c.file);
    write(c.file);
    JobSettings js;
    MotionSettings ms;
    ASSERT_TRUE(read_config(disk, path.c_str(), js, ms).ok());
    const std::string message = check_config(js, ms).report();
    if (c.message.empty())
      EXPECT_EQ(message, "");
    else
      EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
  }
}

}  // namespace
}  // namespace vexul::test
