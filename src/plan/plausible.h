// Numbers that cannot be right: a drill no workshop has or a board no
// machine of this kind takes comes from a file read with the wrong unit or
// digit format, and is refused with its likely cause rather than bored.
#pragma once
#include <string>

#include "plan/excellon.h"
#include "platform/outcome.h"

namespace vexul::plan {

constexpr double kSmallestDrillMm = 0.1;
constexpr double kLargestDrillMm = 10;
constexpr double kLargestBoardMm = 500;

// A refusal with the reason and the option that mends it when a drill of the
// file's holes is below 0.1 mm or above 10 mm, or its holes span more than
// 500 mm. given: what the command line said about the file.
Outcome plausible(const DrillFile& file, const DrillOptions& given);

}  // namespace vexul::plan
