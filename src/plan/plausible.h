// Numbers that cannot be right: drills no workshop has or a board no
// machine of this kind takes come from a file read with the wrong unit or
// digit format, and are refused with their likely cause rather than bored;
// one such tool among plausible ones is a marker, and is left out.
#pragma once
#include <string>
#include <vector>

#include "plan/drills.h"
#include "plan/excellon.h"
#include "platform/outcome.h"

namespace vexul::plan {

constexpr double kSmallestDrillMm = 0.1;
constexpr double kLargestDrillMm = 10;
constexpr double kLargestBoardMm = 500;

// A tool of the file's holes below 0.1 mm or above 10 mm, among tools of
// plausible sizes (four hits of 0.05 mm at the board's corners, a "tool" of
// 139.7 mm that draws the outline), is taken out of file with its holes and
// slots and listed in left_out (first_source 0), with its reason. A refusal
// with the reason and the option that mends it when the tools are
// implausible as a whole (every one of them, or every one plausible read in
// the other unit), or the holes span more than 500 mm. given: what the
// command line said about the file.
Outcome plausible(DrillFile& file, const DrillOptions& given, std::vector<LeftOut>& left_out);

}  // namespace vexul::plan
