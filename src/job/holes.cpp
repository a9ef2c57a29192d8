// The hole file reader: the file read once into memory, checked whole against
// the limits of the table, then its DOS text lines into the hole table; and
// the line parser.
#include "job/holes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "job/dos_text.h"
#include "job/board.h"
#include "job/drill_file.h"
#include "platform/files.h"
#include "platform/report.h"

namespace vexul {

namespace {

constexpr int kMaxDigits = 9;       // digits of a number that a 32-bit value holds whole
constexpr int32_t kMaxValue = 32767;  // the table holds signed 16-bit values
constexpr const char* kHoleFileFailure = "File:";  // the operator's name for a file that cannot be had

// Reads one line into buf (kLineMax + 1 characters) the way the reading loop
// does: the first character unlooked-at, then up to and including a line feed
// or a read that hit the end; the terminator goes over the last one stored.
// A line feed first is an empty line. Characters past kLineMax are passed
// over; the result tells whether there were any.
bool read_line(DosText& in, char* buf) {
  int c = in.get();
  if (c == '\n') {
    buf[0] = '\0';
    return false;
  }
  buf[0] = c == EOF ? kEndOfFile : static_cast<char>(c);
  int n = 1;
  bool overlong = false;
  for (;;) {
    c = in.get();
    const bool last = c == '\n' || c == EOF;
    if (n < kLineMax) {
      buf[n] = c == EOF ? kEndOfFile : static_cast<char>(c);
    } else if (!last) {
      overlong = true;
    }
    if (last) break;
    if (n < kLineMax) ++n;
  }
  buf[n] = '\0';
  return overlong;
}

// Digits of one number: text[start, end).
struct Run {
  int start;
  int end;
};

// The digit run from start; one that would start past the terminator is
// empty, so nothing left there by an earlier, longer line is read.
Run digit_run(const char* text, int length, int start) {
  if (start > length) return Run{length, length};
  Run run{start, start};
  while (text[run.end] >= '0' && text[run.end] <= '9') ++run.end;
  return run;
}

// Where the numbers of a coordinate line stand: the first from position 2;
// the second after a Y and the sign position behind the first.
struct Numbers {
  Run first;
  bool has_second;
  Run second;
};

Numbers find_numbers(const char* text) {
  const int length = static_cast<int>(strnlen(text, kLineMax + 1));
  Numbers n{digit_run(text, length, 2), false, Run{0, 0}};
  if (text[n.first.end] == 'Y') {
    n.has_second = true;
    n.second = digit_run(text, length, n.first.end + 2);
  }
  return n;
}

// The decimal value of a run; its first kMaxDigits digits.
int32_t run_value(const char* text, Run run) {
  int32_t value = 0;
  for (int i = run.start; i < run.end && i < run.start + kMaxDigits; ++i)
    value = value * 10 + (text[i] - '0');
  return value;
}

}  // namespace

int32_t parse_hole_line(const char* line, double& x, double& y) {
  if (!is_coordinate_line(line)) return 0;  // no defined value for a text line; no caller uses it
  const Numbers n = find_numbers(line);
  const int32_t kol = run_value(line, n.first);
  if (line[0] == 'X')
    x = kol;
  else
    y = kol;
  if (n.has_second) y = run_value(line, n.second);
  return kol;
}

std::string misread_hole_line(const char* text) {
  const Numbers n = find_numbers(text);
  auto sign_digit = [&](int at, char letter) -> std::string {
    if (text[at] < '1' || text[at] > '9') return "";
    return std::string("the ") + text[at] + " after " + letter + " stands where the sign goes and would be passed over";
  };
  std::string why = sign_digit(1, text[0]);
  if (why.empty() && text[n.first.end] == '.') why = "a decimal point would end the number";
  if (why.empty() && n.has_second) why = sign_digit(n.first.end + 1, 'Y');
  if (why.empty() && n.has_second && text[n.second.end] == '.') why = "a decimal point would end the number";
  return why;
}

namespace {

// What a file beyond the limits is refused for, one line at a time.
class LimitCheck {
 public:
  explicit LimitCheck(const char* name) : name_(name) {}

  // False, with the refusal kept, when the line is beyond the limits.
  bool line_ok(const char* text, bool overlong) {
    ++line_number_;
    if (!is_coordinate_line(text)) return true;
    if (++coordinate_lines_ > kMaxHoles) return refuse("more than 10000 coordinate lines");
    if (overlong) return refuse("coordinate line longer than 17 characters");
    const Numbers n = find_numbers(text);
    if (!number_ok(text, n.first, text[0])) return false;
    return !n.has_second || number_ok(text, n.second, 'Y');
  }
  const Outcome& refusal() const { return refusal_; }

 private:
  bool number_ok(const char* text, Run run, char axis) {
    char what[64];
    const int digits = run.end - run.start;
    if (digits > kMaxDigits) {
      std::snprintf(what, sizeof what, "%c value has %d digits, more than 9", axis, digits);
      return refuse(what);
    }
    const int32_t value = run_value(text, run);
    if (value <= kMaxValue) return true;
    std::snprintf(what, sizeof what, "%c value %ld is above 32767", axis, static_cast<long>(value));
    return refuse(what);
  }

