// Where vexul-view may write its picture: never over a file that it reads or
// that a run of the job's folder needs, nor over anything that stands there
// and is not a picture it could have written.
#pragma once
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/outcome.h"

namespace vexul::view {

// Fine when output is no such file; a refusal that names the file otherwise.
// read: every file the view reads (the hole file or the plan, the machine
// file, the settings, the plan and the log given).
Outcome check_picture_target(Disk& disk, const std::string& output, const std::vector<std::string>& read);

}  // namespace vexul::view
