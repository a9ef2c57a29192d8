// Reading, checking and atomically replacing the machine file.
#include "sim/machine_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace vexul::sim {
namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

constexpr int64_t kMaxTravel = 100000000;  // half steps; keeps every sum in 32 bits
constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int64_t kMaxPeriodUs = 1000000;  // one second between steps: a stall's period fits 32 bits in ns
constexpr double kMaxTimeS = 1e9;          // some thirty years switched on
constexpr int64_t kMaxTimeNs = 1000000000LL * 1000000000LL;
constexpr uint64_t kMaxCount = std::numeric_limits<int64_t>::max();  // a count the file holds
constexpr const char* kFaultKinds[] = {"slip", "bad_pattern", "hard_stop", "dragged_tool", "stall"};
constexpr const char* kSensorNames[] = {"normal", "never", "always"};  // by SensorFault
constexpr const char* kCutNames[] = {"power", "ctrl_c"};                 // by Cut

std::string join(const std::string& at, const std::string& key) { return at.empty() ? key : at + "." + key; }

// What ends the check of a file at its first complaint; the readers below
// hand it on as their outcome.
struct Unusable {
  std::string report;
};

// Checks one file's values; every complaint names the file and the key.
class Checker {
 public:
  explicit Checker(const std::string& path) : path_(path) {}

  [[noreturn]] void fail(const std::string& key, const std::string& what) const {
    throw Unusable{"machine file " + path_ + ": " + key + ": " + what};
  }

  // The object at `at` with only the keys named; null stands for absent.
  void object(const json& v, const std::string& at, std::initializer_list<const char*> known) const {
    if (v.is_null()) return;
    if (!v.is_object()) fail(at.empty() ? "(whole file)" : at, "must be an object {...}");
    for (const auto& item : v.items()) {
      bool ok = false;
      for (const char* k : known) ok = ok || item.key() == k;
      if (!ok) fail(join(at, item.key()), "is not a key of the machine file");
    }
  }

  int64_t whole(const json& obj, const std::string& at, const char* key, int64_t lo, int64_t hi,
                int64_t def) const {
    if (!obj.is_object() || !obj.contains(key)) return def;
    const json& v = obj[key];
    if (!v.is_number_integer()) fail(join(at, key), "must be a whole number, not " + v.dump());
    // Every hi is at least 0; a value above the signed range is above it.
    const bool above = v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(hi);
    if (above || v.get<int64_t>() < lo || v.get<int64_t>() > hi)
      fail(join(at, key), v.dump() + " is out of range (" + std::to_string(lo) + " to " + std::to_string(hi) + ")");
    return v.get<int64_t>();
  }

  int64_t needed(const json& obj, const std::string& at, const char* key, int64_t lo, int64_t hi) const {
    if (!obj.contains(key)) fail(join(at, key), "is missing");
    return whole(obj, at, key, lo, hi, 0);
  }

  // Seconds from 0 to kMaxTimeS, as nanoseconds.
  int64_t seconds(const json& obj, const std::string& at, const char* key, int64_t def) const {
    if (!obj.is_object() || !obj.contains(key)) return def;
    const json& v = obj[key];
    if (!v.is_number()) fail(join(at, key), "must be a number of seconds, not " + v.dump());
    const double s = v.get<double>();
    if (!(s >= 0 && s <= kMaxTimeS)) fail(join(at, key), v.dump() + " is out of range (0 to 1e9 seconds)");
    return std::llround(s * 1e9);
  }

  bool flag(const json& obj, const std::string& at, const char* key) const {
    if (!obj.is_object() || !obj.contains(key)) return false;
    if (!obj[key].is_boolean()) fail(join(at, key), "must be true or false, not " + obj[key].dump());
    return obj[key].get<bool>();
  }

