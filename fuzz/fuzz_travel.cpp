// Fuzzing the vexul.travel reader: whatever the file holds, a travel it lets
// through is two finite numbers above 0, and a refusal says why.
#include <cmath>
#include <string>

#include "fuzz_support.h"
#include "job/travel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexul;
  const std::string text(reinterpret_cast<const char*>(data), size);
  Travel travel;
  if (const Outcome parsed = parse_travel(text, travel); !parsed.ok()) {
    FUZZ_CHECK(!parsed.report().empty());
    return 0;
  }
  for (double v : {travel.x, travel.y}) FUZZ_CHECK(std::isfinite(v) && v > 0 && v <= 1e6);
  return 0;
}
