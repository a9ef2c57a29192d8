// Writing a set of output files whole or not at all.
#pragma once
#include <string>
#include <vector>

namespace vexul::plan {

struct OutputFile {
  std::string name;  // in the output directory
  std::string content;
};

// Writes each file beside its place (name.tmp) and renames them all into
// place once every one is written; on a failure removes what it wrote and
// names the file and the system's reason in error.
bool write_all(const std::string& dir, const std::vector<OutputFile>& files, std::string& error);

}  // namespace vexul::plan
