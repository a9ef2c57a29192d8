// The resume record and the run log's lines of a run's holes.
#include "job/run_record.h"

namespace vexul {

void RunRecords::hole_file(const std::string& name) {
  board_ = nullptr;
  job_ = 0;
  file_ = name;
}

void RunRecords::board_job(const Board& board, size_t job) {
  board_ = &board;
  job_ = job;
  past_the_job_ = false;
  file_ = board.jobs[job].file;
}

// The bored hole in a failure: "job 2, hole 4".
std::string RunRecords::what_of(uint16_t bored) const {
  return "job " + std::to_string(job_ + 1) + ", hole " + std::to_string(bored);
}

bool RunRecords::record(size_t job, uint16_t hole, uint16_t bored) {
  places_->set(*places_disk_, *board_, {board_->path, board_->sha256, job + 1, hole});
  return resume_.write_text(places_->text(), bored, what_of(bored));
}

LogEvent RunRecords::marked(LogEventKind kind, uint16_t hole) const {
  LogEvent e = log_event(clock_, kind);
  e.job = static_cast<int64_t>(job_ + 1);
  e.file = file_;
  e.hole = hole;
  return e;
}

bool RunRecords::before_plunge(uint16_t hole, double x, double y) {
  const bool written = board_ != nullptr || resume_.write_number(hole);
  LogEvent e = marked(LogEventKind::plunge, hole);
  e.x = static_cast<int32_t>(x);
  e.y = static_cast<int32_t>(y);
  log_.write(e);
  return written;
}

bool RunRecords::probed(uint16_t hole, double half_steps) {
  LogEvent e = marked(LogEventKind::probe, hole);
  e.half_steps = static_cast<int64_t>(half_steps);
  log_.write(e);
  if (board_ == nullptr) return true;
  if (hole < board_->jobs[job_].holes) return record(job_, static_cast<uint16_t>(hole + 1), hole);
  return past_the_job(hole);
}

// The job's last hole is bored: the next job's tool change is due, or the
// board is done and its place goes.
bool RunRecords::past_the_job(uint16_t hole) {
  past_the_job_ = true;
  if (job_ + 1 < board_->jobs.size()) return record(job_ + 1, 0, hole);
  places_->remove(*places_disk_, *board_);
  return resume_.write_text(places_->text(), hole, what_of(hole));
}

void RunRecords::paused(uint16_t hole) { log_.write(marked(LogEventKind::pause, hole)); }

void RunRecords::cancelled(uint16_t hole) { log_.write(marked(LogEventKind::cancel, hole)); }

void RunRecords::tool_change(const Board& board, size_t job, long holes) {
  board_job(board, job);
  LogEvent e = log_event(clock_, LogEventKind::tool_change);
  e.job = static_cast<int64_t>(job + 1);
  e.jobs = static_cast<int64_t>(board.jobs.size());
  e.file = board.jobs[job].file;
  e.drill = board.jobs[job].drill;
  e.holes = holes;
  log_.write(e);
}

void RunRecords::job_done(int32_t seconds, long holes) {
  earlier_seconds_ += seconds;
  earlier_holes_ += holes;
}

double RunRecords::seconds_per_hole(int32_t seconds, long holes) const {
  const long all = earlier_holes_ + holes;
  return all > 0 ? static_cast<double>(earlier_seconds_ + seconds) / static_cast<double>(all) : 0.0;
}

void RunRecords::holes_done() {
  if (board_ != nullptr && !past_the_job_) past_the_job(0);
}

}  // namespace vexul
