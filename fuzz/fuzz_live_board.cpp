// Fuzzing the live page's reading of a run log: any log, read line by line
// as the page reads it while it grows, gives a board whose holes bored are
// never more than its holes, a state the page names, and a state that reads
// the same when the log is read again from its start; a line cut anywhere
// and read in two looks gives what it gives read whole.
#include <string>

#include "fuzz_support.h"
#include "view/live_board.h"

namespace {

using namespace vexul;

view::LiveBoard small_board() {
  return view::LiveBoard("b.plan.json", "S",
                         {{"a.txt", "D 0.60mm", {{1, 1}, {2, 2}, {3, 3}}, 6.0}, {"b.txt", "D 0.80mm", {{4, 4}}, -1}});
}

// The bytes up to their last line feed, taken as the page takes them.
void read_into(view::LiveBoard& board, const std::string& bytes, size_t& number) {
  RunLogRead read;
  size_t at = 0;
  for (size_t end; (end = bytes.find('\n', at)) != std::string::npos; at = end + 1) {
    if (!parse_run_log_line(std::string_view(bytes).substr(at, end - at), ++number, read)) {
      board.refused(read.error);
      read.error.clear();
    }
  }
  for (const RunLogLine& l : read.events) board.take(l);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  view::LiveBoard board = small_board();
  size_t number = 0;
  read_into(board, bytes, number);
  FUZZ_CHECK(board.bored() <= board.holes());
  const std::string state = board.state_json().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  FUZZ_CHECK(state.find("\"state\":\"") != std::string::npos);

  board.forget();
  number = 0;
  read_into(board, bytes, number);
  FUZZ_CHECK(board.state_json().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) == state);

  // The same log read in two looks, split after any of its lines.
  const size_t split = bytes.find('\n', size / 2);
  if (split != std::string::npos) {
    view::LiveBoard twice = small_board();
    number = 0;
    read_into(twice, bytes.substr(0, split + 1), number);
    read_into(twice, bytes.substr(split + 1), number);
    FUZZ_CHECK(twice.state_json().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) == state);
  }
  return 0;
}
