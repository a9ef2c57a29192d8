// Reading vexul.cfg: 13 tokens through two scan buffers, each setting taken
// from the text its buffer holds at that moment.
#include "job/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "job/dos_text.h"
#include "motion/settings.h"
#include "platform/files.h"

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
Outcome read_config(const char* path, JobSettings& js, MotionSettings& ms) {
  std::string refused;
  const int fd = open_regular(path, O_RDONLY, refused);
  if (fd < 0 && refused.empty()) return Outcome::system_error(kConfigFailure, errno);
  // A directory has the system's own text, as the report has always given it.
  if (fd < 0 && refused == "a directory") return Outcome::system_error(kConfigFailure, EISDIR);
  if (fd < 0) return Outcome::refusal(std::string(kConfigFailure) + ": " + not_regular_message(path, refused));
  std::FILE* file = ::fdopen(fd, "r");
  if (!file) {
    const int err = errno;
    ::close(fd);
    return Outcome::system_error(kConfigFailure, err);
  }
  Outcome read = read_config(file, js, ms);
  std::fclose(file);
  return read;
}

std::string config_read_reason(const Outcome& failed) {
  if (failed.errnum() != 0) return std::strerror(failed.errnum());
  const size_t is = failed.report().rfind(": is ");
  return is == std::string::npos ? failed.report() : failed.report().substr(is + 2);
}

Outcome read_config(std::FILE* file, JobSettings& js, MotionSettings& ms) {
  DosText f(file);
  char xs[kScanBuffer], ys[kScanBuffer];
  std::memcpy(xs, kScanStart, sizeof kScanStart);
  std::memcpy(ys, kScanStart, sizeof kScanStart);

  read_token(f, xs, 1);
  js.xy_steps = to_int(xs);
  read_token(f, xs, 11);
  read_token(f, ys, 11);
  js.cof_pox = to_real(xs);
  js.cof_poy = to_real(ys);
  read_token(f, xs, 11);
  read_token(f, ys, 11);
  js.pogresh_x = to_real(xs);
  js.pogresh_y = to_real(ys);
  read_token(f, ys, 4);
  read_token(f, xs, 4);
  js.h_hod = to_real(ys);
  ms.speedd = to_int(xs);
  read_token(f, ys, 4);
  read_token(f, xs, 4);
  js.h_hodlow = to_real(ys);
  ms.speedd2 = to_int(xs);
  read_token(f, xs, 4);
  ms.speedd3 = to_int(xs);
  read_token(f, ys, 6);
  ms.A = to_real(ys);
  read_token(f, ys, 3);
  read_token(f, xs, 3);
  ms.AD1 = to_real(ys);
  ms.AD2 = to_real(xs);
  // A file that opens but cannot be read (a directory) is no configuration.
  if (std::ferror(file) == 0) return Outcome();
  return Outcome::system_error(kConfigFailure, errno != 0 ? errno : EIO);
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

std::string check_ramp(const char* name, double ad, double A) {
  if (!above_zero(ad))
    return refusal(name, ad, "the ramp would shorten the step period to 0 and below it",
                   "it must be a finite number above 0 (1 or below: no ramp)");
  // Above 1 the period is shortened by start / A while it is above
  // start / AD: with A not above AD the last shortening reaches 0 or less
  // (at A = AD rounding alone takes it there).
  if (ad > 1 && !(A > ad)) {
    char works[96];
    std::snprintf(works, sizeof works, "A must be above %s (now %g), or %s at most 1 for no ramp", name, ad, name);
    return refusal("A", A, "the ramp would shorten the step period to 0 or below, a step with no time after it",
                   works);
  }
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
  if (kLargestCoord / cof * steps_per_cycle > kLargestCount) {
    std::snprintf(works, sizeof works, "it must be at least %g, so that a move of 32767 units is at most 2^31 %s",
                  kLargestCoord * steps_per_cycle / kLargestCount, steps);
    return refusal(name, cof, "a move of 32767 units would be more steps than can be counted, and would never end",
                   works);
  }
  return "";
}

std::string check_descent(const char* name, double h, const char* steps) {
  if (h <= kLargestCount) return "";
  char works[96];
  std::snprintf(works, sizeof works, "it must be at most 2^31 (2147483648) %s", steps);
  return refusal(name, h, "a descent of more steps than can be counted would never end", works);
}

std::string check_period(const char* name, unsigned speed, unsigned lowest, const char* what_happens) {
  if (period_works(speed) && speed >= lowest) return "";
  char works[64];
  std::snprintf(works, sizeof works, "it must be %u to 32767 ms", lowest);
  return refusal(name, speed, what_happens, works);
}

}  // namespace

Outcome check_config(const JobSettings& js, const MotionSettings& ms) {
  if (!(std::isfinite(ms.A) && ms.A != 0.0))
    return Outcome::refusal(
        refusal("A", ms.A, "every step would divide by it", "it must be a finite number other than 0"));
  const std::string checks[] = {
      check_ramp("AD1", ms.AD1, ms.A),
      check_ramp("AD2", ms.AD2, ms.A),
      check_cof("cof_pox", js.cof_pox, 4.0, "X", "full steps"),
      check_cof("cof_poy", js.cof_poy, 8.0, "Y", "half steps"),
      check_descent("h_hod", js.h_hod, "full steps"),
      check_descent("h_hodlow", js.h_hodlow, "half steps"),
      check_threshold("pogresh_x", js.pogresh_x),
      check_threshold("pogresh_y", js.pogresh_y),
      check_period("speedd", ms.speedd, 1, "the first descent would take its steps with no time between them"),
      check_period("speedd2", ms.speedd2, 1, "the second descent would take its steps with no time between them"),
      check_period("speedd3", ms.speedd3, 2,
                   "the probe, or the retract at half its period, would take steps with no time between them"),
  };
  for (const std::string& c : checks)
    if (!c.empty()) return Outcome::refusal(c);
  return Outcome();
}

}  // namespace vexul
