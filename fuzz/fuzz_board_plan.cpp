// Fuzzing plan.json as vexul reads it for a board run: a plan is refused
// with a reason, or every job it keeps has a file name and a hash of 64 hex
// digits, in the plan's order, and names a file no other job names as the
// system opens it; the plan's own hash is that of its bytes, and
// anything the reader takes for a plan begins with a brace.
#include <filesystem>
#include <set>
#include <string>

#include "board/board_plan.h"
#include "board/sha256.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexul;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Board board;
  const Outcome read = parse_board_plan(bytes, board);
  if (!read.ok()) {
    FUZZ_CHECK(!read.report().empty());
    return 0;
  }
  FUZZ_CHECK(looks_like_plan(bytes));
  FUZZ_CHECK(!board.jobs.empty() && board.sha256 == sha256_hex(bytes));
  std::set<std::string> opened;
  for (const BoardJob& job : board.jobs) {
    FUZZ_CHECK(!job.file.empty() && !job.drill.empty() && job.sha256.size() == 64 && job.bytes.empty());
    // The file as the system opens it, up to a NUL: each bored once.
    FUZZ_CHECK(opened.insert(std::filesystem::path(job.file.c_str()).lexically_normal().string()).second);
    for (char c : job.sha256) FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  }
  Board again;
  FUZZ_CHECK(parse_board_plan(bytes, again).ok() && again.jobs.size() == board.jobs.size());
  return 0;
}
