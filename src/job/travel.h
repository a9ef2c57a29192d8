// The table's travel, vexul.travel beside vexul.cfg: how far the machine can
// move in X and in Y from its home corner, in hole-file units, as its owner
// measured it. The controller, vexul-plan and vexul-view read the same file.
#pragma once
#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/outcome.h"

namespace vexul {

constexpr const char* kTravelFile = "vexul.travel";

struct Travel {
  double x = 0, y = 0;  // hole-file units, above 0
};

// The file's text: two numbers, X then Y, blank- or line-separated, each
// from a '#' to the end of its line a comment. A refusal naming the line and
// the fault for anything else.
Outcome parse_travel(const std::string& text, Travel& travel);

// Reads the travel from path. No file there: travel stays empty and nothing
// is checked. A file that cannot be read or parsed, and a link whose file is
// not there, is a refusal naming path.
Outcome read_travel_file(Disk& disk, const std::string& path, std::optional<Travel>& travel);

// vexul.travel in the folder of the vexul.cfg at cfg_path.
std::string travel_beside(const std::string& cfg_path);

}  // namespace vexul

namespace vexul {

// The hole file read ahead of the start-up for the check, so that a pipe is
// read once: the phase that reads the holes takes these bytes when loaded.
// Given loaded, the check takes them as they are.
struct HoleFileAhead {
  bool loaded = false;
  std::string bytes;
};

// The controller's check before anything moves: every hole of hole_file
// must lie within the travel read from travel_path; the refusal names the
// first line beyond it. When the hole file cannot be read (its own phase
// reports that), the check passes.
Outcome holes_within_travel(Disk& disk, const char* hole_file, const Travel& travel, const std::string& travel_path,
                            HoleFileAhead& ahead);
// The same for a hole file's bytes already read (a board's, checked against
// its hash); hole_file is only for the message.
Outcome bytes_within_travel(const std::string& bytes, const char* hole_file, const Travel& travel,
                            const std::string& travel_path);

}  // namespace vexul