  // One of the eight table patterns, or null for none latched.
  int pattern(const json& obj, const std::string& at, const char* key) const {
    if (!obj.is_object() || !obj.contains(key) || obj[key].is_null()) return kNoPattern;
    const int64_t p = whole(obj, at, key, 0, 15, 0);
    for (int table : {10, 2, 6, 4, 5, 1, 9, 8})
      if (p == table) return table;
    fail(join(at, key), std::to_string(p) + " is not a pattern a rotor can hold (10, 2, 6, 4, 5, 1, 9, 8 or null)");
  }

  // One of names, by position.
  int choice(const json& obj, const std::string& at, const char* key, const char* const* names, int n) const {
    if (!obj.is_object() || !obj.contains(key)) return 0;
    const json& v = obj[key];
    for (int i = 0; i < n && v.is_string(); ++i)
      if (v.get<std::string>() == names[i]) return i;
    std::string list;
    for (int i = 0; i < n; ++i) list += (i ? ", \"" : "\"") + std::string(names[i]) + "\"";
    fail(join(at, key), "must be one of " + list + ", not " + v.dump());
  }

 private:
  std::string path_;
};

const json& member(const json& obj, const char* key) {
  static const json kAbsent;  // a constant, built once at run time
  return obj.is_object() && obj.contains(key) ? obj[key] : kAbsent;
}

void read_inject(const Checker& c, const json& v, Params& p) {
  c.object(v, "params.inject",
           {"x_switch_dead", "y_switch_dead", "top_switch_dead", "sensor", "cut_after_writes", "cut"});
  p.x_switch_dead = c.flag(v, "params.inject", "x_switch_dead");
  p.y_switch_dead = c.flag(v, "params.inject", "y_switch_dead");
  p.top_switch_dead = c.flag(v, "params.inject", "top_switch_dead");
  p.sensor_fault = static_cast<SensorFault>(c.choice(v, "params.inject", "sensor", kSensorNames, 3));
  p.cut_after_writes = static_cast<uint64_t>(
      c.whole(v, "params.inject", "cut_after_writes", 0, INT64_MAX, static_cast<int64_t>(p.cut_after_writes)));
  p.cut = static_cast<Cut>(c.choice(v, "params.inject", "cut", kCutNames, 2));
}

void read_params(const Checker& c, const json& v, Params& p) {
  const std::string at = "params";
  c.object(v, at,
           {"x_travel", "y_travel", "tool_travel", "beyond_switch", "x_switch_phase", "y_switch_phase",
            "tool_switch_phase", "surface", "sensor", "control_start", "status_low", "start_period_us",
            "fastest_period_us", "acceleration_us", "inject"});
  p.x_travel = static_cast<int32_t>(c.whole(v, at, "x_travel", 1, kMaxTravel, p.x_travel));
  p.y_travel = static_cast<int32_t>(c.whole(v, at, "y_travel", 1, kMaxTravel, p.y_travel));
  p.tool_travel = static_cast<int32_t>(c.whole(v, at, "tool_travel", 1, kMaxTravel, p.tool_travel));
  p.beyond_switch = static_cast<int32_t>(c.whole(v, at, "beyond_switch", 0, kMaxTravel, p.beyond_switch));
  p.x_switch_phase = static_cast<int32_t>(c.whole(v, at, "x_switch_phase", 0, 7, p.x_switch_phase));
  p.y_switch_phase = static_cast<int32_t>(c.whole(v, at, "y_switch_phase", 0, 7, p.y_switch_phase));
  p.tool_switch_phase = static_cast<int32_t>(c.whole(v, at, "tool_switch_phase", 0, 7, p.tool_switch_phase));
  p.surface = static_cast<int32_t>(c.whole(v, at, "surface", 1, p.tool_travel, p.surface));
  p.sensor = static_cast<int32_t>(c.whole(v, at, "sensor", 1, p.tool_travel, p.sensor));
  // A short tool travel leaves a default depth below the lowest the tool goes.
  for (const auto& [key, depth] : {std::pair{"surface", p.surface}, std::pair{"sensor", p.sensor}})
    if (depth > p.tool_travel)
      c.fail(join(at, key), "the default " + std::to_string(depth) + " is out of range (1 to " +
                                std::to_string(p.tool_travel) + "): give it with the tool travel");
  p.control_start = static_cast<uint8_t>(c.whole(v, at, "control_start", 0, 255, p.control_start));
  p.status_low = static_cast<uint8_t>(c.whole(v, at, "status_low", 0, 15, p.status_low));
  p.start_period_us = static_cast<int32_t>(c.whole(v, at, "start_period_us", 0, kMaxPeriodUs, p.start_period_us));
  p.fastest_period_us =
      static_cast<int32_t>(c.whole(v, at, "fastest_period_us", 0, p.start_period_us, p.fastest_period_us));
  p.acceleration_us = static_cast<int32_t>(c.whole(v, at, "acceleration_us", 0, kMaxPeriodUs, p.acceleration_us));
  read_inject(c, member(v, "inject"), p);
}

