// A board's resume record in vexul.pos: read back only when it is whole and
// within range, and never a number to a hole file's run.
#include <gtest/gtest.h>

#include <cstdio>

#include "job/resume.h"
#include "job/run_record.h"

namespace vexul::test {
namespace {

uint16_t as_hole_file_reads(const std::string& text) {
  std::FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  const uint16_t n = read_resume_number(f);
  std::fclose(f);
  return n;
}

TEST(BoardRecord, ReadBackOnlyWhenWholeAndWithinRange) {
  const BoardRecord r{"boards/b.plan.json", std::string(64, 'c'), 3, 17};
  const std::string written = board_record_text(r);
  EXPECT_EQ(as_hole_file_reads(written), 0);
  BoardRecord back;
  ASSERT_TRUE(read_board_record(written, back));
  EXPECT_EQ(back.plan, r.plan);
  EXPECT_EQ(back.sha256, r.sha256);
  EXPECT_EQ(back.job, 3u);
  EXPECT_EQ(back.hole, 17);
  const char* refused[] = {
      "", "0", "17", "{}", "[1]",
      "{\"board\":\"b\",\"sha256\":\"x\",\"job\":0,\"hole\":1}",      // jobs count from 1
      "{\"board\":\"b\",\"sha256\":\"x\",\"job\":1,\"hole\":65536}",  // no such hole number
      "{\"board\":\"b\",\"sha256\":\"x\",\"job\":-1,\"hole\":1}",
      "{\"board\":\"b\",\"sha256\":\"x\",\"job\":1.5,\"hole\":1}",
      "{\"board\":\"b\",\"job\":1,\"hole\":1}",
      "{\"board\":\"b\",\"sha256\":\"x\",\"job\":1,\"hole\":1",  // cut off
  };
  for (const char* text : refused) EXPECT_FALSE(read_board_record(text, back)) << text;
}

}  // namespace
}  // namespace vexul::test
