// Reading vexul.travel.
#include "job/travel.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "job/holes.h"
#include "platform/files.h"
#include "platform/report.h"

namespace vexul {

namespace {

// Two numbers and their comments: nothing near this size is a travel file.
constexpr size_t kMaxTravelBytes = 64 * 1024;
// 32767 units is the largest coordinate a hole file holds; a travel up to
// thirty times that leaves room for any unit the owner counts in.
constexpr double kMaxTravel = 1e6;

struct Token {
  std::string text;
  int line = 0;
};

std::vector<Token> tokens_of(const std::string& text) {
  std::vector<Token> out;
  int line = 1;
  bool comment = false;
  std::string word;
  auto flush = [&] {
    if (!word.empty()) out.push_back({word, line});
    word.clear();
  };
  for (char c : text) {
    if (c == '\n') {
      flush();
      comment = false;
      ++line;
    } else if (comment) {
      continue;
    } else if (c == '#') {
      flush();
      comment = true;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      flush();
    } else {
      word += c;
    }
  }
  flush();
  return out;
}

Outcome number_of(const Token& t, char axis, double& value) {
  const char* s = t.text.c_str();
  char* end = nullptr;
  errno = 0;
  value = std::strtod(s, &end);
  const bool plain = t.text.find_first_not_of("0123456789.") == std::string::npos;
  if (!plain || end == s || *end != '\0' || !std::isfinite(value) || !(value > 0) || value > kMaxTravel) {
    return Outcome::refusal("line " + std::to_string(t.line) + ": the " + axis + " travel \"" + visible(t.text) +
                            "\" is not a number of hole-file units above 0 (up to 1000000)");
  }
  return Outcome();
}

}  // namespace

Outcome parse_travel(const std::string& text, Travel& travel) {
  const std::vector<Token> tokens = tokens_of(text);
  if (tokens.size() < 2)
    return Outcome::refusal("two numbers are needed, the X travel and then the Y travel, in hole-file units");
  if (tokens.size() > 2)
    return Outcome::refusal("line " + std::to_string(tokens[2].line) + ": \"" + visible(tokens[2].text) +
                            "\" after the X and Y travel; the file holds two numbers and # comments");
  Travel t;
  if (Outcome x = number_of(tokens[0], 'X', t.x); !x.ok()) return x;
  if (Outcome y = number_of(tokens[1], 'Y', t.y); !y.ok()) return y;
  travel = t;
  return Outcome();
}

namespace {

// A link at path whose file is not there: the travel the owner meant to
// give, which cannot be had. Empty when no link stands there.
std::string dangling_link(const std::string& path) {
  char target[4096];
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
  if (n < 0) return "";
  return visible(path) + ": a link to \"" + visible(std::string(target, static_cast<size_t>(n))) +
         "\", which is not there; the table's travel cannot be had";
}

}  // namespace

Outcome read_travel_file(Disk& disk, const std::string& path, std::optional<Travel>& travel) {
  travel.reset();
  const Opened opened = open_regular(disk, path, O_RDONLY);
  if (!opened.ok() && opened.failure.errnum() == ENOENT) {
    const std::string dangling = dangling_link(path);
    return dangling.empty() ? Outcome() : Outcome::refusal(dangling);
  }
  if (!opened.ok()) return opened.failure;
  const int fd = opened.fd;
  std::string bytes;
  const bool ok = read_all(fd, kMaxTravelBytes, bytes, disk);
  const int err = errno;
  disk.close(fd);
  if (!ok) return Outcome::system_error(visible(path), err);
  if (bytes.size() > kMaxTravelBytes)
    return Outcome::refusal(visible(path) + ": more than 64 kB, not the two numbers of a table's travel");
  Travel t;
  if (Outcome parsed = parse_travel(bytes, t); !parsed.ok())
    return Outcome::refusal(visible(path) + ": " + parsed.report());
  travel = t;
  return Outcome();
}

std::string travel_beside(const std::string& cfg_path) {
  const size_t slash = cfg_path.find_last_of('/');
  return slash == std::string::npos ? std::string(kTravelFile) : cfg_path.substr(0, slash + 1) + kTravelFile;
}

namespace {

// Every hole of the bytes against the travel; the first beyond it refused.
Outcome within(const Travel& t, const std::string& bytes, const char* hole_file, const std::string& travel_path) {
  std::vector<NumberedHole> holes;
  if (!numbered_holes(bytes, hole_file, holes).ok()) return Outcome();
  for (const NumberedHole& h : holes) {
    const bool x_beyond = h.x > t.x;
    if (!x_beyond && h.y <= t.y) continue;
    const char axis = x_beyond ? 'X' : 'Y';
    char limit[32];
    std::snprintf(limit, sizeof limit, "%g", x_beyond ? t.x : t.y);
    return Outcome::refusal(visible(hole_file) + ": line " + std::to_string(h.line) + ": " + axis + " " +
                            std::to_string(x_beyond ? h.x : h.y) + " lies beyond the table's " + axis +
                            " travel of " + limit + " hole-file units (" + visible(travel_path) +
                            "); nothing has moved");
  }
  return Outcome();
}

}  // namespace

Outcome holes_within_travel(Disk& disk, const char* hole_file, const Travel& travel, const std::string& travel_path,
                            HoleFileAhead& ahead) {
  if (!ahead.loaded && !hole_file_bytes(disk, hole_file, ahead.bytes).ok()) return Outcome();
  ahead.loaded = true;
  return within(travel, ahead.bytes, hole_file, travel_path);
}

Outcome bytes_within_travel(const std::string& bytes, const char* hole_file, const Travel& travel,
                            const std::string& travel_path) {
  return within(travel, bytes, hole_file, travel_path);
}

}  // namespace vexul
