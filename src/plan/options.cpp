// The options of vexul-plan, each one row of the table below.
#include "plan/options.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vexul::plan {

namespace {

using Setter = bool (*)(PlanOptions&, const std::string&);

struct OptionSpec {
  const char* name;
  const char* value;  // what the value is, for the usage text
  const char* help;
  Setter set;
};

bool set_units(PlanOptions& o, const std::string& v) {
  if (v == "mm") o.drill.units = Units::mm;
  else if (v == "inch") o.drill.units = Units::inch;
  else return false;
  return true;
}

bool set_format(PlanOptions& o, const std::string& v) {
  if (v.size() != 3 || !std::isdigit(static_cast<unsigned char>(v[0])) || v[1] != ':' ||
      !std::isdigit(static_cast<unsigned char>(v[2])) || v[0] + v[2] == '0' + '0')
    return false;
  o.drill.format = DigitFormat{v[0] - '0', v[2] - '0'};
  return true;
}

bool set_zeros(PlanOptions& o, const std::string& v) {
  if (v == "leading") o.drill.zeros = Zeros::leading_dropped;
  else if (v == "trailing") o.drill.zeros = Zeros::trailing_dropped;
  else return false;
  return true;
}

bool set_unit(PlanOptions& o, const std::string& v) {
  double mm = 0;
  const bool has_unit = v.find("mm") != std::string::npos || v.find("in") != std::string::npos;
  if (!has_unit || !parse_length_mm(v, mm) || !(mm > 0)) return false;
  o.placement.unit_mm = mm;
  return true;
}

bool set_margin(PlanOptions& o, const std::string& v) {
  double mm = 0;
  if (!parse_length_mm(v, mm) || mm < 0) return false;
  o.placement.margin_mm = mm;
  return true;
}

bool set_origin(PlanOptions& o, const std::string& v) {
  if (v == "file") o.placement.keep_origin = true;
  else if (v == "board") o.placement.keep_origin = false;
  else return false;
  return true;
}

bool set_mirror(PlanOptions& o, const std::string& v) {
  if (v == "x") o.placement.mirror_x = true;
  else if (v == "y") o.placement.mirror_y = true;
  else return false;
  return true;
}

bool set_slots(PlanOptions& o, const std::string& v) {
  if (v == "holes") o.slots = SlotMode::holes;
  else if (v == "skip") o.slots = SlotMode::leave_out;
  else return false;
  return true;
}

bool set_order(PlanOptions& o, const std::string& v) {
  if (v == "shortest") o.order = Order::shortest;
  else if (v == "rows") o.order = Order::rows;
  else if (v == "file") o.order = Order::file;
  else return false;
  return true;
}

bool set_cfg(PlanOptions& o, const std::string& v) {
  if (v.empty()) return false;
  o.cfg = v;
  return true;
}

bool set_drills(PlanOptions& o, const std::string& v) {
  if (v.empty()) return false;
  o.drills = v;
  return true;
}

bool set_tolerance(PlanOptions& o, const std::string& v) { return parse_drill_tolerance(v, o.tolerance); }

bool set_missing(PlanOptions& o, const std::string& v) {
  if (v == "refuse") o.leave_out_missing = false;
  else if (v == "leave-out") o.leave_out_missing = true;
  else return false;
  return true;
}

bool set_pins(PlanOptions& o, const std::string& v) {
  double mm = 0;
  if (!parse_length_mm(v, mm) || !(mm >= 0.1 && mm <= 10)) return false;
  o.pins.diameter_mm = mm;
  return true;
}

bool set_pin_margin(PlanOptions& o, const std::string& v) {
  double mm = 0;
  if (!parse_length_mm(v, mm) || !(mm > 0)) return false;
  o.pins.margin_mm = mm;
  return true;
}

bool set_side(PlanOptions& o, const std::string& v) {
  if (v == "front") o.side = Side::front;
  else if (v == "back") o.side = Side::back;
  else return false;
  return true;
}

bool set_probe_steps(PlanOptions& o, const std::string& v) {
  char* end = nullptr;
  const long n = std::strtol(v.c_str(), &end, 10);
  if (v.empty() || *end != '\0' || n < 0 || n > 1000000) return false;
  o.probe_steps = static_cast<double>(n);
  return true;
}

bool set_snap(PlanOptions& o, const std::string& v) {
  if (v == "on") o.snap = true;
  else if (v == "off") o.snap = false;
  else return false;
  return true;
}

bool set_out_dir(PlanOptions& o, const std::string& v) {
  if (v.empty()) return false;
  o.out_dir = v;
  return true;
}

constexpr OptionSpec kOptions[] = {
    {"-o", "DIR", "write the hole files and the summary into DIR (default: the current directory)", set_out_dir},
    {"--hole-unit", "LENGTH", "one hole-file unit, such as 0.01mm (default) or 0.001in", set_unit},
    {"--margin", "LENGTH", "from 0 to the board's smallest X and Y (default 1mm)", set_margin},
    {"--origin", "board|file", "file: keep the drill file's own coordinates (default: board)", set_origin},
    {"--mirror", "x|y", "mirror the board along X or Y, to bore it from the bottom side", set_mirror},
    {"--slots", "skip|holes", "leave slots out (default) or bore each as a row of holes", set_slots},
    {"--units", "mm|inch", "the drill file's unit, where the file does not say (see --force-units)", set_units},
    {"--format", "I:D", "digits before and after the point of numbers with none", set_format},
    {"--zeros", "leading|trailing", "which zeros the drill file drops from its numbers", set_zeros},
    {"--order", "shortest|rows|file", "least cost found (default), vexul's Y rows, or the file's", set_order},
    {"--cfg", "FILE", "the machine's vexul.cfg (default: vexul.cfg here, if there is one), and the\n"
                      "                           table's travel in the vexul.travel beside it", set_cfg},
    {"--probe-steps", "N", "half steps the probe makes at a hole (default: the simulated machine's)", set_probe_steps},
    {"--snap", "on|off", "with the machine's settings, each hole to the nearest place the table reaches in\n"
                         "                           whole steps (default on); off: where the drill file puts it", set_snap},
    {"--drills", "LIST|FILE", "the drills you own, such as 0.6,0.8,1.0 (mm) or a file of one a line", set_drills},
    {"--drill-tolerance", "+L/-S", "how much larger or smaller an owned drill may be (default +0.1/-0.05)",
     set_tolerance},
    {"--missing-drills", "refuse|leave-out", "holes no owned drill bores: refused (default) or left out",
     set_missing},
    {"--pins", "D", "alignment pins of diameter D (mm) for a board bored from both sides", set_pins},
    {"--pin-margin", "LENGTH", "from the outermost holes to the pins (default 5mm)", set_pin_margin},
    {"--side", "front|back", "the side bored: the back is mirrored about the pin axis", set_side},
};

// Options without a value.
struct FlagSpec {
  const char* name;
  const char* help;
  bool PlanOptions::*flag;
  bool PinOptions::*pin_flag;
};

constexpr FlagSpec kFlags[] = {
    {"--force-units", "read with --units even where the file names another unit", &PlanOptions::force_units_flag,
     nullptr},
    {"--pins-corners", "four pins at the board's corners, not two on the axis", nullptr, &PinOptions::corners},
    {"--svg", "also draw each job (STEM-D.svg) and the board (STEM.svg)", &PlanOptions::svg, nullptr},
};

const OptionSpec* find_option(const std::string& name) {
  for (const OptionSpec& spec : kOptions)
    if (name == spec.name) return &spec;
  return nullptr;
}

const FlagSpec* find_flag(const std::string& name) {
  for (const FlagSpec& spec : kFlags)
    if (name == spec.name) return &spec;
  return nullptr;
}

Outcome usable_together(const PlanOptions& o) {
  if (o.drill_files.empty()) return Outcome::refusal("no drill file named");
  if (o.force_units_flag && !o.drill.units) return Outcome::refusal("--force-units needs --units mm or --units inch");
  if (o.pins.corners && o.pins.diameter_mm <= 0) return Outcome::refusal("--pins-corners needs --pins D");
  if (o.side != Side::none && (o.placement.mirror_x || o.placement.mirror_y))
    return Outcome::refusal("--side mirrors the back about the pin axis itself: leave --mirror out");
  if ((o.side != Side::none || o.pins.diameter_mm > 0) && o.placement.keep_origin)
    return Outcome::refusal("--side and --pins place the board about its pin axis: leave --origin file out");
  return Outcome();
}

}  // namespace

