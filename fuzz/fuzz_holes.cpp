// Fuzzing the hole file reader: a refusal names a line of the file (a
// board's plan is refused whole), and a CAD drill file's quotes that line;
// the table it fills stays within its limits, holds one hole per coordinate
// line, and every hole goes through a job file line and back unchanged; any
// file at all, behind a drill file's header, is refused at the header.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "job/board.h"
#include "job/execution.h"
#include "job/holes.h"
#include "job/ordering.h"
#include "platform/report.h"

namespace vexul::fuzz {
namespace {

constexpr uint8_t kCtrlZ = 26;

// The lines of the file as DOS text mode gives them: a carriage return
// before a line feed gone, the data ended at the first Ctrl-Z. The text after
// the last line feed is a line of its own, even an empty one.
std::vector<std::string_view> dos_lines(const uint8_t* data, size_t size, std::string& text) {
  text.clear();
  for (size_t i = 0; i < size && data[i] != kCtrlZ; ++i)
    if (data[i] != '\r' || i + 1 == size || data[i + 1] != '\n') text += static_cast<char>(data[i]);
  std::vector<std::string_view> lines;
  size_t from = 0;
  for (size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
    lines.emplace_back(text.data() + from, end - from);
  lines.emplace_back(text.data() + from, text.size() - from);
  return lines;
}

bool is_coordinate(std::string_view l) { return !l.empty() && (l[0] == 'X' || l[0] == 'Y'); }

// 1 to 5 digits from at, then stop; the value, or -1.
long digits_at(std::string_view l, size_t& at, char stop) {
  long v = 0;
  size_t n = 0;
  for (; at < l.size() && l[at] >= '0' && l[at] <= '9'; ++at, ++n) v = v * 10 + (l[at] - '0');
  if (n == 0 || n > 5 || (stop != 0 && (at >= l.size() || l[at] != stop))) return -1;
  if (stop == 0 && at != l.size()) return -1;
  return v;
}

// A line of the machine's own form, "X+00120Y+00340", gives both numbers
// whatever the sign characters are (but NUL, which ends the line's text).
bool plain_line(std::string_view l, long& hx, long& hy) {
  if (l.size() < 6 || l.size() > static_cast<size_t>(kLineMax) || l[0] != 'X') return false;
  if (l.find('\0') != std::string::npos) return false;
  size_t at = 2;
  hx = digits_at(l, at, 'Y');
  if (hx < 0) return false;
  at += 2;
  hy = digits_at(l, at, 0);
  return hy >= 0;
}

// Every hole through the job file's form and the loop's own reader; each
// position once, since a fuzzed file repeats one hole thousands of times.
void check_job_lines(const Hole* koord, uint16_t count) {
  std::vector<Hole> holes(koord, koord + count);
  const auto by_place = [](const Hole& a, const Hole& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; };
  std::sort(holes.begin(), holes.end(), by_place);
  holes.erase(std::unique(holes.begin(), holes.end(), [](const Hole& a, const Hole& b) { return a.x == b.x && a.y == b.y; }),
              holes.end());
  std::string text;
  char one[32];
  for (const Hole& h : holes) {
    std::snprintf(one, sizeof one, kJobLine, h.x, h.y);
    text += one;
  }
  DosText in(text.data(), text.size());
  char line[kLineMax + 1] = {};
  double x = -1, y = -1;
  for (const Hole& h : holes) {
    read_job_line(in, line);
    FUZZ_CHECK(line[0] == 'X');
    parse_hole_line(line, x, y);
    FUZZ_CHECK(x == h.x && y == h.y);
  }
  read_job_line(in, line);  // the end: no hole line, and nothing more
  FUZZ_CHECK(line[0] != 'X' && line[0] != 'Y' && in.eof());
}

// A CAD drill file's refusal quotes the line it names as the reader saw
// it, or one of its pieces between lone carriage returns (an old Mac
// file's lines): up to a NUL, without trailing blanks, its first 40
// characters.
bool quotes(const std::string& message, std::string_view piece) {
  std::string seen(piece.substr(0, std::min(piece.size(), piece.find('\0'))));
  while (!seen.empty() && (seen.back() == ' ' || seen.back() == '\t')) seen.pop_back();
  return message.find(": \"" + visible(seen.substr(0, 40)) + "\": ") != std::string::npos;
}

void check_quoted(const std::string& message, std::string_view line) {
  bool found = false;
  for (size_t from = 0; !found && from <= line.size();) {
    const size_t end = std::min(line.size(), line.find('\r', from));
    found = quotes(message, line.substr(from, end - from));
    from = end + 1;
  }
  FUZZ_CHECK(found);
}

// Whatever follows a drill file's header, the file is refused at its unit
// line: nothing later in the file stands before that judgement.
void check_drill_header_found(const std::string& bytes) {
  static Hole koord[kMaxHoles];
  uint16_t count = 0;
  std::vector<std::string> echo;
  const Outcome r = read_hole_bytes("M48\r\nINCH,LZ\r\n" + bytes, "board.drl", koord, count, echo);
  FUZZ_CHECK(!r.ok() && r.report().rfind("board.drl: line 2: \"INCH,LZ\": the unit line of a CAD drill file", 0) == 0);
}

}  // namespace
}  // namespace vexul::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexul;
  using namespace vexul::fuzz;
  static Hole koord[kMaxHoles];
  uint16_t count = 0xFFFF;
  std::vector<std::string> echo = {"left from before"};
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const Outcome result = read_hole_bytes(bytes, "board.drl", koord, count, echo);
  FUZZ_CHECK(result.ok() || result.errnum() == 0);  // refused for what it holds, never for the system
  const std::string& message = result.report();

  std::string text;
  const std::vector<std::string_view> lines = dos_lines(data, size, text);
  check_drill_header_found(bytes);
  if (!result.ok()) {
    FUZZ_CHECK(count == 0 && echo.empty());
    // A board's plan (a text that begins with a brace) is refused whole.
    if (looks_like_plan(bytes)) {
      FUZZ_CHECK(message.rfind("board.drl: a board's plan through a pipe", 0) == 0);
      return 0;
    }
    FUZZ_CHECK(message.rfind("board.drl: line ", 0) == 0);
    const long named = std::atol(message.c_str() + std::strlen("board.drl: line "));
    FUZZ_CHECK(named >= 1 && named <= static_cast<long>(lines.size()));
    // A line of the limits is a coordinate line; any other line refused
    // shows a drill file, and the refusal points to vexul-plan.
    FUZZ_CHECK(is_coordinate(lines[named - 1]) || message.find("goes through vexul-plan first") != std::string::npos);
    if (message.find("goes through vexul-plan first") != std::string::npos) check_quoted(message, lines[named - 1]);
    return 0;
  }
  FUZZ_CHECK(!looks_like_plan(bytes));
  size_t coordinate_lines = 0;
  long hx, hy;
  for (std::string_view l : lines) {
    if (!is_coordinate(l)) continue;
    if (coordinate_lines < count && plain_line(l, hx, hy))
      FUZZ_CHECK(koord[coordinate_lines].x == hx && koord[coordinate_lines].y == hy);
    ++coordinate_lines;
  }
  FUZZ_CHECK(count <= kMaxHoles && count == coordinate_lines);
  // Every other line is handed back for the echo window, none drawn here.
  FUZZ_CHECK(echo.size() == lines.size() - coordinate_lines);
  for (int i = 0; i < count; ++i) FUZZ_CHECK(koord[i].x >= 0 && koord[i].y >= 0);
  check_job_lines(koord, count);
  return 0;
}
