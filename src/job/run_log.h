// The run log vexul.log: the owner's record of every run in the job's folder,
// one JSON object a line, each naming its "event" (the list and the fields
// of each are in job/log_event.h). A line is
// appended whole in one write and, on a real machine, reaches the disk
// before the run goes on, so a power cut loses at most the line being
// written.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "job/log_event.h"
#include "platform/files.h"

namespace vexul {

constexpr const char* kRunLogFile = "vexul.log";

class RunLog {
 public:
  // Opens path for appending, created when missing, a regular file only.
  // A last line left without its line feed by a cut run is closed first,
  // so that it stays a line of its own. durable: every line is synced.
  // Fails with "<path>: <the system's text>" or "<path>: is a FIFO, not a
  // regular file". Its reads, writes and syncs go through disk, which
  // outlives the log's use.
  Outcome open(Disk& disk, const std::string& path, bool durable);
  bool is_open() const { return fd_ >= 0; }
  // The event object and a line feed. A write that fails is kept (the
  // first reason) and the run goes on: the log is a record, not a control.
  void write(const LogEvent& event);
  void close();

  int failed_errno() const { return failed_errno_; }

 private:
  int fd_ = -1;
  bool durable_ = false;
  int failed_errno_ = 0;
  Disk* disk_ = nullptr;  // from open
};

// One line as it is written: compact JSON, text that is not UTF-8 replaced.
std::string log_line(const nlohmann::ordered_json& event);
std::string log_line(const LogEvent& event);

// A log read back. A line that is not JSON is a write that a cut run left
// unfinished: it is passed over and counted. A line of JSON that is not an
// object naming its event is an error, with its number. Each event is also
// read by the list of events: whole is false for one without a field it
// cannot do without.
struct RunLogLine {
  size_t line = 0;  // from 1
  nlohmann::ordered_json event;
  LogEvent logged;
  bool whole = true;
};

struct RunLogRead {
  std::vector<RunLogLine> events;
  size_t cut_lines = 0;
  std::string error;  // empty when the log was read
};

RunLogRead parse_run_log(std::string_view bytes);

// One line of a log, numbered, read into read: an event appended, a cut line
// counted, a blank line passed over; false, with read.error set, for a line
// of JSON that is no event (a reader of a growing log goes on after it).
bool parse_run_log_line(std::string_view text, size_t number, RunLogRead& read);

// The refusal naming the line for a plunge without its marks; none for any
// other line.
Outcome plunge_marks(const RunLogLine& line);

// A plunge with its job's marks: the job's number in its run (from 1) and its
// hole file, the hole's number in its job and its hole-file coordinates.
struct LoggedPlunge {
  size_t line = 0;
  int job = 0;
  std::string file;
  int hole = 0;
  int x = 0, y = 0;
};

// The plunges of a log in order. A refusal naming the line for a plunge line
// without its marks.
Outcome logged_plunges(const RunLogRead& log, std::vector<LoggedPlunge>& plunges);

// One run of the log, from its start line: what it was started on, as the
// operator named it ("argument"), its "kind" ("board" or "hole file") and,
// for a board, the plan's sha256; its plunges in order. Plunges before the
// log's first start line form a run with an empty argument (line 0).
struct LoggedRun {
  size_t line = 0;
  std::string argument, kind, sha256;
  std::vector<LoggedPlunge> plunges;
};

// The runs of a log in order. A refusal naming the line, as for
// logged_plunges.
Outcome logged_runs(const RunLogRead& log, std::vector<LoggedRun>& runs);

}  // namespace vexul
