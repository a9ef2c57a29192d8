// The project's version and the git revision the programs were built from,
// as every program's --version shows them.
#pragma once
#include <string>

namespace vexul {

// "<program> <version> (git <revision>)"
std::string version_line(const char* program);

// A program called with --help or --version alone: the usage text or the
// version line on standard output, and true (the program then ends with 0).
bool answered_help_or_version(int argc, char** argv, const char* usage, const char* program);

}  // namespace vexul
