// Reading Excellon as the CAD tools write it: the file is looked over once for
// what it says about its units, zeros and digit format (wherever those lines
// stand), and then read command by command.
#include "plan/excellon.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

namespace vexul::plan {

namespace {

constexpr double kMmPerInch = 25.4;
constexpr DigitFormat kInchDefault{2, 4};
constexpr DigitFormat kMetricDefault{3, 3};
// More repeats than the machine bores in one job cannot make a job.
constexpr int kMaxRepeat = 10000;
// Holes of the whole file, a hundred full jobs: a file of repeats beyond it
// is refused before its holes are made, not after they fill the memory.
constexpr size_t kMaxFileHoles = 1000000;
// The largest tool size, in mm: a size beyond any board is a misread number.
// A size below it that no drill bores (a "tool" that draws the outline) is
// for the plausibility rule to judge, with the file's other tools.
constexpr double kMaxDrillMm = 1000;

struct Line {
  int number = 0;
  std::string text;  // without its line end
};

// Lines end in LF, CR LF, or a CR alone, as old Mac tools wrote them.
std::vector<Line> split_lines(const std::string& bytes) {
  std::vector<Line> lines;
  size_t start = 0;
  int number = 1;
  while (start < bytes.size()) {
    size_t end = bytes.find_first_of("\r\n", start);
    if (end == std::string::npos) end = bytes.size();
    lines.push_back({number++, bytes.substr(start, end - start)});
    start = end + (bytes.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return lines;
}

bool is_comment(const std::string& text) {
  size_t i = text.find_first_not_of(" \t");
  return i != std::string::npos && text[i] == ';';
}

// A command line as the reader looks at it: blanks removed, upper case, any
// comment behind it and a block-delete slash in front cut off.
std::string command_of(const std::string& text) {
  std::string out;
  bool in_parentheses = false;  // a "(...)" comment, on its own or behind a command
  for (char c : text) {
    if (c == ';' && !in_parentheses) break;
    if (c == '(' || c == ')') in_parentheses = c == '(';
    if (in_parentheses || c == ')' || c == ' ' || c == '\t' || c == '\r') continue;
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (!out.empty() && out[0] == '/') out.erase(0, 1);
  return out;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::vector<std::string> split_fields(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t comma = s.find(',', start);
    out.push_back(s.substr(start, comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// "000.000" or "0000.00": the digit format written as a pattern of zeros.
std::optional<DigitFormat> format_pattern(const std::string& field) {
  size_t dot = field.find('.');
  if (dot == std::string::npos || field.find_first_not_of("0.") != std::string::npos) return std::nullopt;
  if (field.find('.', dot + 1) != std::string::npos) return std::nullopt;
  DigitFormat f{static_cast<int>(dot), static_cast<int>(field.size() - dot - 1)};
  if (f.integer + f.decimals == 0) return std::nullopt;
  return f;
}

// "2:4" or "3.3" at the start of s, digits only.
std::optional<DigitFormat> format_pair(const std::string& s) {
  if (s.size() < 3 || !std::isdigit(static_cast<unsigned char>(s[0])) || (s[1] != ':' && s[1] != '.') ||
      !std::isdigit(static_cast<unsigned char>(s[2])))
    return std::nullopt;
  if (s.size() > 3 && std::isdigit(static_cast<unsigned char>(s[3]))) return std::nullopt;
  return DigitFormat{s[0] - '0', s[2] - '0'};
}

// ";FILE_FORMAT=2:4", KiCad's ";FORMAT={3:3/ absolute / ...}", Mentor's
// "; Format : 3.3 / ...".
std::optional<DigitFormat> format_comment(const std::string& text) {
  const std::string l = lower(text);
  size_t at = l.find("format");
  if (at == std::string::npos) return std::nullopt;
  size_t i = at + 6;
  while (i < l.size() && (l[i] == ' ' || l[i] == '=' || l[i] == ':' || l[i] == '{')) ++i;
  return format_pair(l.substr(i));
}

bool is_unit_line(const std::string& cmd) {
  return starts_with(cmd, "INCH") || starts_with(cmd, "METRIC") || cmd == "M71" || cmd == "M72" ||
         starts_with(cmd, "M71,") || starts_with(cmd, "M72,");
}

Units unit_of(const std::string& cmd) {
  return starts_with(cmd, "INCH") || starts_with(cmd, "M72") ? Units::inch : Units::mm;
}

// A word of a command line: its letter and its number as written.
struct Word {
  char letter = 0;
  std::string number;
};

// Splits "X1.5Y-2G85X3Y4" into words; false if a character is neither a
// letter nor part of a number.
bool split_words(const std::string& cmd, std::vector<Word>& words) {
  words.clear();
  size_t i = 0;
  while (i < cmd.size()) {
    const char c = cmd[i];
    if (c < 'A' || c > 'Z') return false;
    Word w{c, {}};
    ++i;
    while (i < cmd.size() && (std::isdigit(static_cast<unsigned char>(cmd[i])) || cmd[i] == '.' || cmd[i] == '+' ||
                              cmd[i] == '-'))
      w.number += cmd[i++];
    words.push_back(std::move(w));
  }
  return true;
}

// A code or tool number, all digits; one past int's range stays at its top.
int code_number(const std::string& digits) {
  const long long v = std::strtoll(digits.c_str(), nullptr, 10);
  return v > INT_MAX || digits.size() > 12 ? INT_MAX : static_cast<int>(v);
}

bool is_coordinate(char letter) { return letter == 'X' || letter == 'Y'; }

// Letters of Excellon words; a line with coordinates and any other letter
// cannot be read safely.
constexpr const char* kKnownLetters = "ABCDFGHIJMNPRSTXYZ";

bool has_coordinates(const std::vector<Word>& words) {
  for (const Word& w : words)
    if (is_coordinate(w.letter)) return true;
  return false;
}

// A line as the reader looks at it, made once: a comment, or a command with
// its words (words_ok false when the command is not a run of words, such as
// "INCH,LZ" or a line of stray characters).
struct Command {
  bool comment = false;
  std::string cmd;
  bool words_ok = false;
  std::vector<Word> words;
};

std::vector<Command> commands_of(const std::vector<Line>& lines) {
  std::vector<Command> out(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    Command& c = out[i];
    c.comment = is_comment(lines[i].text);
    if (c.comment) continue;
    c.cmd = command_of(lines[i].text);
    c.words_ok = c.cmd.find(',') == std::string::npos && split_words(c.cmd, c.words);
  }
  return out;
}

// The digits of an integer-coded number, without its sign; empty if the
// number has a decimal point or is not a plain run of digits.
std::string coded_digits(const std::string& number) {
  std::string d = number;
  if (!d.empty() && (d[0] == '+' || d[0] == '-')) d.erase(0, 1);
  if (d.empty() || d.find_first_not_of("0123456789") != std::string::npos) return {};
  return d;
}

const char* zeros_text(Zeros z) {
  return z == Zeros::trailing_dropped ? "trailing zeros dropped (leading zeros written, LZ)"
                                      : "leading zeros dropped (trailing zeros written, TZ)";
}

const char* units_text(Units u) { return u == Units::inch ? "inch" : "mm"; }

std::string format_text(DigitFormat f) { return std::to_string(f.integer) + ":" + std::to_string(f.decimals); }

std::string at_line(int line) { return "line " + std::to_string(line) + ": "; }

// What the whole file says about reading its numbers, found before any of
// them is read, since CAD tools put these lines in any order.
struct Declarations {
  std::optional<Units> first_unit;
  int unit_line = 0;
  std::string unit_text;  // the file's own words for it
  bool decimal = false;  // KiCad's ";FORMAT={-:-/ ... / decimal}": every number is in whole units
  std::optional<DigitFormat> format;
  std::optional<Zeros> zeros;
  int zeros_line = 0;
  // Integer-coded coordinates shorter than the format: what they show of
  // the zeros, with the first example of each.
  std::string leading_example, trailing_example, ambiguous_example;
  int leading_line = 0, trailing_line = 0, ambiguous_line = 0;
  bool any_coded = false;
};

void note_zeros_field(Declarations& d, const std::string& field, int line) {
  if (field == "LZ" || field == "TZ") {
    if (!d.zeros) d.zeros_line = line;
    if (!d.zeros) d.zeros = field == "LZ" ? Zeros::trailing_dropped : Zeros::leading_dropped;
  }
}

void scan_declarations(const std::vector<Line>& lines, const std::vector<Command>& commands, Declarations& d) {
  for (size_t n = 0; n < lines.size(); ++n) {
    const Line& l = lines[n];
    const Command& c = commands[n];
    if (c.comment) {
      if (!d.format) d.format = format_comment(l.text);
      if (lower(l.text).find("format={-:-") != std::string::npos) d.decimal = true;
      continue;
    }
    const std::string& cmd = c.cmd;
    if (is_unit_line(cmd) && !d.first_unit) {
      d.unit_line = l.number;
      d.unit_text = split_fields(cmd).front();
    }
    if (is_unit_line(cmd)) {
      if (!d.first_unit) d.first_unit = unit_of(cmd);
      const std::vector<std::string> fields = split_fields(cmd);
      for (size_t i = 1; i < fields.size(); ++i) {
        note_zeros_field(d, fields[i], l.number);
        if (auto f = format_pattern(fields[i]); f && !d.format) d.format = f;
      }
      continue;
    }
    if ((cmd == "G70" || cmd == "G71") && !d.first_unit) {
      d.first_unit = cmd == "G70" ? Units::inch : Units::mm;
      d.unit_line = l.number;
      d.unit_text = cmd;
    }
    if (!c.words_ok) continue;
    for (const Word& w : c.words) {
      const std::string digits = is_coordinate(w.letter) ? coded_digits(w.number) : std::string();
      if (!digits.empty()) d.any_coded = true;
    }
  }
}

// Looks at the integer-coded coordinates shorter than the format: a written
// leading zero shows that leading zeros are kept, a written trailing zero
// that trailing ones are.
void scan_zero_evidence(const std::vector<Line>& lines, const std::vector<Command>& commands, int total_digits,
                        Declarations& d) {
  for (size_t n = 0; n < lines.size(); ++n) {
    const Line& l = lines[n];
    if (!commands[n].words_ok) continue;
    for (const Word& w : commands[n].words) {
      if (!is_coordinate(w.letter)) continue;
      const std::string digits = coded_digits(w.number);
      if (digits.empty() || static_cast<int>(digits.size()) >= total_digits) continue;
      if (digits.find_first_not_of('0') == std::string::npos) continue;
      const std::string example = std::string(1, w.letter) + w.number;
      if (digits.front() == '0' && d.leading_example.empty()) {
        d.leading_example = example;
        d.leading_line = l.number;
      } else if (digits.back() == '0' && d.trailing_example.empty()) {
        d.trailing_example = example;
        d.trailing_line = l.number;
      } else if (d.ambiguous_example.empty()) {
        d.ambiguous_example = example;
        d.ambiguous_line = l.number;
      }
    }
  }
}

std::string example_at(const std::string& example, int line) {
  return example + " (line " + std::to_string(line) + ")";
}

// Settles which zeros the numbers drop, and says so where the file is silent.
Zeros settle_zeros(const DrillOptions& o, Declarations& d, std::vector<std::string>& warnings) {
  if (o.zeros) {
    if (d.zeros && *d.zeros != *o.zeros)
      warnings.push_back(at_line(d.zeros_line) + "the file says " + zeros_text(*d.zeros) + "; read with " +
                         zeros_text(*o.zeros) + " as --zeros says");
    return *o.zeros;
  }
  const bool leading_kept = !d.leading_example.empty();
  const bool trailing_kept = !d.trailing_example.empty();
  if (d.zeros) {
    if (*d.zeros == Zeros::leading_dropped && leading_kept)
      warnings.push_back(at_line(d.zeros_line) + "the file says TZ, yet " +
                         example_at(d.leading_example, d.leading_line) +
                         " keeps a leading zero; read as the file says (--zeros trailing if that is wrong)");
    if (*d.zeros == Zeros::trailing_dropped && trailing_kept)
      warnings.push_back(at_line(d.zeros_line) + "the file says LZ, yet " +
                         example_at(d.trailing_example, d.trailing_line) +
                         " keeps a trailing zero; read as the file says (--zeros leading if that is wrong)");
    return *d.zeros;
  }
  if (leading_kept != trailing_kept) {
    const Zeros z = leading_kept ? Zeros::trailing_dropped : Zeros::leading_dropped;
    const std::string example = leading_kept ? example_at(d.leading_example, d.leading_line)
                                             : example_at(d.trailing_example, d.trailing_line);
    warnings.push_back(std::string("the file names no LZ or TZ: read with ") + zeros_text(z) + ", as " + example +
                       " shows (--zeros " + (leading_kept ? "leading" : "trailing") + " if that is wrong)");
    return z;
  }
  const Zeros z = Zeros::trailing_dropped;
  if (leading_kept && trailing_kept)
    warnings.push_back(std::string("the file names no LZ or TZ and its numbers disagree (") +
                       example_at(d.leading_example, d.leading_line) + ", " +
                       example_at(d.trailing_example, d.trailing_line) + "): read with " + zeros_text(z) +
                       " (--zeros leading if that is wrong)");
  else if (!d.ambiguous_example.empty())
    warnings.push_back(std::string("the file names no LZ or TZ: read with ") + zeros_text(z) + ", so " +
                       example_at(d.ambiguous_example, d.ambiguous_line) +
                       " is read left-aligned (--zeros leading if that is wrong)");
  return z;
}

// The option against the file's own unit: why it is refused, and what
// reads it all the same.
std::string units_conflict(const DrillOptions& o, const Declarations& d) {
  return std::string("the file says ") + d.unit_text + " (" + units_text(*d.first_unit) + "), --units " +
         units_text(*o.units) + " says otherwise: leave --units " + units_text(*o.units) +
         " out to read the file as it says, or add --force-units to read it in " + units_text(*o.units);
}

Units settle_units(const DrillOptions& o, const Declarations& d, std::vector<std::string>& warnings) {
  if (o.units) {
    if (d.first_unit && *d.first_unit != *o.units)
      warnings.push_back(at_line(d.unit_line) + "the file says " + d.unit_text + "; read in " +
                         units_text(*o.units) + " as --units " + units_text(*o.units) + " --force-units says");
    return *o.units;
  }
  if (d.first_unit) return *d.first_unit;
  warnings.push_back("the file names no unit (INCH, METRIC, M71, M72): read as inch (--units mm if that is wrong)");
  return Units::inch;
}

// The reading of the file's commands, in order.
class Reader {
 public:
  explicit Reader(DrillFile& out) : out_(out) {}

  bool read(const std::vector<Line>& lines, const std::vector<Command>& commands, DrillError& error);

 private:
  struct Pending {
    std::optional<std::string> x, y;
    bool any() const { return x || y; }
  };
  // What one line says, before it is done.
  struct Block {
    Pending at, slot_start;  // the place; a G85 slot's first end
    bool slot = false, zero_set = false;
    std::optional<int> repeat;
  };

  bool line(const Line& l, const Command& c, DrillError& error);
  bool words(const std::vector<Word>& words, int line, DrillError& error);
  bool collect(const std::vector<Word>& words, int line, Block& b, DrillError& error);
  bool code_word(const Word& w, bool with_coordinates, int line, Block& b, DrillError& error);
  bool zero_set(const Pending& at, int line, DrillError& error);
  bool g85_slot(const Block& b, int line, DrillError& error);
  void unit_line(const std::string& cmd);
  void header_line(const std::string& cmd, const std::string& text, int line);
  void comment(const std::string& text);
  bool unknown_code(const std::string& written, bool with_coordinates, int line, DrillError& error);
  bool g_code(int code, const std::string& written, bool with_coordinates, int line, DrillError& error);
  bool m_code(int code, const std::string& written, bool with_coordinates, int line, DrillError& error);
  bool number_mm(const std::string& number, char letter, int line, double& mm, DrillError& error) const;
  bool resolve(const Pending& p, int line, double& x, double& y, DrillError& error) const;
  bool coordinates(const Pending& p, std::optional<int> repeat, int line, DrillError& error);
  bool room_for(size_t holes, int line, DrillError& error) const;
  bool tool_word(const std::vector<Word>& words, size_t& i, int line, DrillError& error);
  int tool_index(int number);
  int current_tool(int line);
  void finish();

 public:
  Units units = Units::inch;
  bool units_fixed = false;  // --units: the file's own unit lines are passed over
  std::optional<DigitFormat> format;  // declared or given; else the unit's default
  bool format_given = false;
  bool decimal = false;  // numbers without a point are whole units
  Zeros zeros = Zeros::trailing_dropped;
  bool incremental = false;
  bool in_header = false;

 private:
  enum class Mode { drill, rout };
  DrillFile& out_;
  std::map<int, int> tools_by_number_;
  std::map<int, double> holesize_mm_;  // sizes that only a comment gives
  int tool_ = -1;  // index of the selected tool; -1: none
  bool warned_no_tool_ = false;
  double x_ = 0, y_ = 0;            // mm, absolute in the file's frame
  double zero_x_ = 0, zero_y_ = 0;  // set by G93
  Mode mode_ = Mode::drill;
  int motion_ = 0;  // G00 to G03 in rout mode
  bool tool_down_ = false;
  bool ended_ = false;
  bool format1_ = false;  // FMAT,1: the older codes, M02 the end of the program
};

DigitFormat default_format(Units u) { return u == Units::inch ? kInchDefault : kMetricDefault; }

// A number with a decimal point that --format says cannot have so many
// digits on either side of it.
bool beyond_format(const std::string& body, size_t dot, DigitFormat f) {
  std::string whole = body.substr(0, dot), fraction = body.substr(dot + 1);
  whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
  fraction.erase(fraction.find_last_not_of('0') + 1);
  return static_cast<int>(whole.size()) > f.integer || static_cast<int>(fraction.size()) > f.decimals;
}

bool well_formed(const std::string& body) {
  const size_t dot = body.find('.');
  return !body.empty() && body != "." && body.find_first_not_of("0123456789.") == std::string::npos &&
         (dot == std::string::npos || body.find('.', dot + 1) == std::string::npos);
}

bool Reader::number_mm(const std::string& number, char letter, int line, double& mm, DrillError& error) const {
  auto word = [&] { return std::string(1, letter) + number; };
  const bool negative = !number.empty() && number[0] == '-';
  const std::string body = !number.empty() && (number[0] == '+' || number[0] == '-') ? number.substr(1) : number;
  if (!well_formed(body)) {
    error = {line, word() + " is not a number"};
    return false;
  }
  const DigitFormat f = format ? *format : default_format(units);
  const size_t dot = body.find('.');
  double value = 0;
  if (dot != std::string::npos) {
    if (format_given && beyond_format(body, dot, f)) {
      error = {line, word() + " has more digits than --format " + format_text(f) + " allows, by its decimal point"};
      return false;
    }
    value = std::strtod(body.c_str(), nullptr);
  } else {
    const int total = f.integer + f.decimals;
    const int n = static_cast<int>(body.size());
    if (!decimal && n > total) {
      error = {line, word() + " has " + std::to_string(n) + " digits; the format " + format_text(f) + " allows " +
                         std::to_string(total)};
      return false;
    }
    // Leading zeros dropped: the digits end at the last decimal place.
    // Trailing zeros dropped: they begin at the first integer place.
    const int places = decimal ? 0 : zeros == Zeros::leading_dropped ? f.decimals : n - f.integer;
    value = std::strtod(body.c_str(), nullptr) / std::pow(10.0, places);
  }
  mm = (negative ? -value : value) * (units == Units::inch ? kMmPerInch : 1.0);
  return true;
}

int Reader::tool_index(int number) {
  auto it = tools_by_number_.find(number);
  if (it != tools_by_number_.end()) return it->second;
  out_.tools.push_back(Tool{number, 0, false});
  const int index = static_cast<int>(out_.tools.size()) - 1;
  tools_by_number_[number] = index;
  return index;
}

int Reader::current_tool(int line) {
  if (tool_ >= 0) return tool_;
  if (!warned_no_tool_)
    out_.warnings.push_back(at_line(line) + "holes with no tool selected: they go with T0, of no size");
  warned_no_tool_ = true;
  return tool_index(0);
}

void Reader::unit_line(const std::string& cmd) {
  if (!units_fixed) units = unit_of(cmd);
}

void Reader::header_line(const std::string& cmd, const std::string& text, int line) {
  if (cmd == "ICI,ON") incremental = true;
  if (cmd == "ICI,OFF") incremental = false;
  if (starts_with(cmd, "FMAT,")) format1_ = cmd == "FMAT,1";
  constexpr const char* kKnown[] = {"FMAT,", "ICI,", "VER,", "DETECT,", "ATC,", "R,", "BLKD,", "SBK,",
                                    "TCST,", "CP,",  "OSTOP", "RSB", "AFS", "NCSL,", "LZ", "TZ"};
  for (const char* k : kKnown)
    if (starts_with(cmd, k)) return;
  out_.warnings.push_back(at_line(line) + "\"" + text + "\" is not understood and is passed over");
}

// Sizes that only a comment gives: Allegro's ";T01 Holesize 1. = 35.0 ...
// MILS" or EasyEDA's ";Holesize 1 = 0.0120 inch".
void Reader::comment(const std::string& text) {
  const std::string l = lower(text);
  const size_t at = l.find("holesize");
  if (at == std::string::npos) return;
  int number = -1;
  const size_t t = l.rfind('t', at);
  if (t != std::string::npos && t + 1 < at && std::isdigit(static_cast<unsigned char>(l[t + 1])))
    number = code_number(l.substr(t + 1, l.find_first_not_of("0123456789", t + 1) - t - 1));
  size_t i = at + 8;
  while (i < l.size() && l[i] == ' ') ++i;
  if (number < 0 && i < l.size() && std::isdigit(static_cast<unsigned char>(l[i])))
    number = code_number(l.substr(i, l.find_first_not_of("0123456789", i) - i));
  const size_t eq = l.find('=', at);
  if (number < 0 || eq == std::string::npos) return;
  char* end = nullptr;
  const double value = std::strtod(l.c_str() + eq + 1, &end);
  if (end == l.c_str() + eq + 1 || !(value > 0)) return;
  double per_unit = units == Units::inch ? kMmPerInch : 1.0;
  std::string word;
  for (const char* p = end;; ++p) {
    if (*p != '\0' && std::isalpha(static_cast<unsigned char>(*p))) {
      word += *p;
      continue;
    }
    if (word == "mil" || word == "mils") per_unit = 0.0254;
    if (word == "mm") per_unit = 1.0;
    if (word == "inch" || word == "in" || word == "inches") per_unit = kMmPerInch;
    word.clear();
    if (*p == '\0') break;
  }
  holesize_mm_[number] = value * per_unit;
}

// A code not understood on a line with coordinates is refused: a hole bored
// there while the warning says the line was passed over would be a lie.
bool Reader::unknown_code(const std::string& written, bool with_coordinates, int line, DrillError& error) {
  if (with_coordinates) {
    error = {line, written + " is not understood, on a line with coordinates"};
    return false;
  }
  out_.warnings.push_back(at_line(line) + written + " is not understood and is passed over");
  return true;
}

bool Reader::g_code(int code, const std::string& written, bool with_coordinates, int line, DrillError& error) {
  switch (code) {
    case 90: incremental = false; return true;
    case 91: incremental = true; return true;
    case 5: case 81: mode_ = Mode::drill; tool_down_ = false; return true;
    case 0: case 1: case 2: case 3:
      mode_ = Mode::rout;
      motion_ = code;
      return true;
    case 70: if (!units_fixed) units = Units::inch; return true;
    case 71: if (!units_fixed) units = Units::mm; return true;
    case 40: case 41: case 42: case 4: return true;  // cutter compensation, dwell
    default: return unknown_code(written, with_coordinates, line, error);
  }
}

// Step and repeat (M25 ... M01, then M02X..Y.. for each copy, M08) bores
// the pattern's copies: a board read without them would lack holes, and one
// read with the offset line as a hole would have one too many.
bool Reader::m_code(int code, const std::string& written, bool with_coordinates, int line, DrillError& error) {
  const bool repeat_offset = with_coordinates && (code == 1 || (code == 2 && !format1_) || code == 8);
  if (code == 25 || code == 26 || repeat_offset) {
    error = {line, written + (repeat_offset ? " with coordinates is a step-and-repeat offset" : "") +
                       ": step-and-repeat patterns are not read"};
    return false;
  }
  if (code == 2 && format1_) {  // FMAT,1: the end of the program
    ended_ = true;
    return true;
  }
  switch (code) {
    case 15: tool_down_ = true; break;
    case 16: case 17: tool_down_ = false; break;
    case 30: case 0: ended_ = true; break;
    case 48: in_header = true; break;
    case 95: in_header = false; break;
    case 71: if (!units_fixed) units = Units::mm; break;
    case 72: if (!units_fixed) units = Units::inch; break;
    case 6: case 9: case 47: case 50: case 51: case 52: break;  // tool change stop, messages
    default: return unknown_code(written, with_coordinates, line, error);
  }
  return true;
}

bool Reader::resolve(const Pending& p, int line, double& x, double& y, DrillError& error) const {
  x = x_;
  y = y_;
  double v = 0;
  if (p.x) {
    if (!number_mm(*p.x, 'X', line, v, error)) return false;
    x = incremental ? x_ + v : zero_x_ + v;
  }
  if (p.y) {
    if (!number_mm(*p.y, 'Y', line, v, error)) return false;
    y = incremental ? y_ + v : zero_y_ + v;
  }
  return true;
}

bool Reader::room_for(size_t holes, int line, DrillError& error) const {
  if (out_.holes.size() + holes <= kMaxFileHoles) return true;
  error = {line, "more than " + std::to_string(kMaxFileHoles) + " holes in the file, more than any board for the "
                 "machine can have"};
  return false;
}

bool Reader::coordinates(const Pending& p, std::optional<int> repeat, int line, DrillError& error) {
  if (repeat) {
    double dx = 0, dy = 0;
    if ((p.x && !number_mm(*p.x, 'X', line, dx, error)) || (p.y && !number_mm(*p.y, 'Y', line, dy, error)))
      return false;
    const int tool = current_tool(line);
    if (!room_for(static_cast<size_t>(*repeat), line, error)) return false;
    for (int i = 0; i < *repeat; ++i) {
      x_ += dx;
      y_ += dy;
      out_.holes.push_back({tool, x_, y_, line});
    }
    return true;
  }
  double x = 0, y = 0;
  if (!resolve(p, line, x, y, error)) return false;
  if (mode_ == Mode::drill) {
    if (!room_for(1, line, error)) return false;
    out_.holes.push_back({current_tool(line), x, y, line});
  } else if (tool_down_ && motion_ == 1) {
    out_.slots.push_back({current_tool(line), x_, y_, x, y, line});
  } else if (tool_down_ && (motion_ == 2 || motion_ == 3)) {
    ++out_.arcs_left_out;
    out_.warnings.push_back(at_line(line) + "a routed arc cannot be bored and is left out");
  }
  x_ = x;
  y_ = y;
  return true;
}

// A tool word and the parameters behind it: "T1C.015F095S3" defines and
// selects, "T01" selects, "T0" unloads.
bool Reader::tool_word(const std::vector<Word>& words, size_t& i, int line, DrillError& error) {
  const std::string& n = words[i].number;
  if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) {
    error = {line, "T" + n + " is not a tool number"};
    return false;
  }
  if (n.size() > 10 || std::strtoll(n.c_str(), nullptr, 10) > INT_MAX) {
    error = {line, "T" + n + " is not a tool number: above " + std::to_string(INT_MAX)};
    return false;
  }
  const int number = code_number(n);
  bool sized = false;
  for (++i; i < words.size() && !is_coordinate(words[i].letter) && words[i].letter != 'G' && words[i].letter != 'M';
       ++i) {
    if (words[i].letter != 'C') continue;
    char* end = nullptr;
    const double size = std::strtod(words[i].number.c_str(), &end);
    // "C1e308" splits into C1 and E308: an exponent is no drill size.
    const bool exponent = i + 1 < words.size() && words[i + 1].letter == 'E';
    if (words[i].number.empty() || *end != '\0' || !(size >= 0) || exponent ||
        words[i].number.find_first_not_of("0123456789.") != std::string::npos) {
      error = {line, "C" + words[i].number + (exponent ? "E" + words[i + 1].number : "") + " is not a drill size"};
      return false;
    }
    const double mm = size * (units == Units::inch ? kMmPerInch : 1.0);
    if (!(mm <= kMaxDrillMm)) {
      error = {line, "C" + words[i].number + " is not a drill size: more than " +
                         std::to_string(static_cast<int>(kMaxDrillMm)) + " mm"};
      return false;
    }
    Tool& tool = out_.tools[tool_index(number)];
    tool.diameter_mm = mm;
    tool.defined = size > 0;  // C0: no size given
    sized = true;
  }
  if (number == 0) {
    tool_ = -1;
  } else if (!(sized && in_header)) {
    tool_ = tool_index(number);
  } else {
    tool_index(number);
  }
  return true;
}

bool Reader::collect(const std::vector<Word>& ws, int line, Block& b, DrillError& error) {
  for (size_t i = 0; i < ws.size();) {
    const Word& w = ws[i];
    if (std::strchr(kKnownLetters, w.letter) == nullptr) {
      if (has_coordinates(ws)) {
        error = {line, std::string(1, w.letter) + w.number + " is not understood, on a line with coordinates"};
        return false;
      }
      out_.warnings.push_back(at_line(line) + std::string(1, w.letter) + w.number +
                              " is not understood and is passed over");
    } else if (w.letter == 'T') {
      if (!tool_word(ws, i, line, error)) return false;
      continue;
    } else if (is_coordinate(w.letter)) {
      if (w.number.empty()) {
        error = {line, std::string(1, w.letter) + " has no number"};
        return false;
      }
      (w.letter == 'X' ? b.at.x : b.at.y) = w.number;
    } else if (w.letter == 'G' || w.letter == 'M' || w.letter == 'R') {
      if (w.number.empty() || w.number.find_first_not_of("0123456789") != std::string::npos) {
        error = {line, std::string(1, w.letter) + w.number + " is not understood"};
        return false;
      }
      if (!code_word(w, has_coordinates(ws), line, b, error)) return false;
    }
    ++i;  // A, I, J (arc sizes), F, S, N (block numbers): nothing to bore
  }
  return true;
}

bool Reader::code_word(const Word& w, bool with_coordinates, int line, Block& b, DrillError& error) {
  const char letter = w.letter;
  const int code = code_number(w.number);
  const std::string written = std::string(1, letter) + w.number;
  if (letter == 'R') {
    b.repeat = code;
  } else if (letter == 'M') {
    if (!m_code(code, written, with_coordinates, line, error)) return false;
  } else if (code == 85) {
    b.slot = true;
    b.slot_start = b.at;
    b.at = {};
  } else if (code == 93) {
    b.zero_set = true;
  } else {
    if (!g_code(code, written, with_coordinates, line, error)) return false;
  }
  if (letter == 'G' && code != 90 && code != 91) in_header = false;
  return true;
}

bool Reader::zero_set(const Pending& at, int line, DrillError& error) {
  if (at.x && !number_mm(*at.x, 'X', line, zero_x_, error)) return false;
  return !at.y || number_mm(*at.y, 'Y', line, zero_y_, error);
}

// "X1Y1G85X3Y1": a slot from the first place to the second.
bool Reader::g85_slot(const Block& b, int line, DrillError& error) {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  if (!resolve(b.slot_start, line, x1, y1, error)) return false;
  x_ = x1;
  y_ = y1;
  if (!resolve(b.at, line, x2, y2, error)) return false;
  out_.slots.push_back({current_tool(line), x1, y1, x2, y2, line});
  x_ = x2;
  y_ = y2;
  return true;
}

bool Reader::words(const std::vector<Word>& ws, int line, DrillError& error) {
  Block b;
  if (!collect(ws, line, b, error)) return false;
  if (b.at.any() || b.slot) in_header = false;
  if (b.zero_set) return zero_set(b.at, line, error);
  if (b.slot) return g85_slot(b, line, error);
  if (b.repeat && !b.at.any()) {
    error = {line, "R" + std::to_string(*b.repeat) + " has no step"};
    return false;
  }
  if (b.repeat && *b.repeat > kMaxRepeat) {
    error = {line, "R" + std::to_string(*b.repeat) + " repeats more holes than the machine bores in one job (" +
                       std::to_string(kMaxRepeat) + ")"};
    return false;
  }
  return !b.at.any() || coordinates(b.at, b.repeat, line, error);
}

bool Reader::line(const Line& l, const Command& c, DrillError& error) {
  if (c.comment) {
    comment(l.text);
    return true;
  }
  const std::string& cmd = c.cmd;
  if (cmd.empty()) return true;
  if (cmd == "%") {
    in_header = false;
    return true;
  }
  if (is_unit_line(cmd)) {
    unit_line(cmd);
    return true;
  }
  if (cmd.find(',') != std::string::npos) {
    header_line(cmd, l.text, l.number);
    return true;
  }
  if (!c.words_ok) {
    if (cmd.find('X') != std::string::npos || cmd.find('Y') != std::string::npos) {
      error = {l.number, "\"" + l.text + "\" is not understood"};
      return false;
    }
    out_.warnings.push_back(at_line(l.number) + "\"" + l.text + "\" is not understood and is passed over");
    return true;
  }
  if (cmd == "OSTOP" || cmd == "RSB" || cmd == "AFS" || cmd == "LZ" || cmd == "TZ") return true;
  return words(c.words, l.number, error);
}

void Reader::finish() {
  for (Tool& t : out_.tools) {
    if (t.defined) continue;
    auto it = holesize_mm_.find(t.number);
    if (it != holesize_mm_.end()) {
      t.diameter_mm = it->second;
      t.defined = true;
    } else if (t.number != 0) {
      out_.warnings.push_back(tool_name(t) + " is used but its size is never given: its holes go into a job of "
                                             "their own, of no size");
    }
  }
}

bool Reader::read(const std::vector<Line>& lines, const std::vector<Command>& commands, DrillError& error) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!line(lines[i], commands[i], error)) return false;
    if (ended_) break;
  }
  finish();
  return true;
}

bool has_content(const std::string& bytes) {
  return bytes.find_first_not_of(" \t\r\n\x1a") != std::string::npos;
}

}  // namespace

std::string tool_name(const Tool& tool) {
  return (tool.file.empty() ? "" : tool.file + ":") + "T" + std::to_string(tool.number);
}

DrillReadResult read_excellon(const std::string& bytes, const DrillOptions& options) {
  DrillReadResult result;
  if (!has_content(bytes)) {
    result.error = {0, "the file is empty"};
    return result;
  }
  const std::vector<Line> lines = split_lines(bytes);
  Declarations d;
  const std::vector<Command> commands = commands_of(lines);
  scan_declarations(lines, commands, d);
  DrillFile& out = result.file;
  if (options.units && d.first_unit && *d.first_unit != *options.units && !options.force_units) {
    result.error = {d.unit_line, units_conflict(options, d)};
    return result;
  }
  Reader reader(out);
  reader.units = settle_units(options, d, out.warnings);
  reader.units_fixed = options.units.has_value();
  out.units = reader.units;
  out.units_declared = d.first_unit.has_value();
  reader.format = options.format ? options.format : d.format;
  reader.format_given = options.format.has_value();
  reader.decimal = d.decimal && !options.format;
  if (options.format && d.format &&
      (options.format->integer != d.format->integer || options.format->decimals != d.format->decimals))
    out.warnings.push_back("the file says the format " + format_text(*d.format) + "; read as " +
                           format_text(*options.format) + " as --format says");
  const DigitFormat evidence_format = reader.format ? *reader.format : default_format(reader.units);
  scan_zero_evidence(lines, commands, evidence_format.integer + evidence_format.decimals, d);
  if (!reader.decimal) reader.zeros = settle_zeros(options, d, out.warnings);
  if (!reader.format && !reader.decimal && d.any_coded)
    out.warnings.push_back("the file names no digit format: numbers without a decimal point read as " +
                           format_text(default_format(reader.units)) + " (" + units_text(reader.units) +
                           "; --format I:D if that is wrong)");
  result.ok = reader.read(lines, commands, result.error);
  return result;
}

}  // namespace vexul::plan