// The state must stand between the hard stops: a machine cannot be further.
void read_state(const Checker& c, const json& v, Params& p) {
  c.object(v, "state", {"x", "y", "tool", "patterns", "time_s"});
  const int64_t lo = -static_cast<int64_t>(p.beyond_switch);
  p.start_x = static_cast<int32_t>(c.whole(v, "state", "x", lo, p.x_travel, p.start_x));
  p.start_y = static_cast<int32_t>(c.whole(v, "state", "y", lo, p.y_travel, p.start_y));
  p.start_tool = static_cast<int32_t>(c.whole(v, "state", "tool", lo, p.tool_travel, p.start_tool));
  const json& pat = member(v, "patterns");
  c.object(pat, "state.patterns", {"x", "y", "tool"});
  p.start_pattern_x = c.pattern(pat, "state.patterns", "x");
  p.start_pattern_y = c.pattern(pat, "state.patterns", "y");
  p.start_pattern_tool = c.pattern(pat, "state.patterns", "tool");
  p.start_time_ns = c.seconds(v, "state", "time_s", p.start_time_ns);
}

const json& list(const Checker& c, const json& doc, const char* key) {
  const json& v = member(doc, key);
  if (!v.is_null() && !v.is_array()) c.fail(key, "must be a list [...]");
  return v;
}

void read_plunges(const Checker& c, const json& doc, MachineRecord& rec) {
  const json& v = list(c, doc, "plunges");
  for (size_t i = 0; i < v.size(); ++i) {
    const std::string at = "plunges[" + std::to_string(i) + "]";
    if (!v[i].is_object()) c.fail(at, "must be an object {\"x\": ..., \"y\": ...}");
    c.object(v[i], at, {"x", "y", "t"});
    rec.plunges.push_back(Plunge{static_cast<int32_t>(c.needed(v[i], at, "x", kInt32Min, kInt32Max)),
                                 static_cast<int32_t>(c.needed(v[i], at, "y", kInt32Min, kInt32Max)),
                                 c.seconds(v[i], at, "t", kNoTime)});
  }
}

Fault read_fault(const Checker& c, const json& v, const std::string& at) {
  if (!v.is_object()) c.fail(at, "must be an object {\"kind\": ..., ...}");
  c.object(v, at, {"kind", "motor", "x", "y", "tool", "detail", "before_homing"});
  if (!v.contains("kind")) c.fail(join(at, "kind"), "is missing");
  Fault f;
  f.kind = kFaultKinds[c.choice(v, at, "kind", kFaultKinds, 5)];
  f.motor = motor_of_file_number(static_cast<int>(c.needed(v, at, "motor", 0, kMotorCount - 1)));
  f.x = static_cast<int32_t>(c.needed(v, at, "x", kInt32Min, kInt32Max));
  f.y = static_cast<int32_t>(c.needed(v, at, "y", kInt32Min, kInt32Max));
  f.tool = static_cast<int32_t>(c.needed(v, at, "tool", kInt32Min, kInt32Max));
  f.detail = static_cast<int32_t>(c.whole(v, at, "detail", kInt32Min, kInt32Max, 0));
  f.before_homing = c.flag(v, at, "before_homing");
  return f;
}

