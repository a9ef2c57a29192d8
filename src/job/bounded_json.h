// JSON read within bounds: the program's own files (a plan, the places of
// boards) are shallow and small, and a text nested deeper or holding more
// values than they ever do is refused as it is parsed, before its memory
// grows.
#pragma once
#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vexul {

struct JsonBounds {
  size_t depth;   // of nested objects and arrays
  size_t values;  // every value, objects and arrays included
};

enum class JsonRead { read, not_json, beyond_bounds };

// The whole text as one JSON value into out, or why not (out is then
// discarded).
JsonRead parse_bounded_json(std::string_view text, JsonBounds bounds, nlohmann::json& out);

}  // namespace vexul
