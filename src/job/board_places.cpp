// The places of unfinished boards: their lines read and written, and the
// board record an earlier version kept in vexul.pos taken over.
#include "job/board_places.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "job/bounded_json.h"
#include "job/resume.h"
#include "job/run_log.h"
#include "platform/files.h"
#include "platform/report.h"

namespace vexul {
namespace {

// A place is one flat object of four values.
constexpr JsonBounds kPlaceBounds{2, 16};

// Does the place name the board's plan file, whatever hash it had?
bool names_plan_of(Disk& disk, const BoardRecord& r, const Board& board) {
  if (r.plan == board.path) return true;
  struct stat a {}, b {};
  return disk.stat(r.plan, a) == 0 && disk.stat(board.path, b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool is_of(Disk& disk, const BoardRecord& r, const Board& board) {
  return r.sha256 == board.sha256 || names_plan_of(disk, r, board);
}

// The text of vexul.pos when it is a board's record; false otherwise, or
// when it cannot be read (the resume phase names that).
bool old_record_in(Pc& pc, const std::string& pos_path, BoardRecord& r) {
  const Opened opened = open_regular(pc.disk(), pos_path, O_RDONLY);
  if (!opened.ok()) return false;
  std::string text;
  const bool read = read_all(opened.fd, 4096, text, pc.disk());
  pc.disk().close(opened.fd);
  return read && read_board_record(text, r);
}

}  // namespace

std::string board_record_text(const BoardRecord& r) {
  nlohmann::ordered_json j;
  j["board"] = r.plan;
  j["sha256"] = r.sha256;
  j["job"] = r.job;
  j["hole"] = r.hole;
  return log_line(j) + "\n";
}

bool read_board_record(std::string_view text, BoardRecord& r) {
  nlohmann::json j;
  if (parse_bounded_json(text, kPlaceBounds, j) != JsonRead::read || !j.is_object()) return false;
  const auto plan = j.find("board"), hash = j.find("sha256"), job = j.find("job"), hole = j.find("hole");
  if (plan == j.end() || !plan->is_string() || hash == j.end() || !hash->is_string()) return false;
  if (job == j.end() || !job->is_number_unsigned() || hole == j.end() || !hole->is_number_unsigned()) return false;
  if (job->get<uint64_t>() < 1 || job->get<uint64_t>() > 100000 || hole->get<uint64_t>() > 65535) return false;
  if (!is_sha256_hex(hash->get<std::string>())) return false;
  r.plan = plan->get<std::string>();
  r.sha256 = hash->get<std::string>();
  r.job = static_cast<size_t>(job->get<uint64_t>());
  r.hole = static_cast<uint16_t>(hole->get<uint64_t>());
  return true;
}

Outcome BoardPlaces::read(std::string_view text) {
  records_.clear();
  size_t line = 0;
  while (!text.empty()) {
    ++line;
    const size_t end = std::min(text.find('\n'), text.size());
    const std::string_view one = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (one.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    BoardRecord r;
    if (!read_board_record(one, r))
      return Outcome::refusal("line " + std::to_string(line) + " is not a board's place");
    if (of(r.sha256) != nullptr)
      return Outcome::refusal("line " + std::to_string(line) + " names a plan that an earlier line names");
    records_.push_back(std::move(r));
  }
  return Outcome();
}

std::string BoardPlaces::text() const {
  std::string text;
  for (const BoardRecord& r : records_) text += board_record_text(r);
  return text;
}

const BoardRecord* BoardPlaces::of(const std::string& sha256) const {
  for (const BoardRecord& r : records_)
    if (r.sha256 == sha256) return &r;
  return nullptr;
}

const BoardRecord* BoardPlaces::of_plan_before(Disk& disk, const Board& board) const {
  for (const BoardRecord& r : records_)
    if (r.sha256 != board.sha256 && names_plan_of(disk, r, board)) return &r;
  return nullptr;
}

void BoardPlaces::set(Disk& disk, const Board& board, const BoardRecord& r) {
  const auto first = std::find_if(records_.begin(), records_.end(), [&](const BoardRecord& k) { return is_of(disk, k, board); });
  if (first == records_.end()) {
    records_.push_back(r);
    return;
  }
  *first = r;
  records_.erase(std::remove_if(first + 1, records_.end(), [&](const BoardRecord& k) { return is_of(disk, k, board); }),
                 records_.end());
}

void BoardPlaces::remove(Disk& disk, const Board& board) {
  records_.erase(std::remove_if(records_.begin(), records_.end(), [&](const BoardRecord& k) { return is_of(disk, k, board); }),
                 records_.end());
}

bool BoardPlaces::add_unless_held(const BoardRecord& r) {
  if (of(r.sha256) != nullptr) return false;
  records_.push_back(r);
  return true;
}

Outcome open_board_places(Pc& pc, ResumeFile& file, BoardPlaces& places, const std::string& pos_path) {
  if (Outcome opened = file.open(pc.disk(), kBoardPlacesFile, pc.real_machine(), nullptr); !opened.ok())
    return opened;
  std::string text;
  if (Outcome read = file.read_text(text, kMostBoardPlacesBytes); !read.ok()) return read;
  if (Outcome parsed = places.read(text); !parsed.ok())
    return Outcome::refusal(std::string(kBoardPlacesFile) + ": " + parsed.report() +
                            " (one JSON object a line: board, sha256, job, hole)");
  BoardRecord old;
  if (!old_record_in(pc, pos_path, old)) return Outcome();
  if (places.add_unless_held(old) && !file.write_text(places.text(), old.hole))
    return Outcome::system_error(std::string(kBoardPlacesFile) + ": the board record of " + visible(pos_path) +
                                     " could not be taken over",
                                 file.failed_errno());
  ResumeFile pos;
  if (Outcome opened = open_resume_file(pc, pos, pos_path); !opened.ok()) return opened;
  const bool cleared = pos.write_number(0);
  pos.close();
  if (!cleared)
    return Outcome::system_error(visible(pos_path) + ": its board record, taken over into " + kBoardPlacesFile +
                                     ", could not be cleared",
                                 pos.failed_errno());
  return Outcome();
}

Outcome take_over_old_board_record(Pc& pc, const std::string& pos_path) {
  BoardRecord old;
  if (!old_record_in(pc, pos_path, old)) return Outcome();
  ResumeFile file;
  BoardPlaces places;
  Outcome taken = open_board_places(pc, file, places, pos_path);
  file.close();
  return taken;
}

}  // namespace vexul
