// The Excellon drill-file reader: the bytes of a drill file in, its tools,
// holes and slots out, in millimetres and in the file's own coordinates. No
// I/O here, so anything can drive it with a buffer.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace vexul::plan {

enum class Units { mm, inch };

// Which zeros the file's integer-coded numbers leave out. "LZ" in a file
// says the leading zeros are kept, so the trailing ones are dropped.
enum class Zeros { leading_dropped, trailing_dropped };

struct DigitFormat {
  int integer = 0;   // digits before the implied decimal point
  int decimals = 0;  // digits after it
};

// What the operator says about a file that cannot say it itself; each given
// value wins over the file.
struct DrillOptions {
  std::optional<Units> units;
  std::optional<DigitFormat> format;
  std::optional<Zeros> zeros;
  // A file that states its own unit is rarely wrong: --units against it is
  // refused unless this is said as well.
  bool force_units = false;
};

struct Tool {
  int number = 0;             // T1 and T01 are both 1
  double diameter_mm = 0;     // 0 when the file never gives it
  bool defined = false;       // a size came from the file (a C or a comment)
  std::string file;           // of several drill files, the one it is from
};

struct DrillHole {
  int tool = 0;  // index into DrillFile::tools
  double x = 0, y = 0;  // mm
  int line = 0;
  int source = 0;  // of several drill files, which
};

// A slot or a routed cut: a straight path of the tool from one end to the other.
struct DrillSlot {
  int tool = 0;
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // mm
  int line = 0;
  int source = 0;
};

struct DrillFile {
  std::vector<Tool> tools;  // in the order the file first names them
  std::vector<DrillHole> holes;
  std::vector<DrillSlot> slots;
  int arcs_left_out = 0;  // routed arcs (G02/G03 with the tool down)
  Units units = Units::inch;  // the unit its numbers were first read in
  bool units_declared = false;
  std::vector<std::string> sources;  // of several drill files read as one, their names  // the file names its unit (INCH, METRIC, M71, M72, G70, G71)
  std::vector<std::string> warnings;  // each names its line where it has one
};

struct DrillError {
  int line = 0;  // 0: the file as a whole
  std::string reason;
};

struct DrillReadResult {
  bool ok = false;
  DrillFile file;     // when ok
  DrillError error;   // when not
};

DrillReadResult read_excellon(const std::string& bytes, const DrillOptions& options);

// "T5", the name a tool goes by in messages and in the summary; of several
// drill files "board-NPTH.drl:T5".
std::string tool_name(const Tool& tool);

}  // namespace vexul::plan
