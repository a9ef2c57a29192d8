// Fuzzing the run log's reader: a log is read or refused with the line
// named; every event read is an object naming its event; a line cut off at
// the end is passed over without changing what comes before it; every event
// written again as a log line reads back the same; a plunge is either
// refused with its line or has its marks within their ranges; the runs hold
// the same plunges in the same order, each run after its start line; an
// event read by the list of events and written from it again reads back the
// same, and only a plunge can lack what it needs.
#include <string>

#include "fuzz_support.h"
#include "job/run_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexul;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const RunLogRead read = parse_run_log(bytes);
  if (!read.error.empty()) {
    FUZZ_CHECK(read.error.rfind("line ", 0) == 0 && read.events.empty());
    return 0;
  }
  size_t lines = 0;
  for (char c : bytes) lines += c == '\n';
  FUZZ_CHECK(read.events.size() + read.cut_lines <= lines + 1);
  std::string again;
  for (const RunLogLine& l : read.events) {
    FUZZ_CHECK(l.event.is_object() && l.event["event"].is_string() && l.line >= 1 && l.line <= lines + 1);
    again += log_line(l.event) + "\n";
  }
  const RunLogRead back = parse_run_log(again);
  FUZZ_CHECK(back.error.empty() && back.cut_lines == 0 && back.events.size() == read.events.size());
  for (size_t i = 0; i < back.events.size(); ++i) {
    // Text that is no UTF-8 comes back replaced, so compare it as written.
    FUZZ_CHECK(log_line(back.events[i].event) == log_line(read.events[i].event));
    const RunLogLine& l = read.events[i];
    FUZZ_CHECK(l.whole || l.logged.kind == LogEventKind::plunge);
    LogEvent again_read;
    FUZZ_CHECK(read_log_event(log_object(l.logged), again_read) || !l.whole);
    FUZZ_CHECK(log_line(again_read) == log_line(l.logged));
  }
  // A write cut off after a whole log: the events are those before it.
  if (bytes.empty() || bytes.back() == '\n') {
    const RunLogRead cut = parse_run_log(bytes + "{\"event\":\"plunge\",\"jo");
    FUZZ_CHECK(cut.error.empty() && cut.events.size() == read.events.size() && cut.cut_lines == read.cut_lines + 1);
  }
  std::vector<LoggedPlunge> plunges;
  const Outcome marked = logged_plunges(read, plunges);
  if (marked.ok()) {
    for (const LoggedPlunge& p : plunges) FUZZ_CHECK(p.job >= 1 && p.hole >= 1 && p.x >= 0 && p.y >= 0);
  } else {
    FUZZ_CHECK(marked.report().rfind("line ", 0) == 0);
  }
  std::vector<LoggedRun> runs;
  const Outcome run_read = logged_runs(read, runs);
  FUZZ_CHECK(run_read.ok() == marked.ok() && run_read.report() == marked.report());
  size_t k = 0;
  for (size_t r = 0; marked.ok() && r < runs.size(); ++r) {
    FUZZ_CHECK(r == 0 || (runs[r].line > runs[r - 1].line && runs[r].line >= 1));
    for (const LoggedPlunge& p : runs[r].plunges) {
      FUZZ_CHECK(k < plunges.size() && p.line == plunges[k].line && p.line > runs[r].line);
      ++k;
    }
  }
  if (marked.ok()) FUZZ_CHECK(k == plunges.size());
  return 0;
}
