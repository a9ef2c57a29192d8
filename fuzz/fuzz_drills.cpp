// Fuzzing the reader of a workshop's drill rack (vexul-plan --drills FILE)
// and of a --drills list: whatever they hold, a rack let through is sorted,
// each drill once and above 0, and every diameter takes a drill of it or none.
#include <cmath>
#include <string>

#include "fuzz_support.h"
#include "plan/drills.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexul::plan;
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (bool file : {true, false}) {
    DrillRack rack;
    const vexul::Outcome read = file ? parse_drill_file(text, rack.diameters_mm)
                                     : parse_drill_list(text, rack.diameters_mm);
    if (!read.ok()) {
      FUZZ_CHECK(!read.report().empty());
      continue;
    }
    FUZZ_CHECK(!rack.diameters_mm.empty());
    for (size_t i = 0; i < rack.diameters_mm.size(); ++i) {
      FUZZ_CHECK(std::isfinite(rack.diameters_mm[i]) && rack.diameters_mm[i] > 0);
      if (i > 0) FUZZ_CHECK(rack.diameters_mm[i] > rack.diameters_mm[i - 1]);
    }
    for (double d : {0.05, 0.8, 1.0, 3.175, 50.0}) {
      const int i = drill_for(rack, d);
      FUZZ_CHECK(i >= -1 && i < static_cast<int>(rack.diameters_mm.size()));
      if (i >= 0) FUZZ_CHECK(rack.diameters_mm[i] <= d + 0.1 + 1e-6 && rack.diameters_mm[i] >= d - 0.05 - 1e-6);
    }
  }
  DrillTolerance t;
  if (parse_drill_tolerance(text, t)) FUZZ_CHECK(t.larger_mm >= 0 && t.smaller_mm >= 0 && t.larger_mm <= 10);
  return 0;
}