void read_faults(const Checker& c, const json& doc, MachineRecord& rec) {
  const json& v = list(c, doc, "faults");
  for (size_t i = 0; i < v.size(); ++i) {
    Fault f = read_fault(c, v[i], "faults[" + std::to_string(i) + "]");
    if (rec.faults.size() < Machine::kFaultCap)
      rec.faults.push_back(std::move(f));
    else
      ++rec.faults_dropped;
  }
  const uint64_t dropped = static_cast<uint64_t>(c.whole(doc, "", "faults_dropped", 0, kMaxCount, 0));
  rec.faults_dropped = std::min<uint64_t>(rec.faults_dropped + dropped, kMaxCount);
}

// Each run's start, within the lists read: a start past them, or before
// the run's before it, is refused.
void read_runs(const Checker& c, const json& doc, MachineRecord& rec) {
  const json& v = list(c, doc, "runs");
  RunStart before;
  for (size_t i = 0; i < v.size(); ++i) {
    const std::string at = "runs[" + std::to_string(i) + "]";
    if (!v[i].is_object()) c.fail(at, "must be an object {\"plunges\": ..., \"faults\": ...}");
    c.object(v[i], at, {"plunges", "faults", "faults_dropped"});
    const auto within = [&](const char* key, uint64_t from, uint64_t to) {
      return static_cast<uint64_t>(c.whole(v[i], at, key, static_cast<int64_t>(from), static_cast<int64_t>(to),
                                           static_cast<int64_t>(from)));
    };
    RunStart r;
    r.plunges = within("plunges", before.plunges, rec.plunges.size());
    r.faults = within("faults", before.faults, rec.faults.size());
    r.faults_dropped = within("faults_dropped", before.faults_dropped, rec.faults_dropped);
    rec.runs.push_back(r);
    before = r;
  }
}

// The parser's own tree builder, which also keeps the key of the value being
// read: a number beyond every type (1e400) fails inside the parser, and its
// message names the key like that of every other bad value.
class KeyTrail : public nlohmann::detail::json_sax_dom_parser<json> {
  using Base = nlohmann::detail::json_sax_dom_parser<json>;

 public:
  explicit KeyTrail(json& doc) : Base(doc) {}

  bool null() { return value(), Base::null(); }
  bool boolean(bool v) { return value(), Base::boolean(v); }
  bool number_integer(json::number_integer_t v) { return value(), Base::number_integer(v); }
  bool number_unsigned(json::number_unsigned_t v) { return value(), Base::number_unsigned(v); }
  bool number_float(json::number_float_t v, const std::string& s) { return value(), Base::number_float(v, s); }
  bool string(std::string& v) { return value(), Base::string(v); }
  bool binary(json::binary_t& v) { return value(), Base::binary(v); }
  bool start_object(std::size_t n) {
    value();
    frames_.push_back({false, 0, ""});
    return Base::start_object(n);
  }
  bool key(std::string& k) {
    frames_.back().key = k;
    return Base::key(k);
  }
  bool end_object() {
    frames_.pop_back();
    return Base::end_object();
  }
  bool start_array(std::size_t n) {
    value();
    frames_.push_back({true, 0, ""});
    return Base::start_array(n);
  }
  bool end_array() {
    frames_.pop_back();
    return Base::end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t at, const std::string& token, const Exception& e) {
    token_ = token;
    return Base::parse_error(at, token, e);
  }

  // The key of the value the parser is at, as "params.x_travel" or "plunges[3].x".
  std::string at() const {
    std::string path;
    for (size_t i = 0; i < frames_.size(); ++i) {
      const Frame& f = frames_[i];
      const bool last = i + 1 == frames_.size();
      path = f.array ? path + "[" + std::to_string(last ? f.count : f.count - 1) + "]" : join(path, f.key);
    }
    return path.empty() ? "(whole file)" : path;
  }
  const std::string& token() const { return token_; }

