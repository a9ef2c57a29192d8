// Error reports held until the terminal is back in line mode.
#include "platform/report.h"

#include <cstdio>
#include <cstdint>
#include <cstring>

namespace vexul {
namespace {

void append_hex(std::string& out, unsigned char b) {
  char text[5];
  std::snprintf(text, sizeof text, "\\x%02x", b);
  out += text;
}

// Length of the UTF-8 sequence at s[i] when it is whole, minimal and names a
// printable character; 0 otherwise.
size_t printable_utf8(const std::string& s, size_t i) {
  const unsigned char lead = static_cast<unsigned char>(s[i]);
  if (lead >= 0x20 && lead < 0x7F) return 1;
  const size_t extra = (lead >> 5) == 6 ? 1 : (lead >> 4) == 14 ? 2 : (lead >> 3) == 30 ? 3 : 0;
  if (extra == 0 || i + extra >= s.size()) return 0;
  uint32_t cp = lead & (0x3Fu >> extra);
  for (size_t k = 1; k <= extra; ++k) {
    const unsigned char b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (b & 0x3Fu);
  }
  constexpr uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kSmallest[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  if (cp < 0xA0) return 0;  // the C1 controls, 0x80 to 0x9F
  return extra + 1;
}

}  // namespace

std::string visible(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t n = printable_utf8(text, i);
    if (n == 0) {
      append_hex(out, static_cast<unsigned char>(text[i]));
      ++i;
    } else {
      out.append(text, i, n);
      i += n;
    }
  }
  return out;
}

void Reports::add(const std::string& text) {
  pending_ += visible(text);
  pending_ += '\n';
}

void Reports::flush() {
  std::fputs(pending_.c_str(), stderr);
  std::fflush(stderr);
  pending_.clear();
}

}  // namespace vexul
