// Reading vexul.cfg: 13 tokens through two scan buffers, each setting taken
// from the text its buffer holds at that moment.
#include "job/config.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "job/dos_text.h"
#include "motion/settings.h"

namespace vexul {
namespace {

constexpr int kScanBuffer = 12;  // 11 characters and a terminator
constexpr char kScanStart[] = "11.11111111";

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

bool read_config(const char* path, JobSettings& js) {
  std::FILE* file = std::fopen(path, "r");
  if (!file) return false;
  const bool read = read_config(file, js);
  const int err = errno;
  std::fclose(file);
  errno = err;
  return read;
}

bool read_config(std::FILE* file, JobSettings& js) {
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
  speedd = to_int(xs);
  read_token(f, ys, 4);
  read_token(f, xs, 4);
  js.h_hodlow = to_real(ys);
  speedd2 = to_int(xs);
  read_token(f, xs, 4);
  speedd3 = to_int(xs);
  read_token(f, ys, 6);
  A = to_real(ys);
  read_token(f, ys, 3);
  read_token(f, xs, 3);
  AD1 = to_real(ys);
  AD2 = to_real(xs);
  // A file that opens but cannot be read (a directory) is no configuration.
  if (std::ferror(file) == 0) return true;
  if (errno == 0) errno = EIO;
  return false;
}

std::string check_config(const JobSettings& js) {
  const struct {
    const char* name;
    double value;
  } divisors[] = {{"A", A}, {"AD1", AD1}, {"AD2", AD2}, {"cof_pox", js.cof_pox}, {"cof_poy", js.cof_poy}};
  for (const auto& d : divisors) {
    if (std::isfinite(d.value) && d.value != 0.0) continue;
    char message[128];
    std::snprintf(message, sizeof message, "vexul.cfg: setting %s is %g; it must be a finite number other than 0",
                  d.name, d.value);
    return message;
  }
  // An infinite threshold or descent divides nothing, but no move or
  // re-homing can be measured against it.
  const struct {
    const char* name;
    double value;
  } reals[] = {{"pogresh_x", js.pogresh_x}, {"pogresh_y", js.pogresh_y}, {"h_hod", js.h_hod}, {"h_hodlow", js.h_hodlow}};
  for (const auto& r : reals) {
    if (std::isfinite(r.value)) continue;
    char message[128];
    std::snprintf(message, sizeof message, "vexul.cfg: setting %s is %g; it must be a finite number", r.name, r.value);
    return message;
  }
  return "";
}

}  // namespace vexul
