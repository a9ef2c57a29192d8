// The PC check's measurement: the drive's step loop and the figures of its
// lateness.
#include "latency/latency.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "console/delay.h"
#include "motion/drive.h"
#include "motion/late_steps.h"
#include "motion/settings.h"
#include "platform/stop.h"

namespace vexul {
namespace {

// Where the ramp of a move of start period speed ms settles, as the drive
// runs it (the step with the period above the limit still shortens).
double ramp_floor_ms(double speed, double ad, double A) {
  double period = speed;
  const double dec = speed / A;
  for (int k = 0; k < 1000000 && speed / ad < period; ++k) period -= dec;
  return period;
}

class NowherePort : public PortBackend {
 public:
  void write_data(uint8_t) override {}
  uint8_t read_status() override { return 0; }
  uint8_t read_control() override { return 0; }
  void write_control(uint8_t) override {}
};

// The run being measured: where its steps go, and whether the 1 ms step
// before the period, which is not kept, is still to come.
struct Measuring {
  LatenessRecord& measured;
  Progress* progress;
  bool first = true;
};

void keep(Measuring& m, int64_t lateness_ns) {
  if (m.first) {
    m.first = false;
  } else {
    m.measured.add(lateness_ns);
  }
  if (m.progress == nullptr) return;
  Progress& p = *m.progress;
  if (lateness_ns > p.worst_ns.load(std::memory_order_relaxed)) p.worst_ns.store(lateness_ns, std::memory_order_relaxed);
  const uint64_t n = p.steps.load(std::memory_order_relaxed) + 1;
  p.steps.store(n, std::memory_order_relaxed);
  if (p.tick != nullptr && n % p.steps_per_tick == 0) p.tick(p.context);
}

}  // namespace

MotionSettings example_motion_settings() {
  MotionSettings ms;
  ms.speedd = 4;
  ms.speedd2 = 4;
  ms.speedd3 = 6;
  ms.A = 10;
  ms.AD1 = 4;
  ms.AD2 = 4;
  return ms;
}

std::vector<SettingsMove> settings_moves(const MotionSettings& ms) {
  // Table moves and their homings start at 1 ms and ramp by AD1 (X) and AD2
  // (Y); the tool's descents and retract ramp by AD1; the probe steps at
  // speedd3 one step a call, the tool's homing at 2 ms.
  struct Source {
    const char* name;
    double start_ms;
    int ramp;
  };
  const Source sources[] = {
      {"the X table move", static_cast<double>(speedx), 1},
      {"the Y table move", static_cast<double>(speedy), 2},
      {"the first descent (speedd)", static_cast<double>(ms.speedd), 1},
      {"the second descent (speedd2)", static_cast<double>(ms.speedd2), 1},
      {"the retract (speedd3 / 2)", static_cast<double>(ms.speedd3 / 2), 1},
      {"the probe (speedd3)", static_cast<double>(ms.speedd3), 0},
      {"the tool's homing", 2.0, 0},
  };
  std::vector<SettingsMove> moves;
  for (const Source& s : sources) {
    const double ad = s.ramp == 1 ? ms.AD1 : s.ramp == 2 ? ms.AD2 : 1;
    moves.push_back({s.name, s.start_ms, s.ramp, ramp_floor_ms(s.start_ms, ad, ms.A)});
  }
  return moves;
}

const SettingsMove& fastest_move(const std::vector<SettingsMove>& moves) {
  size_t fastest = 0;
  for (size_t k = 1; k < moves.size(); ++k)
    if (moves[k].floor_ms < moves[fastest].floor_ms) fastest = k;
  return moves[fastest];
}

double fastest_period_ms(const MotionSettings& ms) { return fastest_move(settings_moves(ms)).floor_ms; }

LatenessRecord::LatenessRecord() : fine_(kFineNs), coarse_((kCoarseNs - kFineNs) / 1000) {}

void LatenessRecord::add(int64_t lateness_ns) {
  const int64_t l = std::max<int64_t>(lateness_ns, 0);
  ++steps_;
  max_ns_ = std::max(max_ns_, l);
  if (l < kFineNs) ++fine_[static_cast<size_t>(l)];
  else if (l < kCoarseNs) ++coarse_[static_cast<size_t>((l - kFineNs) / 1000)];
  else later_.push_back(l);
}

int64_t LatenessRecord::quantile(double q) const {
  if (steps_ == 0) return 0;
  const uint64_t rank = std::min(steps_ - 1, static_cast<uint64_t>(q * static_cast<double>(steps_)));
  uint64_t seen = 0;
  for (size_t k = 0; k < fine_.size(); ++k)
    if ((seen += fine_[k]) > rank) return static_cast<int64_t>(k);
  for (size_t k = 0; k < coarse_.size(); ++k)
    if ((seen += coarse_[k]) > rank) return kFineNs + static_cast<int64_t>(k) * 1000;
  std::vector<int64_t> later = later_;
  std::sort(later.begin(), later.end());
  return later[static_cast<size_t>(rank - seen)];
}

uint64_t LatenessRecord::later_than(int64_t threshold_ns) const {
  uint64_t on_time = 0;
  for (int64_t k = 0; k <= threshold_ns && k < kFineNs; ++k) on_time += fine_[static_cast<size_t>(k)];
  return steps_ - on_time;
}

namespace {

LatenessRecord run_steps_on(PortBackend& port, Clock& clock, double period_ms, uint64_t steps, Progress* progress) {
  // One call of the drive at speed 1: a first period of 1 ms that shortens
  // to period_ms in one step and stays.
  MotionSettings ms;
  ms.cycle3 = 1;  // delay units of one millisecond
  ms.A = period_ms < 1 ? 1 / (1 - period_ms) : 1;
  // The limit stands a hair above period_ms, so that the rounding of
  // 1 - (1 - period_ms) never lets a second shortening through.
  const double ad = period_ms < 1 ? 1 / (period_ms * (1 + 1e-9)) : 1;
  LatenessRecord measured;
  Measuring m{measured, progress};
  if (progress != nullptr) {
    progress->steps = 0;
    progress->worst_ns = 0;
  }
  LateSteps late;
  late.observer = [&m](int64_t lateness_ns, int64_t) { keep(m, lateness_ns); };
  // One step more than measured: the wait after a move's first step keeps
  // no deadline (the motor stood before it), so the second step is the first
  // the drive measures.
  try {
    rotate({port, clock, late}, ms, {kMotorX, kAway, static_cast<double>(steps + 1), 1, kFullStep, ad}, 0);
  } catch (const Stop&) {
    // what was measured until the operator stopped
  }
  return measured;
}

}  // namespace

LatenessRecord run_steps(Clock& clock, double period_ms, uint64_t steps, Progress* progress) {
  NowherePort port;
  return run_steps_on(port, clock, period_ms, steps, progress);
}

LatenessRecord run_steps(PortBackend& port, Clock& clock, double period_ms, uint64_t steps) {
  return run_steps_on(port, clock, period_ms, steps, nullptr);
}

Lateness summarise(const LatenessRecord& record, double period_ms, double rule_ms) {
  Lateness l;
  l.period_ms = period_ms;
  l.steps = record.steps();
  l.threshold_ns = late_threshold_ns(static_cast<int64_t>(period_ms * 1e6));
  if (l.steps == 0) return l;
  l.median_ns = record.quantile(0.5);
  l.p99_ns = record.quantile(0.99);
  l.p999_ns = record.quantile(0.999);
  l.max_ns = record.max_ns();
  l.late = record.later_than(l.threshold_ns);
  const double rule = rule_ms > 0 ? rule_ms : period_ms;
  l.late_for_rule = record.later_than(late_threshold_ns(static_cast<int64_t>(rule * 1e6)));
  return l;
}

std::string lateness_line(const Lateness& l) {
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "period %.3f ms: %llu steps; lateness median %.1f us, p99 %.1f us, p99.9 %.1f us, "
                "max %.1f us; late (past %.0f us): %llu",
                l.period_ms, static_cast<unsigned long long>(l.steps), l.median_ns / 1e3, l.p99_ns / 1e3, l.p999_ns / 1e3,
                l.max_ns / 1e3, l.threshold_ns / 1e3, static_cast<unsigned long long>(l.late));
  return buf;
}

