// Fuzzing the key decoder: bytes from a script become keys of code page 866,
// the same whether the program polls first or waits; key sequences and
// broken UTF-8 are dropped, never turned into other keys; a reader that takes
// the cursor keys reads the same letters with only those keys between them;
// and the code page conversion takes every glyph back to its byte.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/cp866.h"
#include "platform/stop.h"
#include "platform/tty_terminal.h"

namespace vexul::fuzz {
namespace {

constexpr size_t kMostBytes = 16384;  // well inside a pipe's buffer

// Every key of the bytes, read as a script's keys: polled between holes
// (kbhit then getch) or waited for (getch alone).
std::vector<int> keys_of(const uint8_t* data, size_t size, bool poll_first, KeySet set = KeySet::letters) {
  int p[2];
  FUZZ_CHECK(::pipe(p) == 0);
  FUZZ_CHECK(::write(p[1], data, size) == static_cast<ssize_t>(size));
  ::close(p[1]);
  KeyReader keys(p[0], 0, set);
  std::vector<int> out;
  bool ended = false;
  try {
    if (poll_first)
      while (keys.kbhit()) out.push_back(keys.getch());
    for (;;) out.push_back(keys.getch());
  } catch (const InputEnded& e) {
    ended = e.report == "vexul: input ended while waiting for a key";
  }
  ::close(p[0]);
  FUZZ_CHECK(ended);
  return out;
}

bool contains(const uint8_t* data, size_t size, const char* text) {
  const auto* t = reinterpret_cast<const uint8_t*>(text);
  return std::search(data, data + size, t, t + std::strlen(text)) != data + size;
}

// The same bytes through a reader that takes the cursor keys: the letters
// of the plain reader, with only the six cursor keys added, each from an ESC.
void check_cursor_keys(const uint8_t* data, size_t size, const std::vector<int>& letters, bool has_esc) {
  const std::vector<int> with = keys_of(data, size, false, KeySet::with_cursor_keys);
  FUZZ_CHECK(keys_of(data, size, true, KeySet::with_cursor_keys) == with);
  std::vector<int> without;
  for (int key : with) {
    if (key < 0x100) {
      without.push_back(key);
      continue;
    }
    FUZZ_CHECK(has_esc);
    FUZZ_CHECK(key == kKeyUp || key == kKeyDown || key == kKeyLeft || key == kKeyRight || key == kKeyPageUp ||
               key == kKeyPageDown);
  }
  FUZZ_CHECK(without == letters);
}

void check_keys(const uint8_t* data, size_t size) {
  const std::vector<int> waited = keys_of(data, size, false);
  FUZZ_CHECK(keys_of(data, size, true) == waited);
  FUZZ_CHECK(waited.size() <= size);
  const bool has_esc = std::find(data, data + size, 27) != data + size;
  const bool ascii = std::all_of(data, data + size, [](uint8_t b) { return b < 0x80; });
  if (ascii && !has_esc) FUZZ_CHECK(std::equal(waited.begin(), waited.end(), data, data + size));
  for (int key : waited) {
    FUZZ_CHECK(key >= 0 && key <= 255);
    if (key == 27) FUZZ_CHECK(has_esc);
    // 0xFF comes from a no-break space and shows as a plain blank.
    if (key >= 0x80 && key != 0xFF) FUZZ_CHECK(contains(data, size, cp866_glyph(static_cast<uint8_t>(key))));
  }
  check_cursor_keys(data, size, waited, has_esc);
}

// The glyphs of the input's printable bytes convert back to those bytes;
// 0xFF shows as a plain blank and comes back as one.
void check_code_page(const uint8_t* data, size_t size) {
  std::string bytes, glyphs;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] < 0x20 || data[i] == 0x7F) continue;  // control codes show as pictures
    bytes += static_cast<char>(data[i] == 0xFF ? ' ' : data[i]);
    glyphs += cp866_glyph(data[i]);
  }
  FUZZ_CHECK(to_cp866(glyphs) == bytes);
  const std::string converted = to_cp866(std::string_view(reinterpret_cast<const char*>(data), size));
  FUZZ_CHECK(converted.size() <= size);
  if (size >= 3) {
    const uint32_t cp = static_cast<uint32_t>(data[0]) << 16 | static_cast<uint32_t>(data[1]) << 8 | data[2];
    const int code = cp866_from_codepoint(cp);
    FUZZ_CHECK(code >= -1 && code <= 255);
    if (code >= 0x80 && code != 0xFF) FUZZ_CHECK(to_cp866(cp866_glyph(static_cast<uint8_t>(code))) == std::string(1, static_cast<char>(code)));
  }
}

}  // namespace
}  // namespace vexul::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexul::fuzz;
  size = std::min(size, kMostBytes);
  check_keys(data, size);
  check_code_page(data, size);
  return 0;
}
