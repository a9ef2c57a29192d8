// The hole file reader and the line parser, shared with the execution loop.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/outcome.h"

namespace vexul {

struct Hole {
  int16_t x;  // hole-file units
  int16_t y;
};

constexpr int kMaxHoles = 10000;
constexpr int kLineMax = 17;  // characters of a line, before its terminator
// 16 MB: far more than 10000 holes with any echo lines a CAM program writes.
constexpr size_t kMaxHoleFileBytes = size_t{16} << 20;

// The current and the previous hole: whole numbers of hole-file units.
struct Coordinates {
  double x = 0, y = 0;        // the hole the table goes to
  double xold = 0, yold = 0;  // the hole before it: where the table stands
};

// Parses line (NUL-terminated, at most kLineMax characters): a coordinate
// line (X or Y first) sets x and/or y, its first number from position 2; any
// other line changes neither (the caller echoes it). Returns the first
// number of a coordinate line, 0 for another.
int32_t parse_hole_line(const char* line, double& x, double& y);

// A line of holes: X or Y first.
inline bool is_coordinate_line(const char* line) { return line[0] == 'X' || line[0] == 'Y'; }

// Reads the hole file through disk's reads, once, into koord (kMaxHoles
// entries) and sets count; echo takes the lines that are no coordinate lines,
// in order, for the echo window. Draws nothing. A regular file or an unnamed pipe (process substitution); anything else is
// refused. Fails with the system's reason ("File:: ...") when the file cannot
// be opened or read; is a refusal when it is not a file, too large, or beyond
// the limits, its report naming the line and the fault. Throws Stop when a
// signal arrives while it is read.
Outcome read_hole_file(Disk& disk, const char* name, Hole* koord, uint16_t& count, std::vector<std::string>& echo);

// Before anything moves: a regular hole file read once through the disk, so
// that its form, its travel and its holes all come from one reading. False,
// and bytes empty, for a pipe or a file that cannot be had: those are read,
// checked and reported when the holes are read after the start-up.
bool regular_hole_file_bytes(Disk& disk, const char* name, std::string& bytes);

// Why parse_hole_line would take this coordinate line wrongly, as a CAD
// drill file's lines are: a digit other than 0 where the sign stands
// (X120.65Y-80.01 would be X 20, Y 80), or a decimal point ending a number.
// Zero-padded and signed lines of the machine's own form (X00120Y00340,
// X+00120Y-00340, X+  120Y+  340) give an empty string.
std::string misread_hole_line(const char* line);

// The file's bytes against the limits of the table alone, nothing echoed or
// stored: the refusal read_hole_bytes would give.
Outcome check_hole_bytes(const std::string& bytes, const char* name);

// The same from the file's bytes, already read; name is only for the message.
Outcome read_hole_bytes(const std::string& bytes, const char* name, Hole* koord, uint16_t& count,
                        std::vector<std::string>& echo);

// A hole and the line of the file it is read from (the first line is 1).
struct NumberedHole {
  int32_t x = 0, y = 0;  // hole-file units
  long line = 0;
};

// The holes of a hole file's bytes as read_hole_file reads them, with their
// lines, and nothing echoed: for a check made before the screen is set up.
Outcome numbered_holes(const std::string& bytes, const char* name, std::vector<NumberedHole>& holes);
// The bytes as read_hole_file reads them (a regular file or an unnamed pipe,
// at most 16 MB), through the disk.
Outcome hole_file_bytes(Disk& disk, const char* name, std::string& bytes);

}  // namespace vexul
