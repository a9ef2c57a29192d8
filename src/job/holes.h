// The hole file reader and the line parser convert, shared with the
// execution loop.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace vexul {

struct Hole {
  int16_t x;  // hole-file units
  int16_t y;
};

constexpr int kMaxHoles = 10000;
constexpr int kLineMax = 17;  // characters of a line, before its terminator
// 16 MB: far more than 10000 holes with any echo lines a CAM program writes.
constexpr size_t kMaxHoleFileBytes = size_t{16} << 20;

// Coordinates of the current and the previous hole: whole numbers of
// hole-file units.
extern double x, y, xold, yold;

// The line buffer of the hole file reader, the job-file reader and convert.
extern char line[kLineMax + 1];

// Parses line: a coordinate line (X or Y first) sets x and/or y; any other
// line is echoed in the echo window. koord is where the first digit run
// starts (both callers pass 2). Returns the first number of the line.
int32_t convert(char koord);

enum class HoleFileResult {
  read,         // the table and the count are filled
  open_failed,  // cannot be opened or read; errno tells why
  refused,      // not a file, too large, or beyond the limits; message names the line and the fault
};

// Reads the hole file into koord (kMaxHoles entries) and sets count. A
// regular file or an unnamed pipe (process substitution); anything else is
// refused. Throws Stop when a signal arrives while it is read.
HoleFileResult read_hole_file(const char* name, Hole* koord, uint16_t& count, std::string& message);

// The same from the file's bytes, already read; name is only for the message.
HoleFileResult read_hole_bytes(const std::string& bytes, const char* name, Hole* koord, uint16_t& count,
                               std::string& message);

}  // namespace vexul
