// Appending to the run log, and reading it back.
#include "job/run_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/files.h"

namespace vexul {

Outcome RunLog::open(const std::string& path, bool durable) {
  close();
  durable_ = durable;
  failed_errno_ = 0;
  // A link planted at its name is not appended through.
  const Opened opened = open_regular(path, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW);
  if (!opened.ok()) return opened.failure;
  fd_ = opened.fd;
  struct stat st {};
  char last = '\n';
  if (::fstat(fd_, &st) == 0 && st.st_size > 0 && ::pread(fd_, &last, 1, st.st_size - 1) == 1 && last != '\n')
    write_all(fd_, "\n", 1);
  return Outcome();
}

void RunLog::write(const nlohmann::ordered_json& event) {
  if (fd_ < 0) return;
  const std::string line = log_line(event) + "\n";
  errno = 0;
  Disk system;
  Disk& disk = disk_ != nullptr ? *disk_ : system;
  bool ok = write_all(fd_, line.data(), line.size(), disk);
  if (ok && durable_) ok = disk.sync_file(fd_);
  if (!ok && failed_errno_ == 0) failed_errno_ = errno != 0 ? errno : EIO;
}

void RunLog::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

nlohmann::ordered_json log_event(Clock& clock, const char* name) {
  const int64_t ms = clock.calendar_ms();
  const time_t s = static_cast<time_t>(ms / 1000);
  struct tm utc {};
  gmtime_r(&s, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
  nlohmann::ordered_json e;
  e["event"] = name;
  e["time"] = text;
  return e;
}

std::string log_line(const nlohmann::ordered_json& event) {
  return event.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

RunLogRead parse_run_log(std::string_view bytes) {
  RunLogRead read;
  size_t number = 0;
  for (size_t at = 0; at < bytes.size();) {
    const size_t end = std::min(bytes.find('\n', at), bytes.size());
    const std::string_view text = bytes.substr(at, end - at);
    at = end + 1;
    ++number;
    if (text.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    nlohmann::json j = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded()) {
      ++read.cut_lines;
      continue;
    }
    const auto event = j.is_object() ? j.find("event") : j.end();
    if (!j.is_object() || event == j.end() || !event->is_string()) {
      read.error = "line " + std::to_string(number) + ": not an object that names its \"event\"";
      read.events.clear();
      return read;
    }
    read.events.push_back({number, std::move(j)});
  }
  return read;
}

namespace {

bool whole_number(const nlohmann::json& e, const char* key, int lowest, int& out) {
  const auto v = e.find(key);
  if (v == e.end() || !v->is_number_integer()) return false;
  const int64_t n = v->get<int64_t>();
  if (n < lowest || n > 2147483647) return false;
  out = static_cast<int>(n);
  return true;
}

std::string text_of(const nlohmann::json& e, const char* key) {
  const auto v = e.find(key);
  return v != e.end() && v->is_string() ? v->get<std::string>() : std::string();
}

// A plunge line with its marks; a refusal naming the line for one without them.
Outcome read_plunge(const RunLogLine& l, LoggedPlunge& p) {
  p.line = l.line;
  const auto file = l.event.find("file");
  const bool marked = whole_number(l.event, "job", 1, p.job) && whole_number(l.event, "hole", 1, p.hole) &&
                      whole_number(l.event, "x", 0, p.x) && whole_number(l.event, "y", 0, p.y) &&
                      file != l.event.end() && file->is_string();
  if (!marked)
    return Outcome::refusal("line " + std::to_string(l.line) + ": a plunge without its job, file, hole, x and y");
  p.file = file->get<std::string>();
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
    const nlohmann::json& name = l.event["event"];
    if (name == "start") {
      LoggedRun r;
      r.line = l.line;
      r.argument = text_of(l.event, "argument");
      r.kind = text_of(l.event, "kind");
      r.sha256 = text_of(l.event, "sha256");
      runs.push_back(std::move(r));
      continue;
    }
    if (name != "plunge") continue;
    LoggedPlunge p;
    if (Outcome read = read_plunge(l, p); !read.ok()) return read;
    if (runs.empty()) runs.emplace_back();
    runs.back().plunges.push_back(std::move(p));
  }
  return Outcome();
}

}  // namespace vexul
