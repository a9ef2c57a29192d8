// The Excellon reader on small files, one rule of the format each.
#include <gtest/gtest.h>

#include "plan/excellon.h"

namespace vexul::plan {
namespace {

struct At {
  int tool;  // tool number
  double x, y;  // mm
};

std::vector<At> holes_of(const DrillFile& f) {
  std::vector<At> out;
  for (const DrillHole& h : f.holes) out.push_back({f.tools[h.tool].number, h.x, h.y});
  return out;
}

bool any_warning(const DrillFile& f, const std::string& part) {
  for (const std::string& w : f.warnings)
    if (w.find(part) != std::string::npos) return true;
  return false;
}

std::string warnings_of(const DrillFile& f) {
  std::string s;
  for (const std::string& w : f.warnings) s += w + "\n";
  return s;
}

struct Case {
  const char* name;
  std::string text;
  DrillOptions options;
  std::vector<At> holes;
};

TEST(Excellon, EachRuleOfTheFormatPlacesTheHolesWhereTheFileMeansThem) {
  const std::vector<Case> cases = {
      {"LZ keeps the leading zeros: the numbers are left-aligned",
       "M48\nINCH,LZ\nT1C0.8\n%\nT1\nX0125Y01\nM30\n", {}, {{1, 31.75, 25.4}}},
      {"TZ keeps the trailing zeros: the same numbers right-aligned",
       "M48\nINCH,TZ\nT1C0.8\n%\nT1\nX0125Y01\nM30\n", {}, {{1, 0.3175, 0.00254}}},
      {"fixed-width numbers read the same either way",
       "M48\nINCH,TZ\nT1C0.8\n%\nT1\nX012500Y010000\nM30\n", {}, {{1, 31.75, 25.4}}},
      {"a decimal point ignores the format and the zeros",
       "M48\nMETRIC,LZ,000.000\nT1C1\n%\nT1\nX12.5Y-.864\nX1.Y+2\n", {}, {{1, 12.5, -0.864}, {1, 1.0, 200.0}}},
      {"KiCad's decimal format: a number without a point is whole millimetres",
       "M48\n;FORMAT={-:-/ absolute / metric / decimal}\nMETRIC\nT1C1\n%\nT1\nX110Y-70.5\nX1234567\n", {},
       {{1, 110, -70.5}, {1, 1234567, -70.5}}},
      {"G91 moves by each number; G90 goes back to places",
       "METRIC\nT1C1\nT1\nX1.0Y1.0\nG91\nX2.0\nY-0.5\nG90\nX5.0Y5.0\n", {},
       {{1, 1, 1}, {1, 3, 1}, {1, 3, 0.5}, {1, 5, 5}}},
      {"ICI,ON in the header reads the numbers incrementally",
       "M48\nMETRIC\nICI,ON\nT1C1\n%\nT1\nX1.0Y1.0\nX1.0\n", {}, {{1, 1, 1}, {1, 2, 1}}},
      {"G93 sets the zero and is not a hole",
       "METRIC\nT1C1\nG93X10.0Y20.0\nT1\nX1.0Y1.0\n", {}, {{1, 11, 21}}},
      {"R repeats the last hole by steps; the next line goes on from the last of them",
       "METRIC\nT1C1\nT1\nX1.0Y1.0\nR3X2.0\nY5.0\nR2X-1.0Y1.0\n", {},
       {{1, 1, 1}, {1, 3, 1}, {1, 5, 1}, {1, 7, 1}, {1, 7, 5}, {1, 6, 6}, {1, 5, 7}}},
      {"M71 and M72 switch the unit in the body, for sizes and places",
       "M72\nT1C0.0394\nT1\nX1.0Y1.0\nM71\nX10.0Y10.0\nM72\nX0.5\n", {},
       {{1, 25.4, 25.4}, {1, 10, 10}, {1, 12.7, 10}}},
      {"a unit only from M71 in the body, in its odd form with the zeros",
       "M48\nT1C1.0\n%\nM71,TZ\nT1\nX1000Y25\n", {}, {{1, 1.0, 0.025}}},
      {"T1 and T01 are one tool; T0 unloads",
       "METRIC\nT01C0.8\nT2C1.0\n%\nT1\nX1.0Y1.0\nT02\nX2.0\nT0\nT01\nX3.0\n", {},
       {{1, 1, 1}, {2, 2, 1}, {1, 3, 1}}},
      {"modal coordinates, blanks inside a line, + signs, CR LF, non-ASCII comments",
       "M48\r\n; \xd0\xa1\xd0\xb2\xd0\xb5\xd1\x80\xd0\xbb\xd0\xbe \xb0\xff\r\nMETRIC\r\nT1C1\r\n%\r\nT1\r\n"
       "X +1.5 Y+2.0\r\nY.864\r\nX 3.0\r\n",
       {}, {{1, 1.5, 2}, {1, 1.5, 0.864}, {1, 3, 0.864}}},
      {"M30 on a coordinate line bores it and ends the file",
       "METRIC\nT1C1\nT1\nX1.0Y1.0M30\nX9.0Y9.0\n", {}, {{1, 1, 1}}},
      {"a header that G05 ends: a tool defined after it is selected, one defined in it is not",
       "M48\nMETRIC\nT1C1.0\nT2C0.5\nG05\nT3C0.8\nX1.0Y1.0\n", {}, {{3, 1, 1}}},
      {"no header at all, a tool defined and selected in the body",
       "%\nT1C.015F095S3\nX01095Y0127\nT2F00S00C0.0280\nX01Y01\n", {},
       {{1, 27.813, 32.258}, {2, 25.4, 25.4}}},
      {"routed slots and G00 moves are no holes; G05 goes back to drilling",
       "METRIC\nT1C1\nT1\nG00X1.0Y1.0\nM15\nG01X5.0Y1.0\nM16\nG00X7.0Y7.0\nG05\nX9.0Y9.0\n", {}, {{1, 9, 9}}},
      {"G85 slots are no holes", "METRIC\nT1C1\nT1\nX1.0Y1.0G85X3.0Y1.0\nG05\nX4.0Y4.0\n", {}, {{1, 4, 4}}},
      {"arcs with the tool up cut nothing", "INCH,TZ\nT1C0.25\n%\nT1\nG00X0Y0\nG02X2500Y2500A2500\nG05\nX5000Y0\n",
       {}, {{1, 12.7, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DrillReadResult r = read_excellon(c.text, c.options);
    ASSERT_TRUE(r.ok) << "line " << r.error.line << ": " << r.error.reason;
    const std::vector<At> got = holes_of(r.file);
    ASSERT_EQ(got.size(), c.holes.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].tool, c.holes[i].tool) << i;
      EXPECT_NEAR(got[i].x, c.holes[i].x, 1e-9) << i;
      EXPECT_NEAR(got[i].y, c.holes[i].y, 1e-9) << i;
    }
  }
}

TEST(Excellon, TheDigitFormatIsReadFromEachFormOfItWhereverItStands) {
  struct FormatCase {
    const char* name;
    std::string header;  // before the tool and the hole X1234Y5
    double x, y;         // mm
  };
  const std::vector<FormatCase> cases = {
      {"the inch default 2:4", "INCH,TZ\n", 0.1234 * 25.4, 0.0005 * 25.4},
      {"the metric default 3:3", "METRIC,TZ\n", 1.234, 0.005},
      {";FILE_FORMAT after the units", "INCH,TZ\n;FILE_FORMAT=3:3\n", 1.234 * 25.4, 0.005 * 25.4},
      {";FILE_FORMAT before them", ";FILE_FORMAT=3:3\nINCH,TZ\n", 1.234 * 25.4, 0.005 * 25.4},
      {"KiCad's FORMAT", ";FORMAT={4:2/ absolute / metric / suppress leading zeros}\nMETRIC,TZ\n", 12.34, 0.05},
      {"Mentor's Format", "; Format : 4.2 / Absolute / MM\nMETRIC,TZ\n", 12.34, 0.05},
      {"a pattern after METRIC", "METRIC,TZ,0000.00\n", 12.34, 0.05},
      {"LZ with a pattern", "METRIC,LZ,00.000\n", 12.34, 50.0},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    DrillReadResult r = read_excellon("M48\n" + c.header + "T1C1.0\n%\nT1\nX1234Y5\n", {});
    ASSERT_TRUE(r.ok) << r.error.reason;
    ASSERT_EQ(r.file.holes.size(), 1u);
    EXPECT_NEAR(r.file.holes[0].x, c.x, 1e-9);
    EXPECT_NEAR(r.file.holes[0].y, c.y, 1e-9);
  }
}

TEST(Excellon, ToolSizesComeFromCInAnyOrderOrFromComments) {
  const std::string text =
      "M48\nINCH\n;T03 Holesize 3. = 35.000000 Tolerance = +2.000000/-2.000000 PLATED MILS Quantity = 1\n"
      ";Holesize 4 = 1.2000 mm\nT1F00S00C0.0280\nT2C.015F095S3\n%\nT1\nX1.0\nT2\nX2.0\nT3\nX3.0\nT04\nX4.0\n";
  DrillReadResult r = read_excellon(text, {});
  ASSERT_TRUE(r.ok) << r.error.reason;
  ASSERT_EQ(r.file.tools.size(), 4u);
  const double want[] = {0.0280 * 25.4, 0.015 * 25.4, 35 * 0.0254, 1.2};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(r.file.tools[i].number, i + 1);
    EXPECT_TRUE(r.file.tools[i].defined);
    EXPECT_NEAR(r.file.tools[i].diameter_mm, want[i], 1e-9);
  }
  EXPECT_TRUE(r.file.warnings.empty()) << warnings_of(r.file);
}

TEST(Excellon, AToolUsedButNeverDefinedIsNamedNotGuessed) {
  DrillReadResult r = read_excellon("METRIC\nT1C0.8\nT1\nX1.0Y1.0\nT7\nX2.0Y2.0\nX3.0\n", {});
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.file.tools.size(), 2u);
  EXPECT_FALSE(r.file.tools[1].defined);
  EXPECT_TRUE(any_warning(r.file, "T7 is used but its size is never given")) << warnings_of(r.file);
  // Holes before any tool is selected are named too.
  DrillReadResult none = read_excellon("METRIC\nX1.0Y1.0\n", {});
  ASSERT_TRUE(none.ok);
  EXPECT_TRUE(any_warning(none.file, "line 2: holes with no tool selected")) << warnings_of(none.file);
}

TEST(Excellon, SlotsKeepBothEndsAndTheirTool) {
  DrillReadResult r = read_excellon(
      "METRIC\nT1C1\nT2C2\nT2\nX1.0Y1.0G85X3.0Y1.0\nG00X5.0Y5.0\nM15\nG01X5.0Y8.0\nX6.0Y8.0\nM16\nG05\n", {});
  ASSERT_TRUE(r.ok) << r.error.reason;
  ASSERT_EQ(r.file.slots.size(), 3u);
  const double want[3][4] = {{1, 1, 3, 1}, {5, 5, 5, 8}, {5, 8, 6, 8}};
  for (int i = 0; i < 3; ++i) {
    const DrillSlot& s = r.file.slots[i];
    EXPECT_EQ(r.file.tools[s.tool].number, 2);
    EXPECT_EQ(s.x1, want[i][0]);
    EXPECT_EQ(s.y1, want[i][1]);
    EXPECT_EQ(s.x2, want[i][2]);
    EXPECT_EQ(s.y2, want[i][3]);
  }
  EXPECT_TRUE(r.file.holes.empty());
}

TEST(Excellon, AFileThatIsSilentSaysWhatWasAssumedAndOptionsWin) {
  // No unit, no zeros, no format: each assumption named.
  DrillReadResult silent = read_excellon("T1C.02\nT1\nX0125Y0125\n", {});
  ASSERT_TRUE(silent.ok);
  EXPECT_TRUE(any_warning(silent.file, "no unit")) << warnings_of(silent.file);
  EXPECT_TRUE(any_warning(silent.file, "no LZ or TZ")) << warnings_of(silent.file);
  EXPECT_TRUE(any_warning(silent.file, "no digit format")) << warnings_of(silent.file);
  // A number whose first digit is a written zero shows leading zeros kept;
  // one whose last digit is a written zero shows trailing zeros kept.
  EXPECT_NEAR(silent.file.holes[0].x, 1.25 * 25.4, 1e-9);
  DrillReadResult right = read_excellon("METRIC\nT1C1\nT1\nX12500Y250\n", {});
  ASSERT_TRUE(right.ok);
  EXPECT_NEAR(right.file.holes[0].x, 12.5, 1e-9);
  EXPECT_NEAR(right.file.holes[0].y, 0.25, 1e-9);

  DrillOptions o;
  o.units = Units::mm;
  o.format = DigitFormat{3, 3};
  o.zeros = Zeros::leading_dropped;
  o.force_units = true;  // against the file's own INCH
  DrillReadResult told = read_excellon("INCH,LZ\nT1C1\nT1\nX0125Y0125\n", o);
  ASSERT_TRUE(told.ok);
  EXPECT_NEAR(told.file.holes[0].x, 0.125, 1e-9);
  EXPECT_NEAR(told.file.tools[0].diameter_mm, 1.0, 1e-9);
  EXPECT_TRUE(any_warning(told.file, "line 1: the file says INCH; read in mm")) << warnings_of(told.file);
  EXPECT_TRUE(any_warning(told.file, "read with leading zeros dropped")) << warnings_of(told.file);
  EXPECT_FALSE(any_warning(told.file, "no digit format")) << warnings_of(told.file);
}

// Given a file that names neither LZ nor TZ and whose numbers show neither
// (no short number with a written zero at either end), the rule is the one
// the documentation names, trailing zeros dropped: a short X15 in 3:3 mm is
// read left-aligned, 150 mm, and the warning names that rule and the number.
TEST(Excellon, ASilentFileWithoutEvidenceIsReadWithTrailingZerosDroppedAndSaysSo) {
  DrillReadResult r = read_excellon("METRIC\nT1C1\nT1\nX15Y123456\n", {});
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.file.holes.size(), 1u);
  EXPECT_NEAR(r.file.holes[0].x, 150, 1e-9);
  EXPECT_NEAR(r.file.holes[0].y, 123.456, 1e-9) << "a number of the whole format reads alike by either rule";
  EXPECT_TRUE(any_warning(r.file, "the file names no LZ or TZ: read with trailing zeros dropped (leading zeros "
                                  "written, LZ), so X15 (line 4) is read left-aligned (--zeros leading if that is "
                                  "wrong)"))
      << warnings_of(r.file);
}

