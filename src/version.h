// The project's version and the git revision the programs were built from,
// as every program's --version shows them.
#pragma once
#include <string>

namespace vexul {

// "<program> <version> (git <revision>)"
std::string version_line(const char* program);

}  // namespace vexul