const char* verdict_name(Verdict v) {
  switch (v) {
    case Verdict::fit: return "fit";
    case Verdict::marginal: return "marginal";
    case Verdict::not_fit: return "not fit";
  }
  return "";
}

int verdict_status(Verdict v) { return v == Verdict::fit ? 0 : v == Verdict::marginal ? 2 : 3; }

Judgement judge(const std::vector<Lateness>& runs, double rule_ms) {
  Judgement j;
  for (const Lateness& l : runs) {
    j.steps += l.steps;
    j.late += l.late_for_rule;
    if (l.steps > 0) j.worst_ns = std::max(j.worst_ns, l.max_ns);
  }
  if (j.steps == 0) j.verdict = Verdict::not_fit;  // nothing measured, nothing shown
  else if (static_cast<double>(j.worst_ns) > rule_ms * 1e6) j.verdict = Verdict::not_fit;
  else if (j.late > 0) j.verdict = Verdict::marginal;
  else j.verdict = Verdict::fit;
  return j;
}

namespace {

// The largest AD, to a hundredth, whose ramp from start_ms settles no faster
// than worst_ms; 0 when the start itself is faster. The ramp's periods are
// start - k * start / A; the limit start / p lets it settle at p, and A must
// stay above the limit.
double largest_ad(double start_ms, double worst_ms, double A) {
  if (start_ms < worst_ms || start_ms <= 0) return 0;
  std::vector<double> periods{start_ms};
  const double dec = start_ms / A;
  while (periods.size() < 1000000 && periods.back() - dec >= worst_ms && periods.back() - dec > 0)
    periods.push_back(periods.back() - dec);
  for (size_t k = periods.size(); k-- > 1;) {
    // A hundredth below the boundary at the least: where the ramp stops
    // right at it, the rounding of the periods (of a calibrated delay, too)
    // decides between two floors.
    double ad = std::floor(std::min(start_ms / periods[k] * (1 - 1e-6), A - 0.01) * 100) / 100;
    for (int tries = 0; tries < 3 && ad > 1; ++tries, ad -= 0.01)
      if (ramp_floor_ms(start_ms, ad, A) >= worst_ms) return ad;
  }
  return 1;  // no ramp
}

}  // namespace

