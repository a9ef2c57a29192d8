// The plan of a board and its hole files, as a run takes them.
#include "board/board_plan.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>

#include "board/plan_summary.h"
#include "board/sha256.h"
#include "job/holes.h"
#include "platform/files.h"
#include "platform/report.h"

namespace vexul {
namespace {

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
  std::vector<Hole> table(kMaxHoles);
  uint16_t count = 0;
  std::vector<std::string> echo;
  if (!read_hole_bytes(bytes, name.c_str(), table.data(), count, echo).ok()) return 0;
  return count;
}

}  // namespace

Outcome parse_board_plan(std::string_view bytes, Board& board) {
  board.jobs.clear();
  PlanSummary plan;
  if (Outcome read = parse_plan_summary(bytes, plan); !read.ok()) return read;
  for (size_t i = 0; i < plan.jobs.size(); ++i) {
    const PlanSummaryJob& j = plan.jobs[i];
    if (j.file.empty()) continue;  // slots only: nothing to bore
    if (!is_sha256_hex(j.sha256))
      return Outcome::refusal("jobs[" + std::to_string(i) +
                              "].sha256 is not a SHA-256 of 64 hex digits (a plan of an older vexul-plan: plan the "
                              "board again)");
    BoardJob job;
    job.file = j.file;
    job.drill = j.drill;
    job.holes = j.holes;
    job.time_s = j.time_s;
    job.sha256 = j.sha256;
    board.jobs.push_back(std::move(job));
  }
  if (board.jobs.empty()) return Outcome::refusal("no job with a hole file");
  board.unit_mm = plan.unit_mm;
  board.cof = plan.cof;
  board.sha256 = sha256_hex(bytes);
  return Outcome();
}

Outcome load_board(Disk& disk, const std::string& path, Board& board) {
  std::string bytes;
  if (Outcome read = read_file(disk, path, kMostPlanBytes, bytes); !read.ok()) return read;
  if (Outcome parsed = parse_board_plan(bytes, board); !parsed.ok())
    return Outcome::refusal(visible(path) + ": " + parsed.report());
  board.path = path;
  const std::string dir = folder_prefix_of(path);
  for (BoardJob& job : board.jobs) {
    job.path = job.file.front() == '/' ? job.file : dir + job.file;
    if (Outcome read = read_file(disk, job.path, kMaxHoleFileBytes, job.bytes); !read.ok()) return read;
    if (sha256_hex(job.bytes) != job.sha256)
      return Outcome::refusal(visible(job.path) + ": changed since " + visible(path) +
                              " was written (its content hash differs); plan the board again");
    if (Outcome usable = check_hole_bytes(job.bytes, job.path.c_str()); !usable.ok()) return usable;
    job.holes = count_holes(job.bytes, job.path);
  }
  return Outcome();
}

bool names_a_plan(Disk& disk, const std::string& path) {
  const int fd = open_regular(disk, path, O_RDONLY).fd;
  if (fd < 0) return false;
  char head[256];
  const ssize_t n = disk.read(fd, head, sizeof head);
  disk.close(fd);
  return n > 0 && looks_like_plan(std::string_view(head, static_cast<size_t>(n)));
}

Outcome board_of_argument(Disk& disk, const std::string& path, Board& board, bool& is_board) {
  is_board = names_a_plan(disk, path);
  return is_board ? load_board(disk, path, board) : Outcome();
}

}  // namespace vexul
