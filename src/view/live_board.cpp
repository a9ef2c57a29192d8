// The board's progress folded from its run log, line by line.
#include "view/live_board.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <utility>

#include "job/board_places.h"
#include "picture/job_picture.h"

namespace vexul::view {

// Folds the run log of a board into a picture of its progress, and turns that picture into JSON.
// live_jobs reads the plan's hole files first; its jobs fix the shape of bored_, one flag to a
// hole, which plunges set and the counts, the time left and the JSON read back. Log lines go
// through take in the log's order, since a start line decides whether the lines after it belong to
// this board. Where a run leaves no end line, run_gone closes it instead, and forget empties
// everything so that the log can be folded again from its first line.
Outcome live_jobs(const Board& board, std::vector<LiveJob>& jobs) {
  // One scratch table serves every job; only its first count entries are copied out, as the rest
  // may be left from a longer job before.
  std::vector<Hole> table(kMaxHoles);
  for (const BoardJob& b : board.jobs) {
    uint16_t count = 0;
    std::vector<std::string> echo;  // no screen to show the text lines on
    if (Outcome read = read_hole_bytes(b.bytes, b.path.c_str(), table.data(), count, echo); !read.ok()) return read;
    jobs.push_back({b.file, b.drill, std::vector<Hole>(table.begin(), table.begin() + count), b.time_s});
  }
  return Outcome();
}

// The switch has no default, so a compiler that checks enum switches can point out a new state
// left without a name.
const char* run_state_name(RunState s) {
  switch (s) {
    case RunState::idle: return "idle";
    case RunState::other: return "other";
    case RunState::running: return "running";
    case RunState::tool_change: return "tool_change";
    case RunState::paused: return "paused";
    case RunState::cancelled: return "cancelled";
    case RunState::alarm: return "alarm";
    case RunState::ended: return "ended";
    case RunState::done: return "done";
  }
  return "idle";
}

nlohmann::ordered_json resume_record_json(bool present, const std::string& text, const std::string& sha256) {
  if (!present) return nullptr;
  nlohmann::ordered_json r;
  r["file"] = kBoardPlacesFile;
  BoardPlaces places;
  // A file that cannot be read gives only its name and the reason, without job, hole or others.
  if (const Outcome read = places.read(text); !read.ok()) {
    r["refused"] = read.report();
    return r;
  }
  const BoardRecord* ours = places.of(sha256);
  r["job"] = ours != nullptr ? nlohmann::ordered_json(ours->job) : nlohmann::ordered_json(nullptr);
  r["hole"] = ours != nullptr ? nlohmann::ordered_json(ours->hole) : nlohmann::ordered_json(nullptr);
  // Our own record is taken off the count: 3 records with ours among them give 2, without ours 3.
  r["others"] = places.records().size() - (ours != nullptr ? 1 : 0);
  return r;
}

int64_t log_time_ms(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0, used = 0;
  // The %n is not counted among the 7 conversions and is reached only once the Z has matched.
  // Comparing it with the length therefore refuses both a missing Z, where used stays 0, and any
  // text after it.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ%n", &y, &mo, &d, &h, &mi, &s, &ms, &used) != 7 ||
      used != static_cast<int>(text.size()))
    return -1;
  struct tm utc {};
  utc.tm_year = y - 1900;
  utc.tm_mon = mo - 1;
  utc.tm_mday = d;
  utc.tm_hour = h;
  utc.tm_min = mi;
  utc.tm_sec = s;
  // timegm takes the fields as UTC, where mktime would shift them by the local time zone.
  // "2023-11-14T22:13:20.000Z" gives 1700000000 seconds, so 1700000000000 is returned.
  const time_t t = timegm(&utc);
  return t < 0 ? -1 : static_cast<int64_t>(t) * 1000 + ms;
}

LiveBoard::LiveBoard(std::string plan, std::string sha256, std::vector<LiveJob> jobs)
    : plan_(std::move(plan)), sha256_(std::move(sha256)), jobs_(std::move(jobs)) {
  // Sizes bored_ from jobs_, so it has to run after the initialisers have filled jobs_.
  forget();
}

void LiveBoard::forget() {
  bored_.clear();
  for (const LiveJob& j : jobs_) bored_.emplace_back(j.holes.size(), false);
  state_ = RunState::idle;
  ours_ = other_run_ = false;
  job_ = 0;
  hole_ = 0;
  message_.clear();
  resume_failure_.clear();
  status_ = started_ms_ = last_ms_ = first_plunge_ms_ = last_plunge_ms_ = -1;
  run_plunges_ = lines_ = cut_lines_ = 0;
  refused_.clear();
}

