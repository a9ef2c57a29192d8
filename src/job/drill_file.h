// Telling a CAD drill file or a G-code program from a hole file of the
// machine's, before any of it is read as holes.
#pragma once
#include <string>

#include "platform/outcome.h"

namespace vexul {

// The file as a whole, from its bytes alone: refused, naming its first line
// that shows it and pointing to vexul-plan, when it is a CAD drill file (a
// tool defined with its size, a unit or number-format line, a change of
// tool, a coordinate line the reader would take wrongly) or a G-code
// program. A hole file's text lines (%, "M48 demo board", M30, a drill and
// its count) and its signed, zero-padded and blank-padded lines pass.
Outcome check_hole_bytes_form(const std::string& bytes, const char* name);

}  // namespace vexul