TEST(Excellon, WhatCannotBeReadRightIsRefusedWithItsLine) {
  struct Refusal {
    std::string text;
    DrillOptions options;
    int line;
    const char* reason;
  };
  DrillOptions two_two;
  two_two.format = DigitFormat{2, 2};
  DrillOptions mm, inch;
  mm.units = Units::mm;
  inch.units = Units::inch;
  const std::vector<Refusal> cases = {
      {"", {}, 0, "the file is empty"},
      {"\r\n  \n", {}, 0, "the file is empty"},
      {"M48\nINCH,LZ\nT1C1\n%\nT1\nX1234567Y1\n", {}, 6, "X1234567 has 7 digits; the format 2:4 allows 6"},
      {"METRIC\nT1C1\nT1\nX12.5Y1.0\nX1.125Y1\n", two_two, 5, "X1.125 has more digits than --format 2:2"},
      {"METRIC\nT1C1\nT1\nX100.5\n", two_two, 4, "X100.5 has more digits than --format 2:2"},
      {"METRIC\nT1C1\nT1\nXY1.0\n", {}, 4, "X has no number"},
      {"METRIC\nT1C1\nT1\nX1.0#Y2.0\n", {}, 4, "is not understood"},
      {"METRIC\nT1C1\nT1\nX1.0.0\n", {}, 4, "X1.0.0 is not a number"},
      {"METRIC\nT1C1\nT1\nX1E2Y2.0\n", {}, 4, "E2 is not understood, on a line with coordinates"},
      {"METRIC\nT1C1\nT1\nX1.0\nR4\n", {}, 5, "R4 has no step"},
      {"METRIC\nT1C1\nT1\nX1.0\nR2000000000X1.0\n", {}, 5, "R2000000000 repeats more holes than"},
      {"METRIC\nT1C1\nT1\nM25\nX1.0\nM01\nM02X10.0\n", {}, 4, "M25: step-and-repeat patterns are not read"},
      // The offset of a step-and-repeat copy, without its M25: refused, not
      // bored as a hole at the offset.
      {"METRIC\nT1C1\nT1\nX1.0Y1.0\nM02X10.0Y0.0\n", {}, 5, "M02 with coordinates is a step-and-repeat offset"},
      {"METRIC\nT1C1\nT1\nX1.0Y1.0\nM01X10.0\n", {}, 5, "M01 with coordinates is a step-and-repeat offset"},
      {"METRIC\nT1C1\nT1\nX1.0Y1.0\nY5.0M08\n", {}, 5, "M08 with coordinates is a step-and-repeat offset"},
      {"M48\nM26\n", {}, 2, "M26: step-and-repeat patterns are not read"},
      // A code not understood beside coordinates: bored or passed over, no
      // one can say, so neither is done.
      {"METRIC\nT1C1\nT1\nX1.0Y1.0M099\n", {}, 4, "M099 is not understood, on a line with coordinates"},
      {"METRIC\nT1C1\nT1\nG07X1.0Y1.0\n", {}, 4, "G07 is not understood, on a line with coordinates"},
      // --units against the file's own unit, without --force-units.
      {"M48\n;x\nINCH,LZ\nT1C.02\n%\nT1\nX01Y01\n", mm, 3,
       "the file says INCH (inch), --units mm says otherwise: leave --units mm out to read the file as it says, "
       "or add --force-units to read it in mm"},
      {"G71\nT1C1\nT1\nX1.0Y1.0\n", inch, 1, "the file says G71 (mm), --units inch says otherwise"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.text);
    DrillReadResult r = read_excellon(c.text, c.options);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error.line, c.line);
    EXPECT_NE(r.error.reason.find(c.reason), std::string::npos) << r.error.reason;
  }
}