void LiveBoard::refused(const std::string& why) { refused_ = why; }

void LiveBoard::take(const RunLogLine& line) {
  // Set before the run is looked at, so that lines of other plans' runs move the count too.
  lines_ = line.line;
  const LogEvent& e = line.logged;
  if (e.kind == LogEventKind::start) return start(e);
  // Outside a run of this board only an end line matters; nothing else may touch the board's job,
  // holes or times.
  if (!ours_) {
    if (e.kind == LogEventKind::end) other_run_ = false;
    return;
  }
  last_ms_ = log_time_ms(e.time);
  switch (e.kind) {
    case LogEventKind::tool_change:
      job_ = static_cast<size_t>(e.job);
      // No hole of the new job has begun yet, so the last job's hole number must not stand beside
      // it.
      hole_ = 0;
      state_ = RunState::tool_change;
      break;
    case LogEventKind::plunge:
      if (line.whole) plunge(e);
      break;
    case LogEventKind::pause:
      state_ = RunState::paused;
      break;
    case LogEventKind::cancel:
      state_ = RunState::cancelled;
      break;
    case LogEventKind::alarm:
      state_ = RunState::alarm;
      message_ = e.message;
      break;
    case LogEventKind::resume_write_failed:
      resume_failure_ = "hole " + std::to_string(e.hole) + ": " + e.error;
      break;
    case LogEventKind::end:
      end(e);
      break;
    default:
      break;
  }
}

// A run of this board begins where the last left off; one begun after the
// board was done is a new board, bored from nothing. A run of anything else
// leaves the board as it stood.
void LiveBoard::start(const LogEvent& e) {
  // Kind and hash must both match: a run of a single hole file, or of a plan with other bytes,
  // counts as another run.
  ours_ = e.run_kind == "board" && e.sha256.value_or("") == sha256_;
  other_run_ = !ours_;
  if (!ours_) return;
  // Must be tested before state_ becomes running below, or a finished board's holes would never be
  // cleared.
  if (state_ == RunState::done)
    for (auto& job : bored_) job.assign(job.size(), false);
  state_ = RunState::running;
  job_ = 0;
  hole_ = 0;
  message_.clear();
  resume_failure_.clear();
  status_ = -1;
  started_ms_ = last_ms_ = log_time_ms(e.time);
  first_plunge_ms_ = last_plunge_ms_ = -1;
  run_plunges_ = 0;
}

// Also brings the state back to running after a tool change or a pause, as no other event here
// does so within a run.
void LiveBoard::plunge(const LogEvent& e) {
  job_ = static_cast<size_t>(e.job);
  hole_ = e.hole;
  state_ = RunState::running;
  // Log numbers count from 1 and the flags from 0: job 2, hole 5 sets bored_[1][4]. Numbers beyond
  // the plan mark nothing. A hole plunged twice still counts once.
  if (job_ <= bored_.size() && static_cast<size_t>(hole_) <= bored_[job_ - 1].size())
    bored_[job_ - 1][static_cast<size_t>(hole_ - 1)] = true;
  const int64_t at = log_time_ms(e.time);
  // A plunge whose time cannot be read still counts as bored, but stays out of the pace.
  if (at >= 0) {
    if (first_plunge_ms_ < 0) first_plunge_ms_ = at;
    last_plunge_ms_ = at;
    ++run_plunges_;
  }
}

// A cancel or an alarm stays what the run ended on; otherwise the run ended
// with the board done or not.
void LiveBoard::end(const LogEvent& e) {
  ours_ = false;
  status_ = e.status;
  if (state_ == RunState::cancelled || state_ == RunState::alarm) return;
  state_ = bored() == holes() && holes() > 0 ? RunState::done : RunState::ended;
}

void LiveBoard::run_gone() {
  // Kept before the flags are cleared, because only a run of this board may change its message and
  // state.
  const bool ours = ours_;
  ours_ = other_run_ = false;
  if (!ours || state_ == RunState::cancelled || state_ == RunState::alarm) return;
  message_ = "vexul ended without its end line (it was killed or crashed)";
  state_ = bored() == holes() && holes() > 0 ? RunState::done : RunState::ended;
}

