// Fuzzing the resume file reader: a number at the start of the file is read
// as the 16-bit hole number it was written as; anything else reads as 0; and
// every number written reads back the same.
#include <cctype>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "job/resume.h"

namespace vexul::fuzz {
namespace {

uint16_t read_number(const uint8_t* data, size_t size) {
  return read_resume_number(std::string(reinterpret_cast<const char*>(data), size));
}

// The value the file's leading decimal number stands for, when it has one
// that fits an int: blanks, an optional sign, digits.
bool leading_number(const uint8_t* data, size_t size, long long& value) {
  size_t i = 0;
  while (i < size && std::isspace(data[i])) ++i;
  const bool negative = i < size && data[i] == '-';
  if (i < size && (data[i] == '-' || data[i] == '+')) ++i;
  const size_t first = i;
  long long v = 0;
  for (; i < size && std::isdigit(data[i]); ++i) {
    v = v * 10 + (data[i] - '0');
    if (v > 2147483648LL) return false;  // beyond what the reader takes whole
  }
  if (i == first) {
    value = 0;
    return true;
  }
  value = negative ? -v : v;
  return value >= -2147483648LL && value <= 2147483647LL;
}

}  // namespace
}  // namespace vexul::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexul::fuzz;
  const uint16_t n = read_number(data, size);
  long long want;
  if (leading_number(data, size, want)) FUZZ_CHECK(n == static_cast<uint16_t>(want));

  const std::string written = std::to_string(n);  // the file as write_number leaves it
  FUZZ_CHECK(read_number(reinterpret_cast<const uint8_t*>(written.data()), written.size()) == n);
  return 0;
}
