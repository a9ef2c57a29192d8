// Code page 866, the character set of the operator's screen, and UTF-8.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace vexul {

// The glyph of a code page 866 byte as UTF-8. Control codes show as the PC's
// glyphs (ESC as an arrow), 0 and 0xFF as a blank: nothing here controls a
// terminal.
const char* cp866_glyph(uint8_t code);

// The code page 866 byte of a Unicode code point, or -1 if it has none.
int cp866_from_codepoint(uint32_t codepoint);

// UTF-8 decoding, one byte at a time, for the text converter and the key
// reader. The continuation bytes a lead byte announces: 0 for ASCII, -1 for a
// byte that cannot lead a character.
inline int utf8_continuations(uint8_t lead) {
  return lead < 0x80 ? 0 : (lead >> 5) == 6 ? 1 : (lead >> 4) == 14 ? 2 : (lead >> 3) == 30 ? 3 : -1;
}
// The code point bits of a lead byte that announces `continuations` bytes.
inline uint32_t utf8_lead_bits(uint8_t lead, int continuations) {
  return continuations == 0 ? lead : lead & (0x3Fu >> continuations);
}
// The code point so far with one continuation byte's bits added.
inline uint32_t utf8_continued(uint32_t codepoint, uint8_t continuation) {
  return codepoint << 6 | (continuation & 0x3Fu);
}

// Converts UTF-8 text to code page 866; characters without a code become '?'.
std::string to_cp866(std::string_view utf8);

}  // namespace vexul
