// Fuzzing the bounded JSON reading under the plan and the places of boards:
// against nlohmann's own unbounded parse, a text within the bounds (taken
// from the input's first two bytes) reads as the same value, one nested
// deeper or holding more values is refused as beyond them, and a text that
// is no JSON is never read as some.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "job/bounded_json.h"

namespace {

using nlohmann::json;

struct Size {
  size_t depth = 0, values = 0;
};

// Every value counts, objects and arrays too; a key is no value.
void measure(const json& j, size_t depth, Size& size) {
  ++size.values;
  if (!j.is_structured()) return;
  ++depth;
  if (depth > size.depth) size.depth = depth;
  for (const json& v : j) measure(v, depth, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexul;
  if (size < 2) return 0;
  const JsonBounds bounds{size_t{data[0]} % 16, size_t{data[1]}};
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
  json read = "left from before";
  const JsonRead result = parse_bounded_json(text, bounds, read);
  if (result != JsonRead::read) FUZZ_CHECK(read.is_null());

  const json whole = json::parse(text.begin(), text.end(), nullptr, false);
  if (whole.is_discarded()) {
    FUZZ_CHECK(result != JsonRead::read);
    return 0;
  }
  Size s;
  measure(whole, 0, s);
  const bool within = s.depth <= bounds.depth && s.values <= bounds.values;
  FUZZ_CHECK(result == (within ? JsonRead::read : JsonRead::beyond_bounds));
  if (within) FUZZ_CHECK(read == whole);
  return 0;
}
