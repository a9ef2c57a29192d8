// The places of a folder's unfinished boards, vexul.board: one line of JSON
// for each plan whose run was cut short, naming the plan, its hash, the job
// and the hole whose plunge began last. It stands beside vexul.pos, which
// keeps a hole file's number alone, so that no run of one plan or hole file
// takes another's place.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "job/board.h"
#include "pc/pc.h"
#include "platform/files.h"
#include "platform/outcome.h"

namespace vexul {

constexpr const char* kBoardPlacesFile = "vexul.board";

// One board's place.
struct BoardRecord {
  std::string plan;    // the plan as the run named it
  std::string sha256;  // of the plan's bytes
  size_t job = 0;      // from 1
  uint16_t hole = 0;   // the hole whose plunge began last; 0: none of the job yet
};

// The record's text, one line of JSON with its line feed, and its reading:
// false for text that is no board's record (a hole number, nothing,
// anything else).
std::string board_record_text(const BoardRecord& r);
bool read_board_record(std::string_view text, BoardRecord& r);

// Far above the places of every plan a folder holds.
constexpr size_t kMostBoardPlacesBytes = size_t{1} << 20;

class BoardPlaces {
 public:
  // The places of the file's text; a line that is no place is refused with
  // its number, and so is a plan named twice.
  Outcome read(std::string_view text);
  std::string text() const;
  const std::vector<BoardRecord>& records() const { return records_; }

  // The place of the plan of this hash; nullptr when it has none.
  const BoardRecord* of(const std::string& sha256) const;
  // The place of a plan that names the file `plan`, of another hash: the
  // plan before it changed. nullptr when none.
  // The plan file is told from the board's through disk.
  const BoardRecord* of_plan_before(Disk& disk, const Board& board) const;
  // The board's place becomes r: its own place and that of its plan before
  // it changed give way, where they stood; any other plan's stays.
  void set(Disk& disk, const Board& board, const BoardRecord& r);
  // The board is done: its places, and those of its plan before it
  // changed, are gone.
  void remove(Disk& disk, const Board& board);
  // A place from elsewhere, unless its plan has one here.
  bool add_unless_held(const BoardRecord& r);

 private:
  std::vector<BoardRecord> records_;
};

class ResumeFile;

// vexul.board opened (made when missing) on the PC's disk and read. A board
// record that an earlier version left in vexul.pos (at pos_path) is taken
// over: added unless its plan has a place already, written, and vexul.pos
// then holds 0. Fails naming the file.
Outcome open_board_places(Pc& pc, ResumeFile& file, BoardPlaces& places, const std::string& pos_path);

// For a hole file's run: when vexul.pos holds a board record of an earlier
// version, it is taken over into vexul.board before the number is written
// over it. Nothing is touched otherwise.
Outcome take_over_old_board_record(Pc& pc, const std::string& pos_path);

}  // namespace vexul