 private:
  struct Frame {
    bool array;
    size_t count;  // elements begun, in an array
    std::string key;
  };
  void value() {
    if (!frames_.empty() && frames_.back().array) ++frames_.back().count;
  }
  std::vector<Frame> frames_;
  std::string token_;
};

// The whole text of a regular file; a FIFO, a directory or a device in its
// place is named for what it is, without waiting on it.
std::string file_text(Disk& disk, const Checker& c, const std::string& path) {
  const Opened opened = open_regular(disk, path, O_RDONLY);
  if (!opened.ok() && !opened.kind.empty()) c.fail("(whole file)", "is " + opened.kind + ", not a regular file");
  if (!opened.ok()) c.fail("(whole file)", std::string("cannot be read: ") + std::strerror(opened.failure.errnum()));
  const int fd = opened.fd;
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = disk.read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = errno;
      disk.close(fd);
      if (n < 0) c.fail("(whole file)", std::string("cannot be read: ") + std::strerror(err));
      return text;
    }
    text.append(buf, static_cast<size_t>(n));
  }
}

json parse(const Checker& c, const std::string& text) {
  json doc;
  KeyTrail trail(doc);
  try {
    json::sax_parse(text, &trail);
  } catch (const json::out_of_range&) {  // a number beyond every type
    c.fail(trail.at(), trail.token() + " is out of range (beyond any number the file can hold)");
  } catch (const json::exception& e) {
    const std::string what = e.what();
    const size_t cut = what.find("] ");
    c.fail("(whole file)", "not valid JSON: " + (cut == std::string::npos ? what : what.substr(cut + 2)));
  }
  return doc;
}

ordered_json encode_params(const Params& p) {
  ordered_json inject = {{"x_switch_dead", p.x_switch_dead},
                         {"y_switch_dead", p.y_switch_dead},
                         {"top_switch_dead", p.top_switch_dead},
                         {"sensor", kSensorNames[static_cast<int>(p.sensor_fault)]},
                         {"cut_after_writes", p.cut_after_writes},
                         {"cut", kCutNames[static_cast<int>(p.cut)]}};
  return {{"x_travel", p.x_travel}, {"y_travel", p.y_travel},   {"tool_travel", p.tool_travel},
          {"beyond_switch", p.beyond_switch}, {"x_switch_phase", p.x_switch_phase},
          {"y_switch_phase", p.y_switch_phase}, {"tool_switch_phase", p.tool_switch_phase},
          {"surface", p.surface}, {"sensor", p.sensor},
          {"control_start", p.control_start}, {"status_low", p.status_low},
          {"start_period_us", p.start_period_us}, {"fastest_period_us", p.fastest_period_us},
          {"acceleration_us", p.acceleration_us}, {"inject", inject}};
}

ordered_json encode_pattern(int pattern) { return pattern == kNoPattern ? ordered_json() : ordered_json(pattern); }

ordered_json encode_state(const Params& p) {
  ordered_json patterns = {{"x", encode_pattern(p.start_pattern_x)},
                           {"y", encode_pattern(p.start_pattern_y)},
                           {"tool", encode_pattern(p.start_pattern_tool)}};
  return {{"x", p.start_x},
          {"y", p.start_y},
          {"tool", p.start_tool},
          {"patterns", patterns},
          {"time_s", saved_seconds(p.start_time_ns)}};
}

}  // namespace

// A time as the file holds it. The machine's clock runs on past what the file
// holds only after thirty years switched on; it is saved at that limit, so
// that every file the writer makes is one its reader takes back.
double saved_seconds(int64_t t_ns) { return static_cast<double>(std::min(t_ns, kMaxTimeNs)) / 1e9; }