  bool refuse(const char* what) {
    refusal_ = Outcome::refusal(std::string(name_) + ": line " + std::to_string(line_number_) + ": " + what);
    return false;
  }

  const char* name_;
  Outcome refusal_;
  long line_number_ = 0;
  int coordinate_lines_ = 0;
};

// The whole file, first as a whole (no board's plan, no CAD drill file),
// then against the limits, before anything is echoed or stored. A plan
// named as a file is a board's run before this; one that comes here came
// through a pipe, where its hole files cannot be found beside it.
Outcome within_limits(const std::string& bytes, const std::string& name) {
  if (looks_like_plan(bytes))
    return Outcome::refusal(name + ": a board's plan through a pipe: name the plan's file (vexul board.plan.json), "
                                   "with its hole files beside it");
  if (Outcome form = check_hole_bytes_form(bytes, name.c_str()); !form.ok()) return form;
  char text[kLineMax + 1];
  LimitCheck check(name.c_str());
  DosText in(bytes.data(), bytes.size());
  bool ok = true;
  while (ok && !in.eof()) ok = check.line_ok(text, read_line(in, text));
  return check.refusal();
}

// A line that sets only one of X and Y keeps the other from the line before.
void read_holes(const std::string& bytes, Hole* koord, uint16_t& count, std::vector<std::string>& echo) {
  char line[kLineMax + 1] = {};
  double x = 0, y = 0;
  DosText in(bytes.data(), bytes.size());
  while (!in.eof()) {
    read_line(in, line);
    parse_hole_line(line, x, y);
    if (!is_coordinate_line(line)) echo.emplace_back(line);
    if (is_coordinate_line(line)) {
      koord[count].x = static_cast<int16_t>(static_cast<int32_t>(x));
      koord[count].y = static_cast<int16_t>(static_cast<int32_t>(y));
      ++count;
    }
  }
}

// The file's bytes, read once: a file that a CAM program or a copy is still
// writing is taken as it stood, and the holes come from the bytes that were
// checked. A pipe given as the argument is read to its end.
Outcome load(Disk& disk, const char* name, std::string& bytes) {
  const Opened opened = open_regular(disk, name, O_RDONLY, true);
  // The system's reason under the hole file's failure text; a kind under the file's name.
  if (!opened.ok() && opened.kind.empty()) return Outcome::system_error(kHoleFileFailure, opened.failure.errnum());
  if (!opened.ok()) return opened.failure;
  const int fd = opened.fd;
  bool ok;
  try {
    ok = read_all(fd, kMaxHoleFileBytes, bytes, disk);
  } catch (...) {
    disk.close(fd);
    throw;
  }
  const int err = errno;
  disk.close(fd);
  if (!ok) return Outcome::system_error(kHoleFileFailure, err);
  if (bytes.size() > kMaxHoleFileBytes)
    return Outcome::refusal(visible(name) + ": more than " + std::to_string(kMaxHoleFileBytes) +
                            " bytes (16 MB), larger than any hole file can be");
  return Outcome();
}

}  // namespace

Outcome read_hole_file(Disk& disk, const char* name, Hole* koord, uint16_t& count, std::vector<std::string>& echo) {
  count = 0;
  echo.clear();
  std::string bytes;
  Outcome loaded = load(disk, name, bytes);
  if (!loaded.ok()) return loaded;
  return read_hole_bytes(bytes, name, koord, count, echo);
}

Outcome check_hole_bytes(const std::string& bytes, const char* name) { return within_limits(bytes, visible(name)); }

Outcome hole_file_bytes(Disk& disk, const char* name, std::string& bytes) { return load(disk, name, bytes); }

Outcome numbered_holes(const std::string& bytes, const char* name, std::vector<NumberedHole>& holes) {
  holes.clear();
  if (Outcome usable = within_limits(bytes, visible(name)); !usable.ok()) return usable;
  char line[kLineMax + 1] = {};
  double x = 0, y = 0;
  long number = 0;
  DosText in(bytes.data(), bytes.size());
  while (!in.eof()) {
    read_line(in, line);
    ++number;
    if (!is_coordinate_line(line)) continue;
    parse_hole_line(line, x, y);
    holes.push_back({static_cast<int32_t>(x), static_cast<int32_t>(y), number});
  }
  return Outcome();
}

bool regular_hole_file_bytes(Disk& disk, const char* name, std::string& bytes) {
  struct stat st;
  bytes.clear();
  if (disk.stat(name, st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (load(disk, name, bytes).ok()) return true;
  bytes.clear();
  return false;
}

Outcome read_hole_bytes(const std::string& bytes, const char* name, Hole* koord, uint16_t& count,
                        std::vector<std::string>& echo) {
  count = 0;
  echo.clear();
  Outcome usable = within_limits(bytes, visible(name));
  if (!usable.ok()) return usable;
  read_holes(bytes, koord, count, echo);
  return Outcome();
}

}  // namespace vexul
