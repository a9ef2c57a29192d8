// Writing a set of output files whole or not at all.
#pragma once
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/outcome.h"

namespace vexul::plan {

struct OutputFile {
  std::string name;  // in the output directory
  std::string content;
};

// Writes each file new beside its place and, once every one is written and
// every place is known to take it, renames them all into place. A rename that
// fails puts back what the ones before it replaced, so the folder holds the
// whole old set or the whole new one. A failure says what failed, with the
// file named, and which set stands. No file is written over keep (the drill
// file). A stop signal (see platform/stop.h) while the files are written
// throws Stop with them removed, the old set standing; one while they go
// into place is held back until the new set stands, then throws Stop.
// Every file and folder goes through disk.
Outcome write_all(Disk& disk, const std::string& dir, const std::vector<OutputFile>& files, const std::string& keep);

}  // namespace vexul::plan
