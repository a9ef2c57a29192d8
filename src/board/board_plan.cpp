// The plan of a board and its hole files, as a run takes them.
#include "board/board_plan.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "board/sha256.h"
#include "job/holes.h"
#include "platform/files.h"
#include "platform/report.h"

namespace vexul {
namespace {

using nlohmann::json;

constexpr size_t kMostPlanBytes = size_t{16} << 20;  // the hole file's limit serves here too

bool is_hex_digest(const json& v) {
  if (!v.is_string() || v.get<std::string>().size() != 64) return false;
  for (char c : v.get<std::string>())
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// A plan of another version may lack "drill": the diameter names it then.
std::string drill_of(const json& j) {
  if (const auto d = j.find("drill"); d != j.end() && d->is_string()) return d->get<std::string>();
  if (const auto d = j.find("diameter_mm"); d != j.end() && d->is_number() && std::isfinite(d->get<double>())) {
    char text[40];
    std::snprintf(text, sizeof text, "D %.2fmm", d->get<double>());
    return text;
  }
  return "?";
}

// The job at index i, or why it is not one. A job of slots only has no
// file and is passed over: there is nothing to bore.
std::string read_job(const json& j, size_t i, Board& board) {
  const std::string where = "jobs[" + std::to_string(i) + "]";
  if (!j.is_object()) return where + " is not an object";
  const auto file = j.find("file");
  if (file != j.end() && file->is_null()) return "";
  if (file == j.end() || !file->is_string() || file->get<std::string>().empty())
    return where + ".file is not a file name";
  const auto hash = j.find("sha256");
  if (hash == j.end() || !is_hex_digest(*hash))
    return where + ".sha256 is not a SHA-256 of 64 hex digits (a plan of an older vexul-plan: plan the board again)";
  BoardJob job;
  job.file = file->get<std::string>();
  job.drill = drill_of(j);
  if (const auto h = j.find("holes"); h != j.end() && h->is_number_integer()) job.holes = h->get<long>();
  if (const auto t = j.find("time_s"); t != j.end() && t->is_number() && std::isfinite(t->get<double>()) &&
                                        t->get<double>() >= 0)
    job.time_s = t->get<double>();
  job.bytes = hash->get<std::string>();  // the hash until the file is read
  board.jobs.push_back(std::move(job));
  return "";
}

std::string directory_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The whole file, a regular one only, at most limit bytes.
Outcome read_file(Disk& disk, const std::string& path, size_t limit, std::string& bytes) {
  const Opened opened = open_regular(disk, path, O_RDONLY);
  if (!opened.ok()) return opened.failure;
  const int fd = opened.fd;
  const bool ok = read_all(fd, limit, bytes, disk);
  const int err = errno;
  disk.close(fd);
  if (!ok) return Outcome::system_error(visible(path), err);
  if (bytes.size() > limit) return Outcome::refusal(visible(path) + ": more than 16 MB");
  return Outcome();
}

// The holes the machine reads from bytes already checked: the count the
// screen shows, whatever the plan says.
long count_holes(const std::string& bytes, const std::string& name) {
  static std::vector<Hole> table(kMaxHoles);
  uint16_t count = 0;
  std::vector<std::string> echo;
  if (!read_hole_bytes(bytes, name.c_str(), table.data(), count, echo).ok()) return 0;
  return count;
}

}  // namespace

Outcome parse_board_plan(std::string_view bytes, Board& board) {
  board.jobs.clear();
  const json j = json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Outcome::refusal("not a JSON object");
  const auto jobs = j.find("jobs");
  if (jobs == j.end() || !jobs->is_array()) return Outcome::refusal("jobs is not a list");
  for (size_t i = 0; i < jobs->size(); ++i)
    if (std::string e = read_job((*jobs)[i], i, board); !e.empty()) return Outcome::refusal(e);
  if (board.jobs.empty()) return Outcome::refusal("no job with a hole file");
  board.sha256 = sha256_hex(bytes);
  return Outcome();
}

Outcome load_board(Disk& disk, const std::string& path, Board& board) {
  std::string bytes;
  if (Outcome read = read_file(disk, path, kMostPlanBytes, bytes); !read.ok()) return read;
  if (Outcome parsed = parse_board_plan(bytes, board); !parsed.ok())
    return Outcome::refusal(visible(path) + ": " + parsed.report());
  board.path = path;
  const std::string dir = directory_of(path);
  for (BoardJob& job : board.jobs) {
    const std::string hash = job.bytes;
    job.path = job.file.front() == '/' ? job.file : dir + job.file;
    if (Outcome read = read_file(disk, job.path, kMaxHoleFileBytes, job.bytes); !read.ok()) return read;
    if (sha256_hex(job.bytes) != hash)
      return Outcome::refusal(visible(job.path) + ": changed since " + visible(path) +
                              " was written (its content hash differs); plan the board again");
    if (Outcome usable = check_hole_bytes(job.bytes, job.path.c_str()); !usable.ok()) return usable;
    job.holes = count_holes(job.bytes, job.path);
  }
  return Outcome();
}

Outcome board_of_argument(Disk& disk, const std::string& path, Board& board, bool& is_board) {
  is_board = false;
  const int fd = open_regular(disk, path, O_RDONLY).fd;
  if (fd < 0) return Outcome();
  char head[256];
  const ssize_t n = disk.read(fd, head, sizeof head);
  disk.close(fd);
  if (n <= 0 || !looks_like_plan(std::string_view(head, static_cast<size_t>(n)))) return Outcome();
  is_board = true;
  return load_board(disk, path, board);
}

}  // namespace vexul
