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

bool set_probe_steps(PlanOptions& o, const std::string& v) {
  char* end = nullptr;
  const long n = std::strtol(v.c_str(), &end, 10);
  if (v.empty() || *end != '\0' || n < 0 || n > 1000000) return false;
  o.probe_steps = static_cast<double>(n);
  return true;
}

bool set_out_dir(PlanOptions& o, const std::string& v) {
  if (v.empty()) return false;
  o.out_dir = v;
  return true;
}

constexpr OptionSpec kOptions[] = {
    {"-o", "DIR", "write the hole files and the summary into DIR (default: the current directory)", set_out_dir},
    {"--unit", "LENGTH", "one hole-file unit, such as 0.01mm (default) or 0.001in", set_unit},
    {"--margin", "LENGTH", "from 0 to the board's smallest X and Y (default 1mm)", set_margin},
    {"--origin", "board|file", "file: keep the drill file's own coordinates (default: board)", set_origin},
    {"--mirror", "x|y", "mirror the board along X or Y, to bore it from the bottom side", set_mirror},
    {"--slots", "skip|holes", "leave slots out (default) or bore each as a row of holes", set_slots},
    {"--units", "mm|inch", "the drill file's unit, where the file does not say", set_units},
    {"--format", "I:D", "digits before and after the point of numbers with none", set_format},
    {"--zeros", "leading|trailing", "which zeros the drill file drops from its numbers", set_zeros},
    {"--order", "shortest|rows|file", "least cost found (default), vexul's Y rows, or the file's", set_order},
    {"--cfg", "FILE", "the machine's vexul.cfg (default: vexul.cfg here, if there is one)", set_cfg},
    {"--probe-steps", "N", "half steps the probe makes at a hole (default: the simulated machine's)", set_probe_steps},
};

const OptionSpec* find_option(const std::string& name) {
  for (const OptionSpec& spec : kOptions)
    if (name == spec.name) return &spec;
  return nullptr;
}

bool take_drill_file(PlanOptions& o, const std::string& arg, std::string& error) {
  if (!o.drill_file.empty()) {
    error = "one drill file at a time (" + o.drill_file + ", " + arg + ")";
    return false;
  }
  o.drill_file = arg;
  return true;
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

bool parse_options(int argc, const char* const* argv, PlanOptions& o, std::string& error) {
  bool options_ended = false;  // after "--" every argument is a drill file, "-x.drl" too
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--" && !options_ended) {
      options_ended = true;
      continue;
    }
    if (options_ended) {
      if (!take_drill_file(o, arg, error)) return false;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      o.help = true;
      return true;
    }
    if (arg == "--version") {
      o.version = true;
      return true;
    }
    if (arg == "--svg") {
      o.svg = true;
      continue;
    }
    if (arg.size() > 1 && arg[0] == '-') {
      std::string value;
      const size_t eq = arg.find('=');
      const bool inline_value = eq != std::string::npos;
      const std::string name = inline_value ? arg.substr(0, eq) : arg;
      const OptionSpec* spec = find_option(name);
      if (spec == nullptr) {
        error = "unknown option " + name;
        return false;
      }
      if (inline_value) {
        value = arg.substr(eq + 1);
      } else if (i + 1 < argc) {
        value = argv[++i];
      } else {
        error = name + " needs a value (" + spec->value + ")";
        return false;
      }
      if (!spec->set(o, value)) {
        error = name + " " + value + ": not a value of " + spec->value;
        return false;
      }
      continue;
    }
    if (!take_drill_file(o, arg, error)) return false;
  }
  if (o.drill_file.empty()) {
    error = "no drill file named";
    return false;
  }
  return true;
}

std::string usage_text() {
  std::string s =
      "Usage: vexul-plan [options] [--] DRILLFILE\n"
      "Turns an Excellon drill file into one hole file per drill diameter for vexul,\n"
      "and a summary STEM.plan.json (board.drl: board.plan.json).\n\n";
  for (const OptionSpec& spec : kOptions) {
    std::string left = std::string("  ") + spec.name + " " + spec.value;
    if (left.size() < 26) left.resize(26, ' ');
    s += left + " " + spec.help + "\n";
  }
  s += "  --svg                    also draw each job (STEM-D.svg) and the board (STEM.svg)\n"
       "  --help                   show this text\n"
       "  --version                show the version and the git revision\n"
       "See vexul-plan(1).\n";
  return s;
}

}  // namespace vexul::plan
