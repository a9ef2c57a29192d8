// The content hash that ties a plan to the hole files it wrote: SHA-256,
// from the system's libcrypto.
#pragma once
#include <string>
#include <string_view>

namespace vexul {

// The SHA-256 of bytes, as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace vexul
