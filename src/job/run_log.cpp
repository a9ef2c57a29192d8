// Appending to the run log, and reading it back.
#include "job/run_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"

namespace vexul {

Outcome RunLog::open(Disk& disk, const std::string& path, bool durable) {
  close();
  disk_ = &disk;
  durable_ = durable;
  failed_errno_ = 0;
  // A link planted at its name is not appended through.
  const Opened opened = open_regular(disk, path, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW);
  if (!opened.ok()) return opened.failure;
  fd_ = opened.fd;
  struct stat st {};
  char last = '\n';
  if (disk.fstat(fd_, st) == 0 && st.st_size > 0 && disk.pread(fd_, &last, 1, st.st_size - 1) == 1 && last != '\n')
    write_all(fd_, "\n", 1, disk);
  return Outcome();
}

void RunLog::write(const LogEvent& event) {
  if (fd_ < 0) return;
  const std::string line = log_line(event) + "\n";
  errno = 0;
  Disk& disk = *disk_;
  bool ok = write_all(fd_, line.data(), line.size(), disk);
  if (ok && durable_) ok = disk.sync_file(fd_);
  if (!ok && failed_errno_ == 0) failed_errno_ = errno != 0 ? errno : EIO;
}

void RunLog::close() {
  if (fd_ >= 0) disk_->close(fd_);
  fd_ = -1;
}

std::string log_line(const nlohmann::ordered_json& event) {
  return event.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string log_line(const LogEvent& event) { return log_line(log_object(event)); }

bool parse_run_log_line(std::string_view text, size_t number, RunLogRead& read) {
  if (text.find_first_not_of(" \t\r") == std::string_view::npos) return true;
  nlohmann::ordered_json j = nlohmann::ordered_json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded()) {
    ++read.cut_lines;
    return true;
  }
  const auto event = j.is_object() ? j.find("event") : j.end();
  if (!j.is_object() || event == j.end() || !event->is_string()) {
    read.error = "line " + std::to_string(number) + ": not an object that names its \"event\"";
    return false;
  }
  RunLogLine line{number, std::move(j)};
  line.whole = read_log_event(line.event, line.logged);
  read.events.push_back(std::move(line));
  return true;
}

RunLogRead parse_run_log(std::string_view bytes) {
  RunLogRead read;
  size_t number = 0;
  for (size_t at = 0; at < bytes.size();) {
    const size_t end = std::min(bytes.find('\n', at), bytes.size());
    const std::string_view text = bytes.substr(at, end - at);
    at = end + 1;
    if (!parse_run_log_line(text, ++number, read)) {
      read.events.clear();
      return read;
    }
  }
  return read;
}

Outcome plunge_marks(const RunLogLine& l) {
  if (l.whole) return Outcome();
  return Outcome::refusal("line " + std::to_string(l.line) + ": a plunge without its job, file, hole, x and y");
}

namespace {

// A plunge line with its marks; a refusal naming the line for one without them.
Outcome read_plunge(const RunLogLine& l, LoggedPlunge& p) {
  if (Outcome marked = plunge_marks(l); !marked.ok()) return marked;
  const LogEvent& e = l.logged;
  p.line = l.line;
  p.job = static_cast<int>(e.job);
  p.file = e.file;
  p.hole = static_cast<int>(e.hole);
  p.x = static_cast<int>(e.x);
  p.y = static_cast<int>(e.y);
  return Outcome();
}

}  // namespace

Outcome logged_plunges(const RunLogRead& log, std::vector<LoggedPlunge>& plunges) {
  std::vector<LoggedRun> runs;
  if (Outcome read = logged_runs(log, runs); !read.ok()) return read;
  for (LoggedRun& r : runs)
    for (LoggedPlunge& p : r.plunges) plunges.push_back(std::move(p));
  return Outcome();
}

Outcome logged_runs(const RunLogRead& log, std::vector<LoggedRun>& runs) {
  for (const RunLogLine& l : log.events) {
    if (l.logged.kind == LogEventKind::start) {
      LoggedRun r;
      r.line = l.line;
      r.argument = l.logged.argument;
      r.kind = l.logged.run_kind;
      r.sha256 = l.logged.sha256.value_or("");
      runs.push_back(std::move(r));
      continue;
    }
    if (l.logged.kind != LogEventKind::plunge) continue;
    LoggedPlunge p;
    if (Outcome read = read_plunge(l, p); !read.ok()) return read;
    if (runs.empty()) runs.emplace_back();
    runs.back().plunges.push_back(std::move(p));
  }
  return Outcome();
}

}  // namespace vexul
