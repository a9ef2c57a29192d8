// The version line, from the build's version and git revision.
#include "version.h"

#include "git_revision.h"

namespace vexul {

std::string version_line(const char* program) {
  return std::string(program) + " " VEXUL_VERSION " (git " VEXUL_GIT_REVISION ")";
}

}  // namespace vexul
