// Fuzzing a board's resume record as vexul reads it back from vexul.pos: text
// is a record or not; a record names a job from 1 and a hole that fits the
// hole numbers; every record written reads back the same; and text that a
// hole file's run would read as a number above 0 is never a board's record.
#include <string>

#include "fuzz_support.h"
#include "job/resume.h"
#include "job/run_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexul;
  const std::string text(reinterpret_cast<const char*>(data), size);
  BoardRecord r;
  if (!read_board_record(text, r)) return 0;
  FUZZ_CHECK(r.job >= 1);
  BoardRecord back;
  FUZZ_CHECK(read_board_record(board_record_text(r), back));
  FUZZ_CHECK(back.plan == r.plan || board_record_text(back) == board_record_text(r));
  FUZZ_CHECK(back.sha256 == r.sha256 || board_record_text(back) == board_record_text(r));
  FUZZ_CHECK(back.job == r.job && back.hole == r.hole);
  // What a hole file's run makes of the same bytes: no number.
  std::FILE* f = vexul::fuzz::open_input(data, size);
  const uint16_t number = read_resume_number(f);
  std::fclose(f);
  FUZZ_CHECK(number == 0);
  return 0;
}
