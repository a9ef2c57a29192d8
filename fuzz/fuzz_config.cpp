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
  speedd = speedd2 = speedd3 = 0;
  A = AD1 = AD2 = 0;
  JobSettings js;
  std::FILE* f = open_input(data, size);
  FUZZ_CHECK(read_config(f, js));
  std::fclose(f);

  const std::string refusal = check_config(js);
  if (!refusal.empty()) {
    FUZZ_CHECK(refusal.rfind("vexul.cfg: setting ", 0) == 0);
    return 0;
  }
  const double settings[] = {js.cof_pox, js.cof_poy, js.pogresh_x, js.pogresh_y, js.h_hod, js.h_hodlow, A, AD1, AD2};
  for (double s : settings) FUZZ_CHECK(std::isfinite(s));
  const double divisors[] = {js.cof_pox, js.cof_poy, A, AD1, AD2};
  for (double d : divisors) FUZZ_CHECK(d != 0.0);
  return 0;
}