uint64_t saved_count(uint64_t count) { return std::min(count, kMaxCount); }

namespace {

MachineRecord checked_record(const std::string& text, const std::string& path) {
  const Checker c(path);
  const json doc = parse(c, text);
  c.object(doc, "", {"params", "state", "runs", "plunges", "faults", "faults_dropped"});
  if (!doc.is_object()) c.fail("(whole file)", "must be an object {...}");
  MachineRecord rec;
  read_params(c, member(doc, "params"), rec.params);
  read_state(c, member(doc, "state"), rec.params);
  read_plunges(c, doc, rec);
  read_faults(c, doc, rec);
  read_runs(c, doc, rec);
  return rec;
}

}  // namespace

Outcome read_machine_file(Disk& disk, const std::string& path, MachineRecord& rec) {
  try {
    rec = checked_record(file_text(disk, Checker(path), path), path);
  } catch (const Unusable& u) {
    return Outcome::refusal(u.report);
  }
  return Outcome();
}

Outcome parse_machine_file(const std::string& text, const std::string& path, MachineRecord& rec) {
  try {
    rec = checked_record(text, path);
  } catch (const Unusable& u) {
    return Outcome::refusal(u.report);
  }
  return Outcome();
}

bool machine_file_exists(Disk& disk, const std::string& path) {
  struct stat st;
  return disk.stat(path, st) == 0 || errno != ENOENT;
}

MachineFileWriter::MachineFileWriter(Disk& disk, std::string path) : disk_(disk), path_(std::move(path)) {}

MachineFileWriter::~MachineFileWriter() {
  if (fd_ >= 0) disk_.close(fd_);
}

// Each entry is kept with a comma in front; the first one's is skipped on writing.
void MachineFileWriter::add_plunge(const Plunge& p) {
  plunges_text_ += ",\n    ";
  ordered_json entry = {{"x", p.x}, {"y", p.y}};
  if (p.t_ns != kNoTime) entry["t"] = saved_seconds(p.t_ns);
  plunges_text_ += entry.dump();
}

void MachineFileWriter::add_run(const RunStart& r) {
  runs_.push_back({{"plunges", r.plunges}, {"faults", r.faults}, {"faults_dropped", r.faults_dropped}});
  runs_on_file_ = false;
}

void MachineFileWriter::add_fault(const Fault& f) {
  faults_text_ += ",\n    ";
  ordered_json entry = {{"kind", f.kind}, {"motor", file_number(f.motor)}, {"x", f.x},
                        {"y", f.y},       {"tool", f.tool},   {"detail", f.detail}};
  if (f.before_homing) entry["before_homing"] = true;  // said only where it holds
  faults_text_ += entry.dump();
  faults_on_file_ = false;
}

namespace {

constexpr off_t kPage = 4096;      // a write within one page of the file lands whole or not at all
constexpr size_t kTailBytes = 512;  // the state after the list, padded with blanks

// The list's end, the state and the count of faults dropped, padded to
// kTailBytes so that each one written over the last covers it exactly; ""
// when they do not fit.
std::string tail_text(const Params& now, uint64_t faults_dropped) {
  std::string state = encode_state(now).dump();
  std::string tail = "\n  ],\n  \"state\": " + state + ",\n  \"faults_dropped\": " +
                     std::to_string(saved_count(faults_dropped));
  if (tail.size() + 3 > kTailBytes) return "";
  tail.append(kTailBytes - 3 - tail.size(), ' ');
  return tail + "\n}\n";
}

off_t next_page(off_t at) { return (at + kPage - 1) / kPage * kPage; }

// One write at `at`, through the disk seam.
bool write_at(Disk& disk, int fd, const std::string& s, off_t at) {
  return disk.seek(fd, at) == at && disk.write(fd, s.data(), s.size()) == static_cast<ssize_t>(s.size());
}

}  // namespace

