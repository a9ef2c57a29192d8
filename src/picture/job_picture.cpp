// Drawing a job. The drawing's user space is hole-file units with Y turned
// up (SVG y = -Y), so the board looks as it does in the CAD tool, home at the
// lower left, and every hole's circle stands at its own coordinates.
#include "picture/job_picture.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "picture/svg.h"

namespace vexul::picture {
namespace {

constexpr const char* kBored = "#1b8a3a";
constexpr const char* kNotBored = "#ffffff";
constexpr const char* kOffPlace = "#f08c00";
constexpr const char* kStray = "#e01010";
constexpr const char* kFault = "#b000c0";
constexpr const char* kPath = "#3070c0";
constexpr const char* kInk = "#202020";
constexpr const char* kFaint = "#909090";

// Smallest drawing, hole-file units: keeps every size above the two decimals
// the numbers are written with.
constexpr double kMinSpan = 100.0;

// Sizes of one picture, all in hole-file units.
struct Frame {
  double left, right, bottom, top;  // the drawing of the board, Y up
  double span;                      // its larger side
  double font, stroke, hole_r;      // text height, thin line, default hole radius
  double title_h, scale_h, legend_w;
  std::vector<std::string> summary;  // the date and the counts, in lines that fit the picture
};

// A sans-serif letter's width over the text's height, at most for the
// letters these texts hold: lines are broken to fit by it.
constexpr double kLetterWidth = 0.54;

size_t letters(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// text broken at its spaces into lines no wider than width at the text
// height size; a word wider than that stands alone on its line.
std::vector<std::string> wrapped(const std::string& text, double width, double size) {
  const size_t most = std::max<size_t>(1, static_cast<size_t>(width / (kLetterWidth * size)));
  std::vector<std::string> lines{""};
  size_t at = 0;
  while (at <= text.size()) {
    const size_t end = std::min(text.find(' ', at), text.size());
    const std::string word = text.substr(at, end - at);
    std::string& line = lines.back();
    if (line.empty())
      line = word;
    else if (letters(line) + 1 + letters(word) <= most)
      line += " " + word;
    else
      lines.push_back(word);
    at = end + 1;
  }
  return lines;
}

double radius(const Drill& d, const Frame& f) { return d.diameter > 0 ? d.diameter / 2 : f.hole_r; }

struct Box {
  double x0 = 0, x1 = 0, y0 = 0, y1 = 0;  // the home corner is always in it
  void add(double x, double y, double r = 0) {
    x0 = std::min(x0, x - r), x1 = std::max(x1, x + r);
    y0 = std::min(y0, y - r), y1 = std::max(y1, y + r);
  }
};

// The default hole: 1 mm across when the unit is known, else a fixed part of
// the board.
double default_hole_r(const JobPicture& p, double span) {
  return p.unit_mm > 0 ? 0.5 / p.unit_mm : span / 150;
}

// The holes' extent, and whether a spot lies on it (within a margin of a
// tenth of its larger side): a fault off the board, at a homing creep or a
// hard stop, is summed up in the legend, not drawn where it happened.
struct HoleExtent {
  bool any = false;
  double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  bool holds(const Spot& s) const {
    const double m = std::max({x1 - x0, y1 - y0, kMinSpan}) / 10;
    return !any || (s.x >= x0 - m && s.x <= x1 + m && s.y >= y0 - m && s.y <= y1 + m);
  }
};

HoleExtent extent_of(const JobPicture& p) {
  HoleExtent e;
  for (const Drill& d : p.drills)
    for (const HoleMark& h : d.holes) {
      if (!e.any) e = HoleExtent{true, double(h.hole.x), double(h.hole.x), double(h.hole.y), double(h.hole.y)};
      e.x0 = std::min(e.x0, double(h.hole.x)), e.x1 = std::max(e.x1, double(h.hole.x));
      e.y0 = std::min(e.y0, double(h.hole.y)), e.y1 = std::max(e.y1, double(h.hole.y));
    }
  return e;
}

Frame frame_of(const JobPicture& p) {
  Box b;
  for (const Drill& d : p.drills)
    for (const HoleMark& h : d.holes) b.add(h.hole.x, h.hole.y, d.diameter / 2);
  for (const Spot& s : p.stray) b.add(s.x, s.y);
  for (const WrongDrill& w : p.wrong_drill) b.add(w.at.x, w.at.y);
  const HoleExtent board = extent_of(p);
  for (const FaultMark& m : p.faults)
    if (board.holds(m.at)) b.add(m.at.x, m.at.y);
  for (const Drill& d : p.drills)
    for (const HoleMark& h : d.holes)
      if (h.outcome == HoleResult::off_place) b.add(h.plunge.x, h.plunge.y);
  Frame f{};
  f.span = std::max({b.x1 - b.x0, b.y1 - b.y0, kMinSpan});
  f.hole_r = std::min(default_hole_r(p, f.span), f.span / 20);
  const double pad = f.span * 0.07 + f.hole_r;
  f.left = b.x0 - pad, f.right = b.x1 + pad, f.bottom = b.y0 - pad, f.top = b.y1 + pad;
  f.font = f.span / 45;
  f.stroke = f.span / 800;
  f.scale_h = 2.6 * f.font;
  f.legend_w = 18 * f.font;
  f.summary = wrapped(p.date + " \u00b7 " + p.counts, f.right - f.left + f.legend_w - 2 * f.font, 0.8 * f.font);
  f.title_h = 3.6 * f.font + 1.1 * f.font * static_cast<double>(f.summary.size() - 1);
  return f;
}

std::string pt(double x, double y) { return num(x) + "," + num(-y); }

// A length for the scale bar: 1, 2 or 5 times a power of ten, near a fifth
// of the board.
double nice_length(double target) {
  const double p = std::pow(10.0, std::floor(std::log10(target)));
  for (double m : {5.0, 2.0, 1.0})
    if (m * p <= target) return m * p;
  return p;
}

std::string length_text(double units, const JobPicture& p) {
  if (p.unit_mm > 0) return num(units * p.unit_mm) + " mm";
  return num(units) + " units";
}

// Where a text hangs from its place, and its colour.
struct TextStyle {
  const char* anchor = "start";
  const char* colour = kInk;
};

void text_at(SvgWriter& svg, double x, double y, double size, const std::string& s, TextStyle style = {}) {
  svg.text("text", {{"x", num(x)}, {"y", num(-y)}, {"font-size", num(size)}, {"fill", style.colour},
                    {"text-anchor", style.anchor}},
           s);
}

// clear: how far the largest hole reaches past its centre; the +Y label
// stands left of the axis by that much, where no hole of X 0 or more can
// cover it.
void draw_arrow(SvgWriter& svg, const Frame& f, double dx, double dy, const char* label, double clear) {
  const double len = f.span / 6, head = f.font * 0.6;
  const double ex = dx * len, ey = dy * len;
  // The head: a triangle at the end, pointing along (dx, dy).
  const std::string head_pts = pt(ex, ey) + " " + pt(ex - dx * head - dy * head / 2, ey - dy * head - dx * head / 2) +
                               " " + pt(ex - dx * head + dy * head / 2, ey - dy * head + dx * head / 2);
  svg.element("line", {{"x1", "0"}, {"y1", "0"}, {"x2", num(ex)}, {"y2", num(-ey)},
                       {"stroke", kInk}, {"stroke-width", num(f.stroke * 2)}});
  svg.element("polygon", {{"points", head_pts}, {"fill", kInk}});
  // +X stands behind its arrow, +Y to the left of its head, clear of the board.
  if (dy == 0)
    text_at(svg, ex + f.font * 0.4, ey - f.font * 0.35, f.font, label);
  else
    text_at(svg, ex - clear - f.font * 0.4, ey - f.font * 0.35, f.font, label, {"end"});
}

// The home corner (0, 0), where every axis has its switch, and the
// directions in which X and Y grow away from it.
void draw_home(SvgWriter& svg, const Frame& f, const JobPicture& p) {
  svg.open("g", {{"id", "home"}});
  const double s = f.font * 0.6;
  svg.element("rect", {{"x", num(-s / 2)}, {"y", num(-s / 2)}, {"width", num(s)}, {"height", num(s)},
                       {"fill", kInk}});
  double clear = f.hole_r;
  for (const Drill& d : p.drills) clear = std::max(clear, radius(d, f));
  draw_arrow(svg, f, 1, 0, "+X", clear);
  draw_arrow(svg, f, 0, 1, "+Y", clear);
  text_at(svg, s, -1.3 * f.font, f.font * 0.8, "home (0, 0)");
  svg.close("g");
}

// The rectangle the holes span, with its size.
void draw_extent(SvgWriter& svg, const Frame& f, const JobPicture& p) {
  Box b;
  bool any = false;
  for (const Drill& d : p.drills)
    for (const HoleMark& h : d.holes) {
      if (!any) b = Box{double(h.hole.x), double(h.hole.x), double(h.hole.y), double(h.hole.y)};
      any = true;
      b.add(h.hole.x, h.hole.y);
    }
  if (!any) return;
  double m = 0;  // clear of the largest hole
  for (const Drill& d : p.drills) m = std::max(m, radius(d, f));
  m += f.hole_r;
  svg.element("rect", {{"id", "extent"}, {"x", num(b.x0 - m)}, {"y", num(-(b.y1 + m))},
                       {"width", num(b.x1 - b.x0 + 2 * m)}, {"height", num(b.y1 - b.y0 + 2 * m)},
                       {"fill", "#f6f3e8"}, {"stroke", kFaint}, {"stroke-width", num(f.stroke)},
                       {"stroke-dasharray", num(f.font / 2)}});
  text_at(svg, b.x0 - m, b.y1 + m + f.font * 0.4, f.font * 0.8,
          "holes span " + length_text(b.x1 - b.x0, p) + " x " + length_text(b.y1 - b.y0, p), {"start", kFaint});
}

// From home through every hole in job order; the travel back home dashed;
// the first and the last hole ringed and numbered.
void draw_path(SvgWriter& svg, const Frame& f, const std::vector<Hole>& path) {
  if (path.empty()) return;
  std::string pts = "0,0";
  for (const Hole& h : path) pts += " " + pt(h.x, h.y);
  svg.open("g", {{"fill", "none"}, {"stroke", kPath}, {"stroke-width", num(f.stroke * 1.5)}});
  svg.element("polyline", {{"id", "path"}, {"points", pts}});
  svg.element("polyline", {{"id", "travel-home"}, {"points", pt(path.back().x, path.back().y) + " 0,0"},
                           {"stroke-dasharray", num(f.font / 2)}});
  svg.close("g");
}

void draw_ends(SvgWriter& svg, const Frame& f, const std::vector<Hole>& path) {
  if (path.empty()) return;
  const double r = f.hole_r * 2.2;
  const Hole a = path.front(), z = path.back();
  svg.open("g", {{"fill", "none"}, {"stroke-width", num(f.stroke * 3)}});
  svg.element("circle", {{"id", "first"}, {"cx", num(a.x)}, {"cy", num(-a.y)}, {"r", num(r)}, {"stroke", kPath}});
  svg.element("rect", {{"id", "last"}, {"x", num(z.x - r)}, {"y", num(-z.y - r)}, {"width", num(2 * r)},
                       {"height", num(2 * r)}, {"stroke", kPath}});
  svg.close("g");
  text_at(svg, a.x + r, a.y + r, f.font * 0.8, "1", {"start", kPath});
  text_at(svg, z.x + r, z.y - r - f.font * 0.8, f.font * 0.8, std::to_string(path.size()), {"start", kPath});
}

// The style of a group of holes of one outcome.
// On a board's picture a drill's holes keep its colour: filled once bored,
// a ring of it while not.
void open_outcome(SvgWriter& svg, const Frame& f, const Drill& d, HoleResult o, bool by_drill) {
  const std::string sw = num(f.stroke * 1.5);
  switch (o) {
    case HoleResult::planned: svg.open("g", {{"class", "planned"}, {"fill", d.colour}}); break;
    case HoleResult::not_bored:
      svg.open("g", {{"class", "not-bored"}, {"fill", kNotBored}, {"stroke", by_drill ? d.colour : kInk},
                     {"stroke-width", sw}});
      break;
    case HoleResult::bored: svg.open("g", {{"class", "bored"}, {"fill", by_drill ? d.colour : kBored}}); break;
    case HoleResult::off_place:
      svg.open("g", {{"class", "off-place"}, {"fill", kOffPlace}, {"stroke", kInk}, {"stroke-width", sw}});
      break;
  }
}

void draw_drill(SvgWriter& svg, const Frame& f, const Drill& d, bool by_drill) {
  const std::string r = num(radius(d, f));
  svg.open("g", {{"class", "drill"}, {"data-drill", d.name}});
  for (HoleResult o : {HoleResult::planned, HoleResult::not_bored, HoleResult::bored, HoleResult::off_place}) {
    if (std::none_of(d.holes.begin(), d.holes.end(), [o](const HoleMark& h) { return h.outcome == o; }))
      continue;
    open_outcome(svg, f, d, o, by_drill);
    for (const HoleMark& h : d.holes)
      if (h.outcome == o) svg.element("circle", {{"cx", num(h.hole.x)}, {"cy", num(-h.hole.y)}, {"r", r}});
    svg.close("g");
  }
  svg.close("g");
}

// Holes bored more than once get a ring and the count; a plunge off its
// hole gets a line to where it went down and the distance.
void draw_notes(SvgWriter& svg, const Frame& f, const Drill& d, const JobPicture& p) {
  const double r = radius(d, f);
  svg.open("g", {{"class", "notes"}});
  for (const HoleMark& h : d.holes) {
    if (h.times > 1) {
      svg.element("circle", {{"class", "repeat"}, {"cx", num(h.hole.x)}, {"cy", num(-h.hole.y)}, {"r", num(r * 1.6)},
                             {"fill", "none"}, {"stroke", kBored}, {"stroke-width", num(f.stroke * 2)}});
      text_at(svg, h.hole.x + r * 1.7, h.hole.y + r * 1.7, f.font * 0.7, "x" + std::to_string(h.times),
              {"start", kBored});
    }
    if (h.outcome != HoleResult::off_place) continue;
    svg.element("line", {{"x1", num(h.hole.x)}, {"y1", num(-h.hole.y)}, {"x2", num(h.plunge.x)},
                         {"y2", num(-h.plunge.y)}, {"stroke", kOffPlace}, {"stroke-width", num(f.stroke * 2)}});
    svg.element("circle", {{"class", "plunge"}, {"cx", num(h.plunge.x)}, {"cy", num(-h.plunge.y)},
                           {"r", num(f.hole_r / 2)}, {"fill", kOffPlace}});
    text_at(svg, h.plunge.x + f.hole_r, h.plunge.y - f.font * 0.9, f.font * 0.7, "off " + length_text(h.off, p),
            {"start", kOffPlace});
  }
  svg.close("g");
}

// A cross in the colour of the drill that made it, over the hole of the
// drill that should have.
void draw_wrong_drill(SvgWriter& svg, const Frame& f, const JobPicture& p) {
  if (p.wrong_drill.empty()) return;
  const double r = f.hole_r * 1.5;
  svg.open("g", {{"id", "wrong-drill"}, {"stroke-width", num(f.stroke * 3)}});
  for (const WrongDrill& w : p.wrong_drill) {
    const std::string d = "M" + pt(w.at.x - r, w.at.y - r) + "L" + pt(w.at.x + r, w.at.y + r) + "M" +
                          pt(w.at.x - r, w.at.y + r) + "L" + pt(w.at.x + r, w.at.y - r);
    svg.element("path", {{"class", "wrong-drill"}, {"d", d}, {"stroke", p.drills[w.turn].colour},
                         {"data-hole-of", p.drills[w.owner].name}, {"data-bored-with", p.drills[w.turn].name}});
  }
  svg.close("g");
}

void draw_stray(SvgWriter& svg, const Frame& f, const std::vector<Spot>& stray) {
  if (stray.empty()) return;
  svg.open("g", {{"id", "stray"}, {"fill", kStray}, {"stroke", kInk}, {"stroke-width", num(f.stroke)}});
  for (const Spot& s : stray) svg.element("circle", {{"cx", num(s.x)}, {"cy", num(-s.y)}, {"r", num(f.hole_r)}});
  svg.close("g");
}

// A diamond per fault, with the kind's letters.
std::string fault_letters(const std::string& kind) {
  if (kind == "slip") return "S";
  if (kind == "stall") return "St";
  if (kind == "hard_stop") return "H";
  if (kind == "dragged_tool") return "D";
  if (kind == "bad_pattern") return "P";
  return "?";
}

std::string diamond(double x, double y, double r) {
  return "M" + pt(x, y + r) + "L" + pt(x + r, y) + "L" + pt(x, y - r) + "L" + pt(x - r, y) + "Z";
}

// Faults of one kind at one place (a creep stepping against a stop makes
// hundreds) are one mark with their count, in the order they first came.
struct FaultGroup {
  const FaultMark* first;
  int count;
};

std::vector<FaultGroup> grouped(const std::vector<FaultMark>& faults) {
  std::vector<FaultGroup> groups;
  std::map<std::tuple<std::string, std::string, std::string>, size_t> at;
  for (const FaultMark& m : faults) {
    const auto key = std::make_tuple(m.kind, num(m.at.x), num(m.at.y));
    const auto [it, fresh] = at.emplace(key, groups.size());
    if (fresh)
      groups.push_back({&m, 1});
    else
      ++groups[it->second].count;
  }
  return groups;
}

void draw_faults(SvgWriter& svg, const Frame& f, const JobPicture& p) {
  if (p.faults.empty()) return;
  const double r = f.font * 0.5;
  const HoleExtent board = extent_of(p);
  std::map<std::pair<std::string, std::string>, int> labels_at;  // labels stack down at one place
  svg.open("g", {{"id", "faults"}, {"fill", kFault}});
  for (const FaultGroup& g : grouped(p.faults)) {
    const FaultMark& m = *g.first;
    if (!board.holds(m.at)) continue;
    const std::string label = fault_letters(m.kind) + (g.count > 1 ? " x" + std::to_string(g.count) : "");
    const int below = labels_at[{num(m.at.x), num(m.at.y)}]++;
    svg.element("path", {{"class", m.kind}, {"d", diamond(m.at.x, m.at.y, r)}, {"fill-opacity", "0.7"}});
    text_at(svg, m.at.x + r, m.at.y + r - below * f.font * 0.75, f.font * 0.7, label, {"start", kFault});
  }
  svg.close("g");
}

// One line of the legend: a symbol at (x, y) and its text.
enum class Symbol { disc, ring, repeat, line, dashed, diamond, first, last };

struct LegendEntry {
  Symbol symbol;
  std::string colour;
  std::string text;
};

void draw_symbol(SvgWriter& svg, const Frame& f, const LegendEntry& e, double x, double y) {
  const double r = f.font * 0.4;
  const std::string sw = num(f.stroke * 2);
  switch (e.symbol) {
    case Symbol::disc:
      svg.element("circle", {{"cx", num(x)}, {"cy", num(-y)}, {"r", num(r)}, {"fill", e.colour}});
      break;
    case Symbol::ring:
      svg.element("circle", {{"cx", num(x)}, {"cy", num(-y)}, {"r", num(r)}, {"fill", kNotBored}, {"stroke", e.colour},
                             {"stroke-width", sw}});
      break;
    case Symbol::repeat:
      svg.element("circle", {{"cx", num(x)}, {"cy", num(-y)}, {"r", num(r * 0.6)}, {"fill", e.colour}});
      svg.element("circle", {{"cx", num(x)}, {"cy", num(-y)}, {"r", num(r)}, {"fill", "none"}, {"stroke", e.colour},
                             {"stroke-width", sw}});
      break;
    case Symbol::line:
    case Symbol::dashed:
      svg.element("line", {{"x1", num(x - 2 * r)}, {"y1", num(-y)}, {"x2", num(x + 2 * r)}, {"y2", num(-y)},
                           {"stroke", e.colour}, {"stroke-width", sw},
                           {"stroke-dasharray", e.symbol == Symbol::dashed ? num(r) : "none"}});
      break;
    case Symbol::diamond: svg.element("path", {{"d", diamond(x, y, r)}, {"fill", e.colour}}); break;
    case Symbol::first:
      svg.element("circle", {{"cx", num(x)}, {"cy", num(-y)}, {"r", num(r)}, {"fill", "none"}, {"stroke", e.colour},
                             {"stroke-width", sw}});
      break;
    case Symbol::last:
      svg.element("rect", {{"x", num(x - r)}, {"y", num(-y - r)}, {"width", num(2 * r)}, {"height", num(2 * r)},
                           {"fill", "none"}, {"stroke", e.colour}, {"stroke-width", sw}});
      break;
  }
}

// The faults that lie off the board, by kind in the order they first came:
// "St stall x497, H hard stop x2".
std::string faults_off_board(const JobPicture& p) {
  const HoleExtent board = extent_of(p);
  std::vector<std::pair<std::string, int>> kinds;
  for (const FaultMark& m : p.faults) {
    if (board.holds(m.at)) continue;
    auto k = std::find_if(kinds.begin(), kinds.end(), [&](const auto& e) { return e.first == m.kind; });
    if (k == kinds.end()) k = kinds.insert(kinds.end(), {m.kind, 0});
    ++k->second;
  }
  std::string text;
  for (const auto& [kind, count] : kinds) {
    std::string name = kind;
    std::replace(name.begin(), name.end(), '_', ' ');
    text += (text.empty() ? "" : ", ") + fault_letters(kind) + " " + name + " x" + std::to_string(count);
  }
  return text;
}

// The axis a two-sided board turns over about, across the whole drawing.
void draw_pin_axis(SvgWriter& svg, const Frame& f, const JobPicture& p) {
  if (!p.pin_axis_x) return;
  const double x = *p.pin_axis_x;
  svg.element("line", {{"id", "pin-axis"}, {"x1", num(x)}, {"y1", num(-f.top)}, {"x2", num(x)}, {"y2", num(-f.bottom)},
                       {"stroke", kFaint}, {"stroke-width", num(f.stroke * 2)}, {"stroke-dasharray", num(f.font)}});
  text_at(svg, x + f.font * 0.3, f.top - f.font * 1.2, f.font * 0.8, "pin axis", {"start", kFaint});
}

std::vector<LegendEntry> legend_of(const JobPicture& p) {
  std::vector<LegendEntry> e;
  if (p.machine && p.by_drill) {
    // Holes no run was judged on (the pins a back stands on) are named alone.
    for (const Drill& d : p.drills) {
      const bool judged = std::any_of(d.holes.begin(), d.holes.end(),
                                      [](const HoleMark& h) { return h.outcome != HoleResult::planned; });
      e.push_back({Symbol::disc, d.colour, judged ? d.name + " bored at its place" : d.name});
    }
    e.push_back({Symbol::ring, kInk, "not bored (ring of its drill)"});
    e.push_back({Symbol::line, kInk, "cross: bored with the wrong drill, in the colour of that drill"});
  }
  if (p.machine && !p.by_drill) {
    e.push_back({Symbol::disc, kBored, "bored at its place"});
    e.push_back({Symbol::ring, kInk, "not bored"});
  }
  if (p.machine) {
    e.push_back({Symbol::disc, kOffPlace, "bored off its place"});
    e.push_back({Symbol::repeat, kBored, "bored N times (xN)"});
    e.push_back({Symbol::disc, kStray, "plunge with no hole"});
    e.push_back({Symbol::diamond, kFault, "fault: S slip, St stall, H hard stop, D dragged tool, P bad pattern"});
    if (const std::string off = faults_off_board(p); !off.empty())
      e.push_back({Symbol::diamond, kFault, "off the board, not drawn: " + off});
  } else {
    for (const Drill& d : p.drills) e.push_back({Symbol::disc, d.colour, d.name});
  }
  if (p.pin_axis_x) e.push_back({Symbol::dashed, kFaint, "pin axis: the board turns over about it"});
  if (!p.path.empty()) {
    e.push_back({Symbol::line, kPath, "path in job order"});
    e.push_back({Symbol::dashed, kPath, "travel back home"});
    e.push_back({Symbol::first, kPath, "first hole"});
    e.push_back({Symbol::last, kPath, "last hole"});
  }
  return e;
}

// Each entry's text in lines that fit the legend's width.
std::vector<std::vector<std::string>> legend_lines(const Frame& f, const std::vector<LegendEntry>& entries) {
  std::vector<std::vector<std::string>> lines;
  for (const LegendEntry& e : entries) lines.push_back(wrapped(e.text, f.legend_w - 3 * f.font, 0.8 * f.font));
  return lines;
}

// An entry's lines stand closer than the entries.
constexpr double kEntryStep = 1.5, kLineStep = 1.1;  // in text heights

double legend_height(const Frame& f, const JobPicture& p) {
  double h = 2 * f.font;
  for (const auto& l : legend_lines(f, legend_of(p)))
    h += f.font * (kEntryStep + kLineStep * static_cast<double>(l.size() - 1));
  return h;
}

void draw_legend(SvgWriter& svg, const Frame& f, const JobPicture& p) {
  const std::vector<LegendEntry> entries = legend_of(p);
  const std::vector<std::vector<std::string>> lines = legend_lines(f, entries);
  const double x = f.right + f.font, top = f.top;
  svg.open("g", {{"id", "legend"}});
  text_at(svg, x, top - f.font, f.font, "Legend");
  double y = top - f.font - f.font * kEntryStep;
  for (size_t i = 0; i < entries.size(); ++i) {
    draw_symbol(svg, f, entries[i], x + f.font * 0.8, y + f.font * 0.3);
    for (size_t k = 0; k < lines[i].size(); ++k)
      text_at(svg, x + f.font * 2, y - f.font * kLineStep * static_cast<double>(k), f.font * 0.8, lines[i][k]);
    y -= f.font * (kEntryStep + kLineStep * static_cast<double>(lines[i].size() - 1));
  }
  svg.close("g");
}

void draw_scale(SvgWriter& svg, const Frame& f, const JobPicture& p) {
  const double per_unit = p.unit_mm > 0 ? p.unit_mm : 1.0;
  const double len = nice_length(f.span * per_unit / 5) / per_unit;  // hole-file units
  const double x = f.left + f.font, y = f.bottom - f.font * 1.2, h = f.font * 0.4;
  svg.open("g", {{"id", "scale"}});
  svg.element("rect", {{"x", num(x)}, {"y", num(-y)}, {"width", num(len)}, {"height", num(h)}, {"fill", kInk}});
  text_at(svg, x + len + f.font * 0.5, y - h, f.font * 0.8,
          num(len) + " hole-file units" + (p.unit_mm > 0 ? " = " + length_text(len, p) : std::string()));
  svg.close("g");
}

// The title, with the side of a board bored from both.
std::string titled(const JobPicture& p) { return p.side.empty() ? p.title : p.title + ", " + p.side + " side"; }

void draw_title(SvgWriter& svg, const Frame& f, const JobPicture& p) {
  const double y = f.top + f.title_h;
  svg.open("g", {{"id", "title"}});
  svg.text("text", {{"x", num(f.left + f.font)}, {"y", num(-y + f.font * 1.5)}, {"font-size", num(f.font * 1.3)},
                    {"font-weight", "bold"}, {"fill", kInk}},
           titled(p));
  for (size_t i = 0; i < f.summary.size(); ++i)
    text_at(svg, f.left + f.font, y - f.font * (2.9 + 1.1 * static_cast<double>(i)), f.font * 0.8, f.summary[i]);
  svg.close("g");
}

}  // namespace

std::string drill_colour(size_t i) {
  constexpr const char* kPalette[] = {"#1f6fb4", "#d1495b", "#2a9d8f", "#8f5bb0", "#e08a00",
                                      "#5a7d1a", "#c2185b", "#00838f", "#6d4c41", "#3949ab"};
  return kPalette[i % (sizeof kPalette / sizeof kPalette[0])];
}

std::string draw(const JobPicture& p) {
  const Frame f = frame_of(p);
  const double legend_h = legend_height(f, p);
  const double board_h = f.top - f.bottom;
  const double box_w = f.right - f.left + f.legend_w;
  const double box_h = f.title_h + std::max(board_h + f.scale_h, legend_h);
  const double px = 1000.0 / std::max(box_w, box_h);
  SvgWriter svg(f.left, -(f.top + f.title_h), box_w, box_h, box_w * px, box_h * px);
  svg.text("title", {}, titled(p));
  svg.element("rect", {{"x", num(f.left)}, {"y", num(-(f.top + f.title_h))}, {"width", num(box_w)},
                       {"height", num(box_h)}, {"fill", "#ffffff"}});
  svg.open("g", {{"font-family", "sans-serif"}});
  draw_extent(svg, f, p);
  draw_home(svg, f, p);
  draw_path(svg, f, p.path);
  svg.open("g", {{"id", "holes"}});
  for (const Drill& d : p.drills) draw_drill(svg, f, d, p.by_drill);
  svg.close("g");
  for (const Drill& d : p.drills) draw_notes(svg, f, d, p);
  draw_stray(svg, f, p.stray);
  draw_wrong_drill(svg, f, p);
  draw_faults(svg, f, p);
  draw_pin_axis(svg, f, p);
  draw_ends(svg, f, p.path);
  draw_title(svg, f, p);
  draw_legend(svg, f, p);
  draw_scale(svg, f, p);
  svg.close("g");
  return svg.finish();
}

}  // namespace vexul::picture
