// Telling a drill file from the other files a CAD tool hands out.
#include "plan/file_kind.h"

#include <cctype>
#include <cstdint>

namespace vexul::plan {

namespace {

constexpr const char* kExportDrill =
    "export the drill file instead (Excellon, often .drl, .xln or .txt; in KiCad File > Fabrication Outputs > "
    "Drill Files)";
// More names than this in a listing are summed up.
constexpr size_t kNamesShown = 8;

uint32_t le(const std::string& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool drill_name(const std::string& name) {
  const std::string l = lower(name);
  for (const char* ext : {".drl", ".xln", ".exc", ".drd", ".cnc", ".ncd", ".txt", ".tap", ".nc"})
    if (ends_with(l, ext)) return l.find("gerber_job") == std::string::npos && !ends_with(l, "readme.txt");
  return false;
}

// The lines of the text's first 64 kB, blanks cut off at both ends.
std::vector<std::string> first_lines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < bytes.size() && i < 65536; ++i) {
    const char c = bytes[i];
    if (c == '\n' || c == '\r') {
      lines.push_back(line);
      line.clear();
    } else if (c != ' ' && c != '\t') {
      line += c;
    }
  }
  lines.push_back(line);
  return lines;
}

bool starts_with(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// Which layer a Gerber file says it is, from its X2 attribute.
std::string gerber_layer(const std::vector<std::string>& lines) {
  for (const std::string& l : lines) {
    const size_t at = l.find("TF.FileFunction,");
    if (at == std::string::npos) continue;
    std::string f = l.substr(at + 16);
    f = f.substr(0, f.find_first_of("*%"));
    for (char& c : f)
      if (c == ',') c = ' ';
    return " (" + lower(f) + ")";
  }
  return "";
}

bool is_gerber(const std::vector<std::string>& lines) {
  for (const std::string& l : lines)
    if (starts_with(l, "%FS") || starts_with(l, "%MO") || starts_with(l, "%ADD") || starts_with(l, "%TF.") ||
        starts_with(l, "%LP") || starts_with(l, "%IN") || (starts_with(l, "G04") && ends_with(l, "*")))
      return true;
  return false;
}

// A Z word with a number on a command line: the tool height of a milling
// or engraving program, never written in Excellon.
bool is_gcode(const std::vector<std::string>& lines) {
  for (const std::string& raw : lines) {
    std::string l = raw.substr(0, raw.find_first_of(";("));
    for (char& c : l) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const size_t z = l.find('Z');
    if (z == std::string::npos || z + 1 >= l.size()) continue;
    const char n = l[z + 1];
    const bool number = std::isdigit(static_cast<unsigned char>(n)) || n == '-' || n == '+' || n == '.';
    if (number && (starts_with(l, "G") || starts_with(l, "X") || starts_with(l, "Z") || starts_with(l, "N")))
      return true;
  }
  return false;
}

std::string names_text(const std::vector<std::string>& names) {
  std::string s;
  for (size_t i = 0; i < names.size() && i < kNamesShown; ++i) s += (i ? ", " : "") + names[i];
  if (names.size() > kNamesShown) s += " and " + std::to_string(names.size() - kNamesShown) + " more";
  return s;
}

std::string zip_text(const std::string& bytes) {
  const std::vector<std::string> names = zip_names(bytes);
  std::vector<std::string> drills;
  for (const std::string& n : names)
    if (drill_name(n)) drills.push_back(n);
  if (!drills.empty())
    return "a ZIP archive, not a drill file: it holds " + names_text(drills) +
           "; unpack it (unzip) and give vexul-plan the drill files";
  return "a ZIP archive with no drill file in it" + (names.empty() ? std::string() : " (" + names_text(names) + ")") +
         ": " + kExportDrill;
}

}  // namespace

std::vector<std::string> zip_names(const std::string& b) {
  std::vector<std::string> names;
  // The end-of-central-directory record, searched from the end over its
  // comment of at most 65535 bytes.
  const size_t min_start = b.size() > 65557 ? b.size() - 65557 : 0;
  size_t end = std::string::npos;
  for (size_t i = b.size() >= 22 ? b.size() - 22 : 0; b.size() >= 22; --i) {
    if (b.compare(i, 4, "PK\x05\x06") == 0) {
      end = i;
      break;
    }
    if (i == min_start) break;
  }
  if (end == std::string::npos) return names;
  const uint32_t count = le(b, end + 10, 2);
  size_t at = le(b, end + 16, 4);
  for (uint32_t n = 0; n < count; ++n) {
    if (at + 46 > b.size() || b.compare(at, 4, "PK\x01\x02") != 0) break;
    const uint32_t name_len = le(b, at + 28, 2), extra = le(b, at + 30, 2), comment = le(b, at + 32, 2);
    if (at + 46 + name_len > b.size()) break;
    const std::string name = b.substr(at + 46, name_len);
    if (!name.empty() && name.back() != '/') names.push_back(name);
    at += 46 + name_len + extra + comment;
  }
  return names;
}

std::optional<std::string> not_a_drill_file(const std::string& bytes) {
  if (bytes.find_first_not_of(" \t\r\n\x1a") == std::string::npos)
    return std::string("the file is empty: ") + kExportDrill;
  if (starts_with(bytes, "%PDF-"))
    return std::string("a PDF document (a drawing of the board), not a drill file: ") + kExportDrill;
  if (starts_with(bytes, "PK\x03\x04") || starts_with(bytes, "PK\x05\x06")) return zip_text(bytes);
  const std::vector<std::string> lines = first_lines(bytes);
  if (is_gerber(lines)) {
    const std::string layer = gerber_layer(lines);
    return "a Gerber file" + (layer.empty() ? " (a copper, mask or outline layer)" : layer) +
           ", not a drill file: " + kExportDrill;
  }
  if (is_gcode(lines))
    return std::string("a G-code program (it moves a Z axis), not a drill file: ") + kExportDrill;
  return std::nullopt;
}

}  // namespace vexul::plan
