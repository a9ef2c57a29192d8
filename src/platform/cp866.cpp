// Code page 866 glyph table and conversions.
#include "platform/cp866.h"

namespace vexul {
namespace {

// 0x00-0x1F and 0x7F as the PC shows them; 0x80-0xFF the code page proper.
const char* const kGlyphs[256] = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
    " ", "!", "\"", "#", "$", "%", "&", "'", "(", ")", "*", "+", ",", "-", ".", "/",
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", ":", ";", "<", "=", ">", "?",
    "@", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O",
    "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "[", "\\", "]", "^", "_",
    "`", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o",
    "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "{", "|", "}", "~", "⌂",
    "А", "Б", "В", "Г", "Д", "Е", "Ж", "З", "И", "Й", "К", "Л", "М", "Н", "О", "П",
    "Р", "С", "Т", "У", "Ф", "Х", "Ц", "Ч", "Ш", "Щ", "Ъ", "Ы", "Ь", "Э", "Ю", "Я",
    "а", "б", "в", "г", "д", "е", "ж", "з", "и", "й", "к", "л", "м", "н", "о", "п",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "р", "с", "т", "у", "ф", "х", "ц", "ч", "ш", "щ", "ъ", "ы", "ь", "э", "ю", "я",
    "Ё", "ё", "Є", "є", "Ї", "ї", "Ў", "ў", "°", "∙", "·", "√", "№", "¤", "■", " ",
};

uint32_t decode_one(std::string_view s, size_t& i) {
  const auto c = static_cast<uint8_t>(s[i++]);
  const int extra = utf8_continuations(c);
  if (extra < 0) return 0xFFFD;
  uint32_t cp = utf8_lead_bits(c, extra);
  for (int k = 0; k < extra; ++k) {
    if (i >= s.size()) return 0xFFFD;
    cp = utf8_continued(cp, static_cast<uint8_t>(s[i++]));
  }
  return cp;
}

}  // namespace

const char* cp866_glyph(uint8_t code) { return kGlyphs[code]; }

int cp866_from_codepoint(uint32_t codepoint) {
  if (codepoint < 0x80) return static_cast<int>(codepoint);
  for (int code = 0x80; code < 0xFF; ++code) {
    std::string_view g = kGlyphs[code];
    size_t i = 0;
    if (decode_one(g, i) == codepoint) return code;
  }
  if (codepoint == 0xA0) return 0xFF;
  return -1;
}

std::string to_cp866(std::string_view utf8) {
  std::string out;
  size_t i = 0;
  while (i < utf8.size()) {
    int code = cp866_from_codepoint(decode_one(utf8, i));
    out.push_back(code < 0 ? '?' : static_cast<char>(code));
  }
  return out;
}

}  // namespace vexul
