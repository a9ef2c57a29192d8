// The run log's list of events and their fields, and the one writer and the
// one reader of a line that go by it.
#include "job/log_event.h"

#include <cstdio>
#include <ctime>
#include <variant>
#include <vector>

namespace vexul {

namespace {

using Member = std::variant<std::string LogEvent::*, std::optional<std::string> LogEvent::*, int64_t LogEvent::*,
                            std::optional<int64_t> LogEvent::*, nlohmann::ordered_json LogEvent::*>;

struct Field {
  const char* key;
  Member member;
  int64_t lowest = 0;   // of a number
  bool needed = false;  // a line without it is refused
};

struct EventFields {
  LogEventKind kind;
  const char* name;
  std::vector<Field> fields;  // after "event" and "time", in the order they are written
};

constexpr int64_t kHighest = 2147483647;

Field needed(Field f, int64_t lowest) {
  f.lowest = lowest;
  f.needed = true;
  return f;
}

const Field kJob{"job", &LogEvent::job, 1}, kFile{"file", &LogEvent::file}, kHole{"hole", &LogEvent::hole};

// The list. A reader of the log finds each event's fields here, and every
// line a run writes is made from it.
const std::vector<EventFields> kEvents = {
    {LogEventKind::start, "start",
     {{"version", &LogEvent::version}, {"argument", &LogEvent::argument}, {"kind", &LogEvent::run_kind},
      {"sha256", &LogEvent::sha256}, {"jobs", &LogEvent::jobs}, {"settings", &LogEvent::settings},
      {"refused", &LogEvent::refused}, {"platform", &LogEvent::platform}}},
    {LogEventKind::tool_change, "tool_change",
     {kJob, {"jobs", &LogEvent::jobs}, kFile, {"drill", &LogEvent::drill}, {"holes", &LogEvent::holes}}},
    {LogEventKind::plunge, "plunge",
     {needed(kJob, 1), needed(kFile, 0), needed(kHole, 1), needed({"x", &LogEvent::x}, 0),
      needed({"y", &LogEvent::y}, 0)}},
    {LogEventKind::probe, "probe", {kJob, kFile, kHole, {"half_steps", &LogEvent::half_steps}}},
    {LogEventKind::pause, "pause", {kJob, kFile, kHole}},
    {LogEventKind::cancel, "cancel", {kJob, kFile, kHole}},
    {LogEventKind::alarm, "alarm", {{"message", &LogEvent::message}}},
    {LogEventKind::resume_write_failed, "resume_write_failed", {kHole, {"error", &LogEvent::error}}},
    {LogEventKind::end, "end", {{"status", &LogEvent::status}}},
};

const EventFields* fields_of(LogEventKind kind) {
  for (const EventFields& e : kEvents)
    if (e.kind == kind) return &e;
  return nullptr;
}

struct Writer {
  nlohmann::ordered_json& object;
  const char* key;
  void operator()(const std::string& v) const { object[key] = v; }
  void operator()(const std::optional<std::string>& v) const {
    if (v) object[key] = *v;
  }
  void operator()(int64_t v) const { object[key] = v; }
  void operator()(const std::optional<int64_t>& v) const {
    if (v) object[key] = *v;
  }
  void operator()(const nlohmann::ordered_json& v) const { object[key] = v; }
};

// Sets a field from its value in a line; false when the value does not fit
// the field.
struct Reader {
  const nlohmann::ordered_json& value;
  int64_t lowest;
  bool operator()(std::string& out) const {
    if (!value.is_string()) return false;
    out = value.get<std::string>();
    return true;
  }
  bool operator()(std::optional<std::string>& out) const {
    std::string v;
    if (!(*this)(v)) return false;
    out = std::move(v);
    return true;
  }
  bool operator()(int64_t& out) const {
    if (!value.is_number_integer() || (value.is_number_unsigned() && value.get<uint64_t>() > kHighest)) return false;
    const int64_t n = value.get<int64_t>();
    if (n < lowest || n > kHighest) return false;
    out = n;
    return true;
  }
  bool operator()(std::optional<int64_t>& out) const {
    int64_t v = 0;
    if (!(*this)(v)) return false;
    out = v;
    return true;
  }
  bool operator()(nlohmann::ordered_json& out) const {
    out = value;
    return true;
  }
};

}  // namespace

const char* log_event_name(LogEventKind kind) {
  const EventFields* e = fields_of(kind);
  return e != nullptr ? e->name : "unknown";
}

LogEvent log_event(Clock& clock, LogEventKind kind) {
  const int64_t ms = clock.calendar_ms();
  const time_t s = static_cast<time_t>(ms / 1000);
  struct tm utc {};
  gmtime_r(&s, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
  LogEvent e;
  e.kind = kind;
  e.time = text;
  return e;
}

nlohmann::ordered_json log_object(const LogEvent& e) {
  nlohmann::ordered_json o;
  o["event"] = log_event_name(e.kind);
  o["time"] = e.time;
  if (const EventFields* list = fields_of(e.kind); list != nullptr)
    for (const Field& f : list->fields)
      std::visit([&](auto member) { Writer{o, f.key}(e.*member); }, f.member);
  return o;
}

bool read_log_event(const nlohmann::ordered_json& object, LogEvent& e) {
  e = LogEvent();
  const auto name = object.find("event");
  const EventFields* list = nullptr;
  for (const EventFields& k : kEvents)
    if (name != object.end() && *name == k.name) list = &k;
  const auto time = object.find("time");
  if (time != object.end() && time->is_string()) e.time = time->get<std::string>();
  if (list == nullptr) return true;
  e.kind = list->kind;
  bool whole = true;
  for (const Field& f : list->fields) {
    const auto v = object.find(f.key);
    const bool read = v != object.end() &&
                      std::visit([&](auto member) { return Reader{*v, f.lowest}(e.*member); }, f.member);
    if (!read && f.needed) whole = false;
  }
  return whole;
}

}  // namespace vexul
