// Fuzzing the look at a file before it is read as a drill file: whatever the
// bytes, the ZIP listing stays within them and a refusal says what to do.
#include <string>

#include "fuzz_support.h"
#include "plan/file_kind.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexul::plan;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  size_t listed = 0;
  for (const std::string& name : zip_names(bytes)) listed += name.size();
  FUZZ_CHECK(listed <= size);
  if (const auto why = not_a_drill_file(bytes))
    FUZZ_CHECK(why->find("export the drill file") != std::string::npos || why->find("unpack it") != std::string::npos);
  return 0;
}
