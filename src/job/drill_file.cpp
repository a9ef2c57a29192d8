// A CAD drill file or a G-code program given to the controller: known by the
// lines that only such files hold, over the whole file, since its coordinate
// lines alone (X011100Y019000 of an INCH,LZ file) may look like the machine's.
#include "job/drill_file.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "job/dos_text.h"
#include "job/holes.h"
#include "platform/report.h"

namespace vexul {

namespace {

constexpr const char* kDrillHint =
    "This is no hole file of the machine's; a CAD drill file goes through vexul-plan first";
constexpr size_t kShownLine = 40;  // characters of the line the refusal shows

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The line as NC words: a letter and a number ("G90", "T01", "C0.0120",
// "X-1.5"; G-code is also written in lower case), blanks and G-code comments
// ("(drill)", "; end") between them allowed. A line with anything else in it
// is no such line (count 0).
struct Words {
  int count = 0;
  char first = 0;         // the letter of the first word
  long first_number = 0;  // its number's whole part
  bool has_size = false;  // a C word behind a T: a tool's diameter
  bool has_g = false;     // a G word after the first
};

Words nc_words(const std::string& line) {
  Words w;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
      continue;
    }
    if (line[i] == ';') break;
    if (line[i] == '(') {
      i = line.find(')', i);
      if (i == std::string::npos) break;
      ++i;
      continue;
    }
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(line[i])));
    if (letter < 'A' || letter > 'Z') return Words{};
    size_t j = i + 1;
    if (j < line.size() && (line[j] == '+' || line[j] == '-')) ++j;
    const size_t number = j;
    while (j < line.size() && ((line[j] >= '0' && line[j] <= '9') || line[j] == '.')) ++j;
    if (j == number) return Words{};
    if (w.count == 0) {
      w.first = letter;
      w.first_number = std::strtol(line.c_str() + i + 1, nullptr, 10);
    } else {
      w.has_size |= letter == 'C';
      w.has_g |= letter == 'G';
    }
    ++w.count;
    i = j;
  }
  return w;
}

// The unit line of an Excellon header: INCH or METRIC, alone or with its
// zeros and digits (INCH,LZ; METRIC,TZ,000.000).
bool unit_line(const std::string& line) {
  for (const char* unit : {"INCH", "METRIC"}) {
    const size_t n = std::strlen(unit);
    if (starts_with(line, unit) && (line.size() == n || line[n] == ',')) return true;
  }
  return false;
}

// Why the line shows a drill file or a G-code program, or an empty string.
// A line the reader takes as a line of its own (after a line feed) is also
// judged as the reader would read it; a piece behind a lone carriage return
// is only text of the reader's line before it.
std::string drill_file_mark(const std::string& line, bool own_line) {
  if (unit_line(line)) return "the unit line of a CAD drill file";
  if (starts_with(line, "FMAT,")) return "the number format line of a CAD drill file";
  const Words w = nc_words(line);
  if (w.first == 'T' && w.has_size) return "a tool defined with its size, as a CAD drill file defines it";
  if (w.first == 'T') return "a change of tool, as a CAD drill file makes it";
  if (w.first == 'M' && w.count == 1 && (w.first_number == 71 || w.first_number == 72))
    return "the unit of a CAD drill file's coordinates";
  if (w.first == 'G' || (w.first == 'N' && w.count > 1)) return "a G-code command, which this machine does not run";
  if (is_coordinate_line(line.c_str()) && w.has_g) return "a G-code command (a slot, a route) among the coordinates";
  if (!own_line || !is_coordinate_line(line.c_str())) return "";
  // What the reader itself sees of a coordinate line: its first 17 characters.
  return misread_hole_line(line.substr(0, kLineMax).c_str());
}

// One line of the file, as a CAD tool writes lines: up to a line feed, a
// lone carriage return (the line end of old Mac files) or the end; numbered
// as the reader numbers them, by line feeds; its text ends at a NUL, as the reader's does; trailing blanks dropped.
// Returns whether it ended at a lone carriage return.
bool next_line(DosText& in, std::string& line) {
  line.clear();
  int c = in.get();
  for (; c != '\n' && c != '\r' && c != EOF; c = in.get()) line += static_cast<char>(c);
  line.resize(std::strlen(line.c_str()));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
  return c == '\r';
}

}  // namespace

Outcome check_hole_bytes_form(const std::string& bytes, const char* name) {
  DosText in(bytes.data(), bytes.size());
  std::string line;
  bool own_line = true;
  for (long number = 1; !in.eof(); number += own_line) {
    const bool before_lone_cr = next_line(in, line);
    const std::string why = drill_file_mark(line, own_line);
    own_line = !before_lone_cr;
    if (why.empty()) continue;
    return Outcome::refusal(visible(name) + ": line " + std::to_string(number) + ": \"" +
                            visible(line.substr(0, kShownLine)) + "\": " + why + ". " + kDrillHint);
  }
  return Outcome();
}

}  // namespace vexul
