// Writing a picture file whole, and the date that stands in its title.
#pragma once
#include <string>

#include "platform/outcome.h"

namespace vexul::picture {

// Writes text to a new file beside path and renames it over path, so a
// reader never finds half a picture and a link at path is not written
// through. Fails with what went wrong, the file named.
vexul::Outcome write_whole(const std::string& path, const std::string& text);

// "2026-12-22 14:05 UTC": now, or SOURCE_DATE_EPOCH when that is set, so that
// a picture made again from the same files comes out the same.
std::string picture_date();

}  // namespace vexul::picture