// The plunges since the last save into the room, each entry within one
// page (blanks between entries are the list's own), then the state over
// the last one: a kill between the two leaves the plunge on file and the
// state of the save before. False when the room is used up.
bool MachineFileWriter::save_in_place(const std::string& tail) {
  off_t at = room_at_;
  size_t from = plunges_on_file_;
  while (from < plunges_text_.size()) {
    const size_t next = plunges_text_.find(",\n", from + 1);
    std::string entry = plunges_text_.substr(from, next == std::string::npos ? std::string::npos : next - from);
    if (from == 0) entry[0] = ' ';  // the list's first entry takes no comma
    if (at % kPage + static_cast<off_t>(entry.size()) > kPage) at = next_page(at);
    if (at + static_cast<off_t>(entry.size()) > tail_at_) return false;
    if (!write_at(disk_, fd_, entry, at)) return false;
    at += static_cast<off_t>(entry.size());
    from += entry.size();
    plunges_on_file_ = from;
    room_at_ = at;
  }
  return write_at(disk_, fd_, tail, tail_at_);
}

Outcome MachineFileWriter::save(const Params& now, uint64_t faults_dropped) {
  const std::string tail = tail_text(now, faults_dropped);
  // The port's control lines stand among the parameters, which only a
  // whole save writes.
  const bool head_on_file = encode_params(now).dump() == params_on_file_;
  if (fd_ >= 0 && faults_on_file_ && runs_on_file_ && head_on_file && !tail.empty() && save_in_place(tail))
    return Outcome();
  return save_whole(now, faults_dropped, tail);
}

// The whole file new beside it and renamed over it, with room in the list
// for as many bytes of plunges again as it holds, and the state on a page
// of its own; kept open for the saves in place. Without a tail that fits
// its page, the state as it comes and no room.
Outcome MachineFileWriter::save_whole(const Params& now, uint64_t faults_dropped, const std::string& tail) {
  if (fd_ >= 0) disk_.close(fd_);
  fd_ = -1;
  ordered_json head = {{"params", encode_params(now)}};
  if (!runs_.empty()) head["runs"] = runs_;
  std::string text = head.dump(2);
  text.resize(text.size() - 2);  // the closing "\n}": the lists follow
  text += ",\n  \"faults\": [";
  text.append(faults_text_, faults_text_.empty() ? 0 : 1, std::string::npos);
  text += "\n  ],\n  \"plunges\": [";
  text.append(plunges_text_, plunges_text_.empty() ? 0 : 1, std::string::npos);
  const off_t room_at = static_cast<off_t>(text.size());
  const off_t tail_at = next_page(room_at + std::max<off_t>(static_cast<off_t>(plunges_text_.size()), kPage));
  if (tail.empty()) {
    text += "\n  ],\n  \"state\": " + encode_state(now).dump() + ",\n  \"faults_dropped\": " +
            std::to_string(saved_count(faults_dropped)) + "\n}\n";
  } else {
    text.append(static_cast<size_t>(tail_at - room_at), ' ');
    text += tail;
  }
  // A new file beside it each time: a link or a FIFO planted at a fixed
  // temporary name can neither be written through nor block the run.
  FileBeside file(disk_);
  const std::string failure = "machine file " + path_ + ": cannot save";
  if (!file.create(path_, 0644)) return Outcome::system_error(failure, errno);
  if (!write_all(file.fd(), text.data(), text.size(), disk_)) return Outcome::system_error(failure, errno);
  const int kept = tail.empty() ? -1 : ::dup(file.fd());
  if (!file.put_in_place(false)) {
    const int err = errno;
    if (kept >= 0) disk_.close(kept);
    return Outcome::system_error(failure, err);
  }
  fd_ = kept;
  room_at_ = room_at;
  tail_at_ = tail_at;
  plunges_on_file_ = plunges_text_.size();
  faults_on_file_ = true;
  runs_on_file_ = true;
  params_on_file_ = encode_params(now).dump();
  return Outcome();
}

}  // namespace vexul::sim
