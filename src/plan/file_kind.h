// Files that are not drill files, told apart before they are read as one:
// a Gerber layer, a G-code program, a PDF drawing, a ZIP of a fabrication
// set, an empty file. Each is named for what it is, with what to export.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace vexul::plan {

// Why the bytes are not a drill file, or nothing when they may be one.
std::optional<std::string> not_a_drill_file(const std::string& bytes);

// The names of the files a ZIP archive holds, from its central directory;
// empty when the bytes are not a readable one.
std::vector<std::string> zip_names(const std::string& bytes);

}  // namespace vexul::plan
