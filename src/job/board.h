// A whole board as one run bores it: the jobs of a plan in their order, each
// hole file's bytes as they were checked against the plan before anything
// moved, and the plan's figures of time.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexul {

struct BoardJob {
  std::string file;   // the hole file as the plan names it
  std::string path;   // where it was read, beside the plan
  std::string drill;  // "D 0.80mm", the drill to fit
  std::string sha256;  // the content hash the plan records for the file
  std::string bytes;   // the file's content, checked against sha256
  long holes = 0;
  double time_s = -1;  // the plan's machine time of the job; below 0: none
};

struct Board {
  std::string path;    // the plan as the operator named it
  double unit_mm = 0;  // the plan's hole-file unit, millimetres
  // The cof_pox and cof_poy the plan was made with; none: made without
  // settings.
  std::optional<std::array<double, 2>> cof;
  std::string sha256;  // of the plan's bytes: the identity a resume record carries
  std::vector<BoardJob> jobs;  // in the order they are bored
};

// A content hash as the plan and the places of boards write it: 64
// lowercase hex digits.
inline bool is_sha256_hex(std::string_view s) {
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A plan is a JSON object: its first byte other than white space is "{". No
// hole file begins so; a hole file's first line is a coordinate line or a
// text line such as "D 0.80mm 12" or "%".
inline bool looks_like_plan(std::string_view bytes) {
  const size_t first = bytes.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && bytes[first] == '{';
}

}  // namespace vexul
