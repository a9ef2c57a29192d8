// The date that stands in a picture's title.
#pragma once
#include <string>

#include "platform/outcome.h"

namespace vexul::picture {

// "2026-12-22 14:05 UTC": now, or SOURCE_DATE_EPOCH when that is set, so that
// a picture made again from the same files comes out the same.
std::string picture_date();

}  // namespace vexul::picture
