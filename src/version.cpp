// The version line, from the build's version and git revision.
#include "version.h"

#include <cstdio>
#include <cstring>

#include "git_revision.h"

namespace vexul {

std::string version_line(const char* program) {
  return std::string(program) + " " VEXUL_VERSION " (git " VEXUL_GIT_REVISION ")";
}

bool answered_help_or_version(int argc, char** argv, const char* usage, const char* program) {
  if (argc != 2) return false;
  if (std::strcmp(argv[1], "--help") == 0) {
    std::fputs(usage, stdout);
    return true;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s\n", version_line(program).c_str());
    return true;
  }
  return false;
}

}  // namespace vexul