Kept kept_settings(const MotionSettings& ms, int64_t worst_ns) {
  const double worst_ms = static_cast<double>(worst_ns) / 1e6;
  Kept kept;
  double limit[3] = {0, 1e300, 1e300};  // by ramp: none, AD1, AD2
  for (const SettingsMove& m : settings_moves(ms)) {
    if (m.start_ms < worst_ms) {
      kept.unkept.push_back(m);
      limit[m.ramp] = 0;
    } else if (m.ramp != 0) {
      limit[m.ramp] = std::min(limit[m.ramp], largest_ad(m.start_ms, worst_ms, ms.A));
    }
  }
  kept.ad1 = limit[1];
  kept.ad2 = limit[2];
  if (kept.ad1 > 0) kept.ad1_floor_ms = ramp_floor_ms(speedx, kept.ad1, ms.A);
  if (kept.ad2 > 0) kept.ad2_floor_ms = ramp_floor_ms(speedy, kept.ad2, ms.A);
  return kept;
}

namespace {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char buf[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  return buf;
}

std::string kept_line(const Kept& kept, const MotionSettings& ms, double worst_ms, const char* settings_name) {
  if (!kept.unkept.empty()) {
    const SettingsMove& first = kept.unkept.front();
    std::string others;
    if (kept.unkept.size() > 1)
      others = format(" (and %zu more move%s)", kept.unkept.size() - 1, kept.unkept.size() > 2 ? "s" : "");
    return format("kept: nothing: %s starts at %.3f ms a step%s, faster than a step %.3f ms late, whatever the "
                  "ramp; no setting makes this PC fit",
                  first.name, first.start_ms, others.c_str(), worst_ms);
  }
  return format("kept: moves of %.3f ms a step and slower; a ramp floor below %.3f ms is not safe here: "
                "with A %g, AD1 up to %g and AD2 up to %g keep every ramp above it (the table's then "
                "settle at %.3f ms and %.3f ms; %s has AD1 %g, AD2 %g)",
                worst_ms, worst_ms, ms.A, kept.ad1, kept.ad2, kept.ad1_floor_ms, kept.ad2_floor_ms,
                settings_name, ms.AD1, ms.AD2);
}

}  // namespace

std::vector<std::string> judgement_lines(const Judgement& j, const MotionSettings& ms, const char* settings_name) {
  const std::vector<SettingsMove> moves = settings_moves(ms);
  const SettingsMove& fastest = fastest_move(moves);
  const double worst_ms = static_cast<double>(j.worst_ns) / 1e6;
  std::vector<std::string> lines;
  lines.push_back(format("fastest move of %s: %s, down to %.3f ms a step", settings_name, fastest.name,
                         fastest.floor_ms));
  lines.push_back(format("worst lateness %.3f ms; %llu of %llu steps late for that move (past %.0f us)", worst_ms,
                         static_cast<unsigned long long>(j.late), static_cast<unsigned long long>(j.steps),
                         late_threshold_ns(static_cast<int64_t>(fastest.floor_ms * 1e6)) / 1e3));
  if (j.steps > 0 && j.verdict != Verdict::not_fit) {
    lines.push_back(format("kept: every move of %s", settings_name));
  } else if (j.steps > 0) {
    lines.push_back(kept_line(kept_settings(ms, j.worst_ns), ms, worst_ms, settings_name));
  }
  std::string why;
  switch (j.verdict) {
    case Verdict::fit: why = "no step late"; break;
    case Verdict::marginal: why = "late steps, none later than the fastest move's period: a motor rides them through"; break;
    case Verdict::not_fit:
      why = j.steps == 0 ? "nothing measured"
                         : format("a step %.3f ms late, later than the fastest move's %.3f ms, can stall its motor",
                                  worst_ms, fastest.floor_ms);
      break;
  }
  lines.push_back(format("verdict: %s (%s)", verdict_name(j.verdict), why.c_str()));
  return lines;
}

}  // namespace vexul
