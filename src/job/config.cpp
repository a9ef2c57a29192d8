// Reading vexul.cfg: 13 tokens through two scan buffers, each setting taken
// from the text its buffer holds at that moment.
#include "job/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "job/dos_text.h"
#include "motion/settings.h"
#include "platform/files.h"
#include "platform/stop.h"

namespace vexul {
namespace {

constexpr int kScanBuffer = 12;  // 11 characters and a terminator
constexpr char kScanStart[] = "11.11111111";
constexpr const char* kConfigFailure = "File CFG";  // the operator's name for a configuration that cannot be had

// Skips blanks, tabs and line ends, then takes at most width non-blank
// characters into buf. At the end of the file buf keeps its text.
// The blank that ends a token is dropped with it; at the width, the next
// character stays unread and starts the next token.
void read_token(DosText& f, char* buf, int width) {
  int c;
  do c = f.get();
  while (c != EOF && std::isspace(c));
  if (c == EOF) return;
  int n = 0;
  while (c != EOF && !std::isspace(c) && n < width) {
    buf[n++] = static_cast<char>(c);
    if (n < width) c = f.get();
  }
  buf[n] = '\0';
}

// Optional blanks and sign, then leading digits; none gives 0. The wrap to
// 16 bits is the point: -1 is 65535.
uint16_t to_int(const char* s) {
  while (std::isspace(static_cast<unsigned char>(*s))) ++s;
  const bool negative = *s == '-';
  if (*s == '-' || *s == '+') ++s;
  uint16_t v = 0;
  for (; std::isdigit(static_cast<unsigned char>(*s)); ++s) v = static_cast<uint16_t>(v * 10u + (*s - '0'));
  return negative ? static_cast<uint16_t>(0u - v) : v;
}

// Length of the leading decimal number of s: sign, digits, point, digits,
// and an exponent only where digits follow its letter. 0 when there is none,
// so inf, nan and hexadecimal text count as no number.
size_t decimal_prefix(const char* s) {
  size_t i = 0, digits = 0;
  if (s[i] == '+' || s[i] == '-') ++i;
  for (; std::isdigit(static_cast<unsigned char>(s[i])); ++i) ++digits;
  if (s[i] == '.')
    for (++i; std::isdigit(static_cast<unsigned char>(s[i])); ++i) ++digits;
  if (digits == 0) return 0;
  if (s[i] != 'e' && s[i] != 'E') return i;
  size_t e = i + 1;
  if (s[e] == '+' || s[e] == '-') ++e;
  if (!std::isdigit(static_cast<unsigned char>(s[e]))) return i;
  while (std::isdigit(static_cast<unsigned char>(s[e]))) ++e;
  return e;
}

// The program never changes its locale, so strtod reads '.' as the point.
// It sees only the matched text; out of range gives inf or 0 as strtod does.
double to_real(const char* s) {
  while (std::isspace(static_cast<unsigned char>(*s))) ++s;
  const size_t n = decimal_prefix(s);
  if (n == 0) return 0.0;
  char number[kScanBuffer];
  std::memcpy(number, s, n);
  number[n] = '\0';
  return std::strtod(number, nullptr);
}

}  // namespace

// Opened as the hole file is: a FIFO or a link to a terminal in its place is
// refused for what it is, never waited on.
// The file is taken whole through the disk, up to a size no settings file
// comes near (13 tokens of at most 11 characters and what stands between).
Outcome read_config(Disk& disk, const char* path, JobSettings& js, MotionSettings& ms) {
  constexpr size_t kMostConfigBytes = 16 * 1024 * 1024;
  const Opened opened = open_regular(disk, path, O_RDONLY);
  // A directory has the system's own text, as the report has always given it.
  if (opened.kind == "a directory") return Outcome::system_error(kConfigFailure, EISDIR);
  if (!opened.ok()) return opened.under(kConfigFailure);
  std::string bytes;
  bool read;
  try {
    read = read_all(opened.fd, kMostConfigBytes, bytes, disk);
  } catch (...) {
    disk.close(opened.fd);
    throw;
  }
  const int err = errno;
  disk.close(opened.fd);
  if (!read) return Outcome::system_error(kConfigFailure, err != 0 ? err : EIO);
  read_config_text(bytes, js, ms);
  return Outcome();
}

std::string config_read_reason(const Outcome& failed) {
  if (failed.errnum() != 0) return std::strerror(failed.errnum());
  const size_t is = failed.report().rfind(": is ");
  return is == std::string::npos ? failed.report() : failed.report().substr(is + 2);
}

namespace {

// A count above this is not counted exactly in a double step counter: adding
// 1 to it would, far enough up, change nothing and the loop would not end.
constexpr double kLargestCount = 2147483648.0;  // 2^31

std::string refusal(const char* name, double value, const char* what_happens, const char* what_works) {
  char message[320];
  std::snprintf(message, sizeof message, "vexul.cfg: setting %s is %g; %s; %s", name, value, what_happens,
                what_works);
  return message;
}

bool above_zero(double v) { return std::isfinite(v) && v > 0; }

// A start period of 0 ms, or one above 32767 that the drive's signed 16-bit
// speed reads as negative, leaves no time between steps.
bool period_works(unsigned speed) { return speed >= 1 && speed <= 32767; }

// A period below this is no time at all: the wait cannot be told from none.
constexpr double kShortestPeriodMs = 1e-6;  // 1 ns
// Shortenings worked through one at a time; past them the ramp is taken in
// closed form (the shortening is then under 1e-7 of the start period).
constexpr double kStepsWorkedThrough = 1e7;

// Where a move of start_ms ramps to within its first steps, as the drive
// computes it: the period in delay units, shortened by start / A after each
// step while start / AD is below it, the last step's shortening never waited.
double ramp_floor_ms(double start_ms, double A, double AD, double cycle3, double steps) {
  const double start = start_ms * cycle3;
  const double dec = start / A;
  const double shortenings = std::ceil(steps) - 1;
  double period = start;
  double made = 0;
  for (; made < shortenings && made < kStepsWorkedThrough && start / AD < period; ++made) {
    const double next = period - dec;
    if (next == period) return period / cycle3;  // too small to change it: it stays
    period = next;
  }
  if (made >= kStepsWorkedThrough && start / AD < period) {
    // 1 - k / A, at the first k that is not above 1 / AD, or the last one made.
    const double k = std::min(std::ceil(A * (1 - 1 / AD)), shortenings);
    period = start * (1 - k / A);
  }
  return period / cycle3;
}

// Every move that ramps, with the ramp it uses and the most steps it makes:
// table moves and their homings at 1 ms (any length), the descents at
// speedd and speedd2, the retract's 30 half steps at speedd3 / 2. A move of
// one step a call never shortens.
std::string check_ramps(const JobSettings& js, const MotionSettings& ms) {
  constexpr double kAnyLength = 1e300;
  const struct {
    const char* ramp;
    double ad;
    double start_ms;
    double steps;
  } moves[] = {
      {"AD1", ms.AD1, static_cast<double>(speedx), kAnyLength},
      {"AD2", ms.AD2, static_cast<double>(speedy), kAnyLength},
      {"AD1", ms.AD1, static_cast<double>(ms.speedd), js.h_hod},
      {"AD1", ms.AD1, static_cast<double>(ms.speedd2), js.h_hodlow},
      {"AD1", ms.AD1, static_cast<double>(ms.speedd3 / 2u), 30},
  };
  if (ms.A < 0) return "";  // each step lengthens the period: it never reaches 0
  const double cycle3 = std::isfinite(ms.cycle3) && ms.cycle3 > 0 ? ms.cycle3 : 1.0;
  for (const auto& m : moves) {
    if (!(m.start_ms > 0) || !(m.steps > 1)) continue;
    const double floor_ms = ramp_floor_ms(m.start_ms, ms.A, m.ad, cycle3, m.steps);
    if (std::isfinite(floor_ms) && floor_ms >= kShortestPeriodMs) continue;
    char works[96];
    std::snprintf(works, sizeof works, "A must be above %s (now %g), or %s at most 1 for no ramp", m.ramp, m.ad,
                  m.ramp);
    return refusal("A", ms.A, "the ramp would shorten the step period to 0 or below, a step with no time after it",
                   works);
  }
  return "";
}

std::string check_ramp(const char* name, double ad) {
  if (!above_zero(ad))
    return refusal(name, ad, "the ramp would shorten the step period to 0 and below it",
                   "it must be a finite number above 0 (1 or below: no ramp)");
  return "";
}

// An infinite threshold divides nothing, but no dropped fractions can add up
// past it (or, below 0, every move is past it).
std::string check_threshold(const char* name, double pogresh) {
  if (std::isfinite(pogresh)) return "";
  return refusal(name, pogresh, "no re-homing could be measured against it", "it must be a finite number");
}

std::string check_cof(const char* name, double cof, double steps_per_cycle, const char* axis, const char* steps) {
  char works[128];
  if (!above_zero(cof)) {
    std::snprintf(works, sizeof works, "it must be a finite number above 0, the %s travel in hole-file units of %g %s",
                  axis, steps_per_cycle, steps);
    char happens[64];
    std::snprintf(happens, sizeof happens, cof < 0 ? "every hole would be bored at %s = 0"
                                                   : "no move along %s would have a true step count",
                  axis);
    return refusal(name, cof, happens, works);
  }
  if (cof > kLargestCoord * steps_per_cycle) {
    std::snprintf(works, sizeof works, "it must be at most %g (%g x 32767), so that a step is at most 32767 units",
                  kLargestCoord * steps_per_cycle, steps_per_cycle);
    char happens[64];
    std::snprintf(happens, sizeof happens, "every hole would be bored at %s = 0", axis);
    return refusal(name, cof, happens, works);
  }
  if (kLargestCoord / cof * steps_per_cycle > kLargestCount) {
    std::snprintf(works, sizeof works, "it must be at least %g, so that a move of 32767 units is at most 2^31 %s",
                  kLargestCoord * steps_per_cycle / kLargestCount, steps);
    return refusal(name, cof, "a move of 32767 units would be more steps than can be counted, and would never end",
                   works);
  }
  return "";
}

std::string check_descent(const char* name, double h, const char* steps) {
  char works[96];
  if (h < 0) {
    std::snprintf(works, sizeof works, "it must be 0 to 2^31 (2147483648) %s", steps);
    return refusal(name, h, "a descent of fewer than no steps is no depth the tool can go", works);
  }
  if (h <= kLargestCount) return "";
  std::snprintf(works, sizeof works, "it must be at most 2^31 (2147483648) %s", steps);
  return refusal(name, h, "a descent of more steps than can be counted would never end", works);
}

std::string check_period(const char* name, unsigned speed, unsigned lowest, const char* what_happens) {
  if (period_works(speed) && speed >= lowest) return "";
  char works[64];
  std::snprintf(works, sizeof works, "it must be %u to 32767 ms", lowest);
  return refusal(name, speed, what_happens, works);
}

// What a setting's bounds are, and why a value beyond them is refused.
struct Rule {
  enum Kind { none, not_zero, ramp, coefficient, descent, threshold, period } kind = none;
  double steps_per_cycle = 0;     // coefficient: the steps of one cycle of its travel
  const char* axis = "";          // coefficient
  const char* steps = "";         // coefficient, descent: what its count counts
  unsigned lowest = 0;            // period: the shortest that works, ms
  const char* what_happens = "";  // not_zero, period: what a value beyond the bounds would do
};

// One token of vexul.cfg: where it is read from, where it goes, and its
// check. The rows stand in the order of the file; rank orders the checks
// (0: none), so that the first bad setting of the checks is the one named.
struct Setting {
  const char* name;
  int width;   // characters of its token at most
  int buffer;  // the scan buffer its token is read into: 0 or 1
  void (*take)(JobSettings& js, MotionSettings& ms, const char* text);
  double (*value)(const JobSettings& js, const MotionSettings& ms);
  int rank;
  Rule rule;
};

constexpr int kChecks = 12;
constexpr int kLastRampRank = 3;  // A, AD1, AD2

// The two scan buffers were named after the axes, xs and ys.
constexpr int kXs = 0, kYs = 1;

const Setting kSettings[] = {
    {"xy_steps", 1, kXs, [](JobSettings& js, MotionSettings&, const char* t) { js.xy_steps = to_int(t); },
     [](const JobSettings& js, const MotionSettings&) { return static_cast<double>(js.xy_steps); }, 0, {}},
    {"cof_pox", 11, kXs, [](JobSettings& js, MotionSettings&, const char* t) {
       js.cycle_travel[kMotorX] = to_real(t); },
     [](const JobSettings& js, const MotionSettings&) { return js.cycle_travel[kMotorX]; }, 4,
     {Rule::coefficient, kStepsPerCycleX, "X", "full steps"}},
    {"cof_poy", 11, kYs, [](JobSettings& js, MotionSettings&, const char* t) {
       js.cycle_travel[kMotorY] = to_real(t); },
     [](const JobSettings& js, const MotionSettings&) { return js.cycle_travel[kMotorY]; }, 5,
     {Rule::coefficient, kStepsPerCycleY, "Y", "half steps"}},
    {"pogresh_x", 11, kXs, [](JobSettings& js, MotionSettings&, const char* t) {
       js.rehome_threshold[kMotorX] = to_real(t); },
     [](const JobSettings& js, const MotionSettings&) { return js.rehome_threshold[kMotorX]; },
     8, {Rule::threshold}},
    {"pogresh_y", 11, kYs, [](JobSettings& js, MotionSettings&, const char* t) {
       js.rehome_threshold[kMotorY] = to_real(t); },
     [](const JobSettings& js, const MotionSettings&) { return js.rehome_threshold[kMotorY]; },
     9, {Rule::threshold}},
    {"h_hod", 4, kYs, [](JobSettings& js, MotionSettings&, const char* t) { js.h_hod = to_real(t); },
     [](const JobSettings& js, const MotionSettings&) { return js.h_hod; }, 6,
     {Rule::descent, 0, "", "full steps"}},
    {"speedd", 4, kXs, [](JobSettings&, MotionSettings& ms, const char* t) { ms.speedd = to_int(t); },
     [](const JobSettings&, const MotionSettings& ms) { return static_cast<double>(ms.speedd); }, 10,
     {Rule::period, 0, "", "", 1, "the first descent would take its steps with no time between them"}},
    {"h_hodlow", 4, kYs, [](JobSettings& js, MotionSettings&, const char* t) { js.h_hodlow = to_real(t); },
     [](const JobSettings& js, const MotionSettings&) { return js.h_hodlow; }, 7,
     {Rule::descent, 0, "", "half steps"}},
    {"speedd2", 4, kXs, [](JobSettings&, MotionSettings& ms, const char* t) { ms.speedd2 = to_int(t); },
     [](const JobSettings&, const MotionSettings& ms) { return static_cast<double>(ms.speedd2); }, 11,
     {Rule::period, 0, "", "", 1, "the second descent would take its steps with no time between them"}},
    {"speedd3", 4, kXs, [](JobSettings&, MotionSettings& ms, const char* t) { ms.speedd3 = to_int(t); },
     [](const JobSettings&, const MotionSettings& ms) { return static_cast<double>(ms.speedd3); }, 12,
     {Rule::period, 0, "", "", 2,
      "the probe, or the retract at half its period, would take steps with no time between them"}},
    {"A", 6, kYs, [](JobSettings&, MotionSettings& ms, const char* t) { ms.A = to_real(t); },
     [](const JobSettings&, const MotionSettings& ms) { return ms.A; }, 1,
     {Rule::not_zero, 0, "", "", 0, "every step would divide by it"}},
    {"AD1", 3, kYs, [](JobSettings&, MotionSettings& ms, const char* t) { ms.AD1 = to_real(t); },
     [](const JobSettings&, const MotionSettings& ms) { return ms.AD1; }, 2, {Rule::ramp}},
    {"AD2", 3, kXs, [](JobSettings&, MotionSettings& ms, const char* t) { ms.AD2 = to_real(t); },
     [](const JobSettings&, const MotionSettings& ms) { return ms.AD2; }, 3, {Rule::ramp}},
};

// The refusal of a setting's value, empty when it works. What A and the
// ramp settings do together is checked after them (check_ramps).
std::string refusal_of(const Setting& s, double v) {
  const Rule& r = s.rule;
  switch (r.kind) {
    case Rule::none: return "";
    case Rule::not_zero:
      if (std::isfinite(v) && v != 0.0) return "";
      return refusal(s.name, v, r.what_happens, "it must be a finite number other than 0");
    case Rule::ramp: return check_ramp(s.name, v);
    case Rule::coefficient: return check_cof(s.name, v, r.steps_per_cycle, r.axis, r.steps);
    case Rule::descent: return check_descent(s.name, v, r.steps);
    case Rule::threshold: return check_threshold(s.name, v);
    case Rule::period: return check_period(s.name, static_cast<unsigned>(v), r.lowest, r.what_happens);
  }
  return "";
}

}  // namespace

void read_config_text(const std::string& bytes, JobSettings& js, MotionSettings& ms) {
  DosText f(bytes.data(), bytes.size());
  char buffers[2][kScanBuffer];
  for (char* buffer : buffers) std::memcpy(buffer, kScanStart, sizeof kScanStart);
  for (const Setting& s : kSettings) {
    char* buffer = buffers[s.buffer];
    read_token(f, buffer, s.width);
    s.take(js, ms, buffer);
  }
}

Outcome check_config(const JobSettings& js, const MotionSettings& ms) {
  for (int rank = 1; rank <= kChecks; ++rank) {
    for (const Setting& s : kSettings)
      if (s.rank == rank)
        if (const std::string refused = refusal_of(s, s.value(js, ms)); !refused.empty())
          return Outcome::refusal(refused);
    // Once A, AD1 and AD2 are each usable: the ramps they make together.
    if (rank == kLastRampRank)
      if (const std::string refused = check_ramps(js, ms); !refused.empty()) return Outcome::refusal(refused);
  }
  return Outcome();
}

}  // namespace vexul
