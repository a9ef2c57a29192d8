// The run log's events and their fields: one list that every writer of a
// line and the reader of the log go by, so that what a run writes and what a
// reader finds in it cannot drift apart.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/clock.h"

namespace vexul {

enum class LogEventKind {
  start,                // the run's first line: the build, the argument, the settings, the PC
  tool_change,          // a board's job begins: the drill to fit and the job's holes
  plunge,               // written (on a real machine synced) before the tool goes down
  probe,                // the half steps the probe took down to the plunge-end sensor
  pause,                // the operator paused at a hole
  cancel,               // the operator cancelled at a hole
  alarm,                // the machine stopped on an alarm, with its message
  resume_write_failed,  // the resume record could not be written
  end,                  // the run's last line, with its exit status
  unknown,              // a name no build writes: read, and passed over by the readers
};

// Every field any event carries, under the key it has in the log. The
// numbers are whole; a reader takes them from 0 (a job from 1) to 2^31 - 1.
struct LogEvent {
  LogEventKind kind = LogEventKind::unknown;
  std::string time;  // the calendar time, UTC to the millisecond: "2023-11-14T22:13:20.000Z"

  // start
  std::string version;                 // "version": the program's version line
  std::string argument;                // "argument": the run's argument as the operator named it
  std::string run_kind;                // "kind": "board" or "hole file"
  std::optional<std::string> sha256;   // "sha256": a board's, of the plan's bytes
  std::optional<int64_t> jobs;         // "jobs": a board's (on tool_change too)
  nlohmann::ordered_json settings;     // "settings": the settings used, null when refused
  std::optional<std::string> refused;  // "refused": why the settings could not be used
  nlohmann::ordered_json platform;     // "platform": the port, the clock, whether a real machine

  // The marks of a job and a hole: the job's number in its run (from 1), its
  // hole file, the hole's number in the job and its hole-file coordinates.
  int64_t job = 0;
  std::string file;
  std::string drill;  // "D 0.80mm", the drill to fit (tool_change)
  int64_t holes = 0;  // the job's holes (tool_change)
  int64_t hole = 0;
  int64_t x = 0, y = 0;
  int64_t half_steps = 0;  // probe

  std::string message;  // alarm: the alarm's text
  std::string error;    // resume_write_failed: the system's text
  int64_t status = 0;   // end: the exit status
};

// The event's name in the log: "start", "tool_change", ...
const char* log_event_name(LogEventKind kind);

// An event of kind at the calendar time of clock; the caller fills its fields.
LogEvent log_event(Clock& clock, LogEventKind kind);

// The line's object: "event", "time", then the event's own fields in the
// list's order (an optional one only when held).
nlohmann::ordered_json log_object(const LogEvent& e);

// An object of the log read by the list. A field of the wrong type or
// outside its range is as one not there: it keeps its default. False when
// the event lacks a field it cannot do without (a plunge's job, file, hole,
// x or y).
bool read_log_event(const nlohmann::ordered_json& object, LogEvent& e);

}  // namespace vexul
