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

// Converts UTF-8 text to code page 866; characters without a code become '?'.
std::string to_cp866(std::string_view utf8);

}  // namespace vexul
