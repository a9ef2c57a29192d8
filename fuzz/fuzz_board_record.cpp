// Fuzzing the places of boards as vexul reads them back from vexul.board:
// the text is refused naming a line, or every line is a place naming a job
// from 1 and a hole that fits the hole numbers, each plan once, and the
// places written again read back the same; a single record reads back the
// same written again; and text that a hole file's run would read as a number
// above 0 is never a board's record.
#include <string>

#include "fuzz_support.h"
#include "job/board_places.h"
#include "job/resume.h"

namespace {

void check_places(const std::string& text) {
  using namespace vexul;
  BoardPlaces places;
  const Outcome read = places.read(text);
  if (!read.ok()) {
    FUZZ_CHECK(read.report().rfind("line ", 0) == 0);
    return;
  }
  for (const BoardRecord& r : places.records()) FUZZ_CHECK(r.job >= 1 && places.of(r.sha256) == &r);
  BoardPlaces back;
  FUZZ_CHECK(back.read(places.text()).ok());
  FUZZ_CHECK(back.text() == places.text());
  FUZZ_CHECK(back.records().size() == places.records().size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexul;
  const std::string text(reinterpret_cast<const char*>(data), size);
  check_places(text);
  BoardRecord r;
  if (!read_board_record(text, r)) return 0;
  FUZZ_CHECK(r.job >= 1);
  BoardRecord back;
  FUZZ_CHECK(read_board_record(board_record_text(r), back));
  FUZZ_CHECK(back.plan == r.plan || board_record_text(back) == board_record_text(r));
  FUZZ_CHECK(back.sha256 == r.sha256 || board_record_text(back) == board_record_text(r));
  FUZZ_CHECK(back.job == r.job && back.hole == r.hole);
  // What a hole file's run makes of the same bytes: no number.
  const uint16_t number = read_resume_number(std::string(reinterpret_cast<const char*>(data), size));
  FUZZ_CHECK(number == 0);
  return 0;
}
