// A board's place in vexul.board: read back only when it is whole and
// within range, and never a number to a hole file's run; the places of a
// folder's plans, each plan's its own.
#include <gtest/gtest.h>

#include <cstdio>

#include "fakes.h"
#include "job/resume.h"
#include "run_support.h"
#include "job/board_places.h"

namespace vexul::test {
namespace {

uint16_t as_hole_file_reads(const std::string& text) {
  return read_resume_number(text);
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
      "{\"board\":\"b\",\"sha256\":\"x\",\"job\":1,\"hole\":1}",  // no hash of 64 hex digits
  };
  for (const char* text : refused) EXPECT_FALSE(read_board_record(text, back)) << text;
}

// Given the places of three plans, a board's run moves its own place and
// drops that of its plan before it changed, where it stood; a done board
// takes its places away; every other plan's line stays as it was.
TEST(BoardPlaces, EachPlanHasOneLineAndTheOthersStay) {
  const std::string ours(64, 'c'), before(64, 'b'), other(64, 'a');
  const std::string text = board_record_text({"o.plan.json", other, 1, 2}) +
                           board_record_text({"b.plan.json", before, 2, 3}) +
                           board_record_text({"x.plan.json", std::string(64, 'd'), 3, 4});
  Disk disk;
  BoardPlaces places;
  ASSERT_TRUE(places.read(text).ok());
  Board board;
  board.path = "b.plan.json";
  board.sha256 = ours;
  EXPECT_EQ(places.of(ours), nullptr);
  ASSERT_NE(places.of_plan_before(disk, board), nullptr);
  EXPECT_EQ(places.of_plan_before(disk, board)->sha256, before);
  places.set(disk, board, {"b.plan.json", ours, 1, 5});
  EXPECT_EQ(places.text(), board_record_text({"o.plan.json", other, 1, 2}) +
                               board_record_text({"b.plan.json", ours, 1, 5}) +
                               board_record_text({"x.plan.json", std::string(64, 'd'), 3, 4}));
  EXPECT_EQ(places.of_plan_before(disk, board), nullptr);
  places.remove(disk, board);
  EXPECT_EQ(places.text(), board_record_text({"o.plan.json", other, 1, 2}) +
                               board_record_text({"x.plan.json", std::string(64, 'd'), 3, 4}));
  EXPECT_FALSE(places.add_unless_held({"o2.plan.json", other, 3, 3})) << "a plan's own line is newer";
  EXPECT_TRUE(places.add_unless_held({"b.plan.json", ours, 2, 1}));
  EXPECT_EQ(places.of(ours)->job, 2u);
}

// Given a place whose plan is named by another path to the same file, the
// disk tells it for this board's plan before it changed; a name of no file
// is told by its name alone.
TEST(BoardPlaces, APlanNamedAnotherWayIsTheSamePlanThroughTheDisk) {
  ScratchDir dir;
  dir.write("b.plan.json", "{}");
  Disk disk;
  BoardPlaces places;
  ASSERT_TRUE(places.read(board_record_text({dir.path() + "/./b.plan.json", std::string(64, 'b'), 1, 2})).ok());
  Board board;
  board.path = dir.file("b.plan.json");
  board.sha256 = std::string(64, 'c');
  EXPECT_NE(places.of_plan_before(disk, board), nullptr);
  board.path = dir.file("c.plan.json");
  EXPECT_EQ(places.of_plan_before(disk, board), nullptr);
}

TEST(BoardPlaces, ALineThatIsNoPlaceIsRefusedWithItsNumber) {
  const std::string one = board_record_text({"o.plan.json", std::string(64, 'a'), 1, 2});
  const struct {
    std::string text;
    std::string error;  // empty: read
  } cases[] = {
      {"", ""},
      {one + "\n  \n", ""},
      {one + one, "line 2 names a plan that an earlier line names"},
      {"5\n", "line 1 is not a board's place"},
      {one + one.substr(0, 20), "line 2 is not a board's place"},
      // Nested deeper than a place ever is: refused before it is parsed.
      {one + std::string(100000, '[') + "\n", "line 2 is not a board's place"},
  };
  for (const auto& c : cases) {
    BoardPlaces places;
    const Outcome read = places.read(c.text);
    EXPECT_EQ(read.ok() ? "" : read.report(), c.error) << c.text.substr(0, 80);
  }
}

}  // namespace
}  // namespace vexul::test
