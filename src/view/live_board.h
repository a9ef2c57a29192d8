// A board as its run log tells it while it is bored: the events of the log
// taken in order, one at a time as they are written, into the board's
// holes bored, the job and drill of the run, the run's state and the time
// left, for the live page.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "job/board.h"
#include "job/holes.h"
#include "job/run_log.h"
#include "platform/outcome.h"

namespace vexul::view {

struct LiveJob {
  std::string file;   // the hole file as the plan names it
  std::string drill;  // "D 0.80mm"
  std::vector<Hole> holes;  // in the order the machine bores them (the log's hole numbers, from 1)
  double time_s = -1;       // the plan's machine time of the job; below 0: none
};

// The jobs of a loaded board, each hole file's holes read as the machine
// reads them. A refusal names the hole file.
Outcome live_jobs(const Board& board, std::vector<LiveJob>& jobs);

// The state of the board's run, as the page names it.
enum class RunState {
  idle,         // no run of this board in the log yet
  other,        // a run of another plan or hole file is under way in the folder
  running,
  tool_change,  // waiting at a tool change for the drill to be fitted
  paused,
  cancelled,
  alarm,
  ended,  // the run ended before every hole was bored
  done,   // the board ended with every hole bored
};

const char* run_state_name(RunState s);

class LiveBoard {
 public:
  // plan: the plan as the page names it; sha256: of the plan's bytes, which a
  // board's start line carries.
  LiveBoard(std::string plan, std::string sha256, std::vector<LiveJob> jobs);

  // One line of the log, in the log's order.
  void take(const RunLogLine& line);
  // A line the reader refused (not an event, a plunge without its marks):
  // kept to be shown, the log read on.
  void refused(const std::string& why);
  void cut_line() { ++cut_lines_; }
  // The log was replaced or cut shorter: everything is read again.
  void forget();
  // Whether a run, of this board or another, has begun and not ended.
  bool run_under_way() const { return ours_ || other_run_; }
  // The process of the run under way is gone and wrote no end line (it was
  // killed or crashed): the run ended where it stood.
  void run_gone();

  RunState state() const { return other_run_ ? RunState::other : state_; }
  size_t holes() const;
  size_t bored() const;
  size_t job() const { return job_; }  // the run's job, from 1; 0 before its first tool change

  // The summary and the board's progress, for the page and for scripts.
  nlohmann::ordered_json state_json() const;
  // What never changes while the page is served: the jobs, their drills
  // and holes.
  nlohmann::ordered_json board_json() const;

 private:
  void start(const LogEvent& e);
  void end(const LogEvent& e);
  void plunge(const LogEvent& e);
  double seconds_left() const;

  std::string plan_, sha256_;
  std::vector<LiveJob> jobs_;
  std::vector<std::vector<bool>> bored_;  // by job and hole
  RunState state_ = RunState::idle;
  bool ours_ = false;       // the run under way is this board's
  bool other_run_ = false;  // a run of something else is under way
  size_t job_ = 0;
  int64_t hole_ = 0;  // the hole whose plunge began last, in job_
  std::string message_, resume_failure_;
  int64_t status_ = -1;  // of the board's last run that ended; below 0: none yet
  int64_t started_ms_ = -1, last_ms_ = -1;  // the board's run: its start line and its last line
  int64_t first_plunge_ms_ = -1, last_plunge_ms_ = -1;
  size_t run_plunges_ = 0;
  size_t lines_ = 0, cut_lines_ = 0;
  std::string refused_;  // the last line refused, and why
};

// Where this board's resume record in the folder's vexul.board stands, for
// the page: null when there is no such file; else the board's place (its
// job and hole) or none, and the places of other plans kept beside it; or
// why the file could not be read.
nlohmann::ordered_json resume_record_json(bool present, const std::string& text, const std::string& sha256);

// Milliseconds since 1970 of a log time ("2023-11-14T22:13:20.000Z"); -1
// for text that is not one.
int64_t log_time_ms(const std::string& text);

}  // namespace vexul::view