bool parse_length_mm(const std::string& text, double& mm) {
  const char* s = text.c_str();
  char* end = nullptr;
  const double value = std::strtod(s, &end);
  if (end == s) return false;
  std::string unit = end;
  while (!unit.empty() && unit.front() == ' ') unit.erase(0, 1);
  double per_unit = 0;
  if (unit.empty() || unit == "mm") per_unit = 1.0;
  else if (unit == "in" || unit == "inch") per_unit = 25.4;
  else return false;
  mm = value * per_unit;
  return std::isfinite(mm);
}

Outcome parse_options(int argc, const char* const* argv, PlanOptions& o) {
  bool options_ended = false;  // after "--" every argument is a drill file, "-x.drl" too
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--" && !options_ended) {
      options_ended = true;
      continue;
    }
    if (options_ended) {
      o.drill_files.push_back(arg);
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      o.help = true;
      return Outcome();
    }
    if (arg == "--version") {
      o.version = true;
      return Outcome();
    }
    if (const FlagSpec* flag = find_flag(arg)) {
      (flag->flag ? o.*(flag->flag) : o.pins.*(flag->pin_flag)) = true;
      continue;
    }
    if (arg.size() > 1 && arg[0] == '-') {
      std::string value;
      const size_t eq = arg.find('=');
      const bool inline_value = eq != std::string::npos;
      const std::string name = inline_value ? arg.substr(0, eq) : arg;
      const OptionSpec* spec = find_option(name);
      if (spec == nullptr)
        return Outcome::refusal("unknown option " + name +
                                (name == "--unit" ? " (the hole-file unit is --hole-unit LENGTH)" : ""));
      if (inline_value) value = arg.substr(eq + 1);
      else if (i + 1 < argc) value = argv[++i];
      else return Outcome::refusal(name + " needs a value (" + spec->value + ")");
      if (!spec->set(o, value)) return Outcome::refusal(name + " " + value + ": not a value of " + spec->value);
      continue;
    }
    o.drill_files.push_back(arg);
  }
  o.drill.force_units = o.force_units_flag;
  return usable_together(o);
}

std::string usage_text() {
  std::string s =
      "Usage: vexul-plan [options] [--] DRILLFILE...\n"
      "Turns an Excellon drill file into one hole file per drill for vexul, and a\n"
      "summary STEM.plan.json (board.drl: board.plan.json). Several drill files of\n"
      "one board (board-PTH.drl board-NPTH.drl) are placed as one, their holes of\n"
      "one drill in one job.\n\n";
  for (const OptionSpec& spec : kOptions) {
    std::string left = std::string("  ") + spec.name + " " + spec.value;
    if (left.size() < 26) left.resize(26, ' ');
    s += left + " " + spec.help + "\n";
  }
  for (const FlagSpec& spec : kFlags) {
    std::string left = std::string("  ") + spec.name;
    if (left.size() < 26) left.resize(26, ' ');
    s += left + " " + spec.help + "\n";
  }
  s += "  --help                   show this text\n"
       "  --version                show the version and the git revision\n"
       "See vexul-plan(1).\n";
  return s;
}

}  // namespace vexul::plan