// Four readings checked against hand-made files with known holes.
TEST(Excellon, FormatOneEndsAtM02CommentsInParenthesesAndOldMacLineEndsAreRead) {
  const std::vector<Case> cases = {
      // Under FMAT,1 M02 is the end of the program: nothing after it is bored.
      {"FMAT,1 M02", "M48\nFMAT,1\nMETRIC\nT1C1\n%\nT1\nX1.0Y1.0\nM02\nX2.0Y2.0\n", {}, {{1, 1, 1}}},
      {"FMAT,1 M02 at the end", "M48\nFMAT,1\nMETRIC\nT1C1\n%\nT1\nX1.0Y1.0\nX3.0Y1.0\nM02\n", {},
       {{1, 1, 1}, {1, 3, 1}}},
      {"FMAT,1 M02 with the last hole", "M48\nFMAT,1\nMETRIC\nT1C1\n%\nT1\nX1.0Y1.0\nX3.0Y1.0M02\nX4.0Y1.0\n", {},
       {{1, 1, 1}, {1, 3, 1}}},
      // Under FMAT,2 M30 ends it, and a hole on its line is bored.
      {"FMAT,2 M30 with a hole", "M48\nFMAT,2\nMETRIC\nT1C1\n%\nT1\nX1.0Y1.0M30\nX2.0Y2.0\n", {}, {{1, 1, 1}}},
      {"(...) comments", "M48\n(made by hand)\nMETRIC\nT1C1 (1 mm)\n%\nT1\n(pins)\nX1.0Y1.0(pin 1; top)\nX2.0(x)Y3.0\nM30\n",
       {}, {{1, 1, 1}, {1, 2, 3}}},
      {"CR line ends", "M48\rMETRIC\rT1C1\rT2C2\r%\rT1\rX1.0Y1.0\rT2\rX2.0Y3.0\rM30\r", {}, {{1, 1, 1}, {2, 2, 3}}},
      {"CR LF and CR", "M48\r\nMETRIC\rT1C1\r\n%\rT1\r\n\rX1.0Y1.0\r\rX4.0Y1.0\n", {}, {{1, 1, 1}, {1, 4, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DrillReadResult r = read_excellon(c.text, c.options);
    ASSERT_TRUE(r.ok) << r.error.reason;
    const std::vector<At> got = holes_of(r.file);
    ASSERT_EQ(got.size(), c.holes.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].tool, c.holes[i].tool) << i;
      EXPECT_NEAR(got[i].x, c.holes[i].x, 1e-9) << i;
      EXPECT_NEAR(got[i].y, c.holes[i].y, 1e-9) << i;
    }
    EXPECT_TRUE(r.file.warnings.empty()) << warnings_of(r.file);
    if (std::string(c.name).rfind("CR", 0) == 0) {
      EXPECT_NEAR(r.file.tools[0].diameter_mm, 1.0, 1e-12);
    }
  }
}

TEST(Excellon, AWarningQuotesTheFilesOwnText) {
  DrillReadResult r =
      read_excellon("M48\nFMAT,2\nMETRIC\nPlot Mode, On\nT1C1\n%\nT1\nM02\nG007\nM099\nX1.0Y1.0\nM30\n", {});
  ASSERT_TRUE(r.ok) << r.error.reason;
  EXPECT_TRUE(any_warning(r.file, "line 4: \"Plot Mode, On\" is not understood")) << warnings_of(r.file);
  EXPECT_TRUE(any_warning(r.file, "line 8: M02 is not understood")) << warnings_of(r.file);
  EXPECT_TRUE(any_warning(r.file, "line 9: G007 is not understood")) << warnings_of(r.file);
  EXPECT_TRUE(any_warning(r.file, "line 10: M099 is not understood")) << warnings_of(r.file);
  EXPECT_FALSE(any_warning(r.file, "M2 ")) << warnings_of(r.file);
}

}  // namespace
}  // namespace vexul::plan
