// Fuzzing the vexul.cfg reader: whatever the file holds, every setting the
// check lets through is a finite number, and no divisor is 0.
#include <cmath>
#include <string>

#include "fuzz_support.h"
#include "job/config.h"
#include "motion/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexul;
  using namespace vexul::fuzz;
  JobSettings js;
  MotionSettings ms;
  read_config_text(std::string(reinterpret_cast<const char*>(data), size), js, ms);

  const Outcome usable = check_config(js, ms);
  if (!usable.ok()) {
    FUZZ_CHECK(usable.report().rfind("vexul.cfg: setting ", 0) == 0);
    return 0;
  }
  const double settings[] = {js.cycle_travel[kMotorX],     js.cycle_travel[kMotorY],
                             js.rehome_threshold[kMotorX], js.rehome_threshold[kMotorY],
                             js.h_hod, js.h_hodlow,
                             ms.A,       ms.AD1,     ms.AD2};
  for (double s : settings) FUZZ_CHECK(std::isfinite(s));
  const double divisors[] = {js.cycle_travel[kMotorX], js.cycle_travel[kMotorY], ms.A, ms.AD1, ms.AD2};
  for (double d : divisors) FUZZ_CHECK(d != 0.0);
  return 0;
}