size_t LiveBoard::holes() const {
  size_t n = 0;
  for (const LiveJob& j : jobs_) n += j.holes.size();
  return n;
}

size_t LiveBoard::bored() const {
  size_t n = 0;
  for (const auto& job : bored_)
    for (bool b : job) n += b;
  return n;
}

// Each job's holes yet to bore at the plan's time a hole of that job, or,
// where the plan has none, at the pace of this run's plunges so far.
double LiveBoard::seconds_left() const {
  // Plunges are divided by the gaps between them: 5 plunges over 8 seconds make 4 gaps, a pace of
  // 2 seconds. A single plunge has no gap and gives no pace.
  const double pace = run_plunges_ > 1 ? (last_plunge_ms_ - first_plunge_ms_) / 1000.0 / (run_plunges_ - 1) : -1;
  double left = 0;
  for (size_t j = 0; j < jobs_.size(); ++j) {
    size_t unbored = 0;
    for (bool b : bored_[j]) unbored += !b;
    // A finished job needs no time, known or not, and a job without holes never reaches the
    // division below.
    if (unbored == 0) continue;
    // A job planned at 60 seconds for 20 holes, with 5 unbored, adds 15. One unfinished job with
    // neither a plan time nor a pace makes the whole sum unknown, -1.
    if (jobs_[j].time_s >= 0)
      left += jobs_[j].time_s * static_cast<double>(unbored) / static_cast<double>(jobs_[j].holes.size());
    else if (pace >= 0)
      left += pace * static_cast<double>(unbored);
    else
      return -1;
  }
  return left;
}

nlohmann::ordered_json LiveBoard::state_json() const {
  nlohmann::ordered_json s;
  s["plan"] = plan_;
  // Through state(), which says other while another run is under way; the job, hole and counts
  // beside it remain this board's.
  s["state"] = run_state_name(state());
  s["holes"] = holes();
  s["bored"] = bored();
  s["job"] = job_;
  s["jobs"] = jobs_.size();
  // Null before the first tool change, when job_ is 0, and for a job number beyond the plan; drill
  // and file are then empty.
  const LiveJob* job = job_ >= 1 && job_ <= jobs_.size() ? &jobs_[job_ - 1] : nullptr;
  s["drill"] = job != nullptr ? job->drill : "";
  s["file"] = job != nullptr ? job->file : "";
  s["hole"] = hole_;
  s["job_holes"] = job != nullptr ? job->holes.size() : 0;
  s["message"] = message_;
  s["status"] = status_ >= 0 ? nlohmann::ordered_json(status_) : nlohmann::ordered_json(nullptr);
  const double left = seconds_left();
  s["seconds_left"] = left >= 0 ? nlohmann::ordered_json(std::round(left * 10) / 10) : nlohmann::ordered_json(nullptr);
  // Runs up to the last log line of the run, not to the present, so it stands still between lines.
  s["seconds_run"] = started_ms_ >= 0 && last_ms_ >= started_ms_ ? nlohmann::ordered_json((last_ms_ - started_ms_) / 1000.0)
                                                                 : nlohmann::ordered_json(nullptr);
  s["resume_write_failed"] = resume_failure_;
  nlohmann::ordered_json by_job = nlohmann::ordered_json::array();
  for (const auto& holes : bored_) {
    nlohmann::ordered_json numbers = nlohmann::ordered_json::array();
    for (size_t h = 0; h < holes.size(); ++h)
      if (holes[h]) numbers.push_back(h + 1);
    by_job.push_back(std::move(numbers));
  }
  s["bored_holes"] = std::move(by_job);
  s["log"] = {{"lines", lines_}, {"cut_lines", cut_lines_}, {"refused", refused_}};
  return s;
}

nlohmann::ordered_json LiveBoard::board_json() const {
  nlohmann::ordered_json b;
  b["plan"] = plan_;
  nlohmann::ordered_json jobs = nlohmann::ordered_json::array();
  for (size_t i = 0; i < jobs_.size(); ++i) {
    nlohmann::ordered_json holes = nlohmann::ordered_json::array();
    for (const Hole& h : jobs_[i].holes) holes.push_back({h.x, h.y});
    jobs.push_back({{"file", jobs_[i].file},
                    {"drill", jobs_[i].drill},
                    {"colour", picture::drill_colour(i)},
                    {"time_s", jobs_[i].time_s},
                    {"holes", std::move(holes)}});
  }
  b["jobs"] = std::move(jobs);
  return b;
}

}  // namespace vexul::view
