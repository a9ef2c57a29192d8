// Pictures of the jobs of a drill file, drawn by the shared job picture from
// the hole files as written, so a picture shows what the machine will bore.
#include "plan/pictures.h"

#include <cstdio>
#include <sstream>

#include "job/holes.h"
#include "picture/job_picture.h"
#include "picture/picture_file.h"

namespace vexul::plan {
namespace {

// The holes of a hole file's text, through the machine's line parser, from
// a program start (x and y at 0). Text lines, such as the drill's name, hold
// no hole; they are passed over here rather than echoed.
std::vector<Hole> holes_of(const std::string& text) {
  std::vector<Hole> holes;
  double x = 0, y = 0;
  char line[kLineMax + 1];
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (!is_coordinate_line(l.c_str())) continue;
    std::snprintf(line, sizeof line, "%s", l.c_str());
    parse_hole_line(line, x, y);
    holes.push_back({static_cast<int16_t>(x), static_cast<int16_t>(y)});
  }
  return holes;
}

const std::string* text_of(const std::vector<OutputFile>& files, const std::string& name) {
  for (const OutputFile& f : files)
    if (f.name == name) return &f.content;
  return nullptr;
}

std::string svg_name(const std::string& hole_file) {
  const size_t dot = hole_file.find_last_of('.');
  return (dot == std::string::npos ? hole_file : hole_file.substr(0, dot)) + ".svg";
}

std::string tools_of(const Job& job) {
  std::string s;
  for (const std::string& t : job.tools) s += (s.empty() ? "" : ", ") + t;
  return s;
}

std::string base_name(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

}  // namespace

std::vector<OutputFile> job_pictures(const std::string& source, const std::string& stem,
                                     const HoleFilesWritten& written, double unit_mm, const SideView& side) {
  const std::vector<Job>& jobs = written.jobs;
  const std::vector<std::string>& names = written.names;
  const std::vector<OutputFile>& files = written.files;
  std::vector<OutputFile> out;
  picture::JobPicture board;
  board.title = base_name(source);
  board.date = picture::picture_date();
  board.unit_mm = unit_mm;
  board.side = side.side;
  board.pin_axis_x = side.axis_x;
  size_t holes = 0, drills = 0;
  for (size_t i = 0; i < jobs.size(); ++i) {
    const std::string* text = names[i].empty() ? nullptr : text_of(files, names[i]);
    if (text == nullptr) continue;
    const double diameter = jobs[i].sized ? jobs[i].diameter_mm / unit_mm : 0;
    picture::JobPicture p;
    p.title = names[i];
    p.date = board.date;
    p.unit_mm = unit_mm;
    p.side = side.side;
    p.pin_axis_x = side.axis_x;
    p.path = holes_of(*text);
    // The pins in steel grey, so a drill keeps its colour on both sides of a
    // board, with its pins and without.
    const std::string colour = jobs[i].pins ? std::string(picture::kPinColour) : picture::drill_colour(drills++);
    p.drills.push_back({(jobs[i].pins ? "pins " : "") + drill_label(jobs[i]), colour, diameter, {}});
    for (const Hole& h : p.path) p.drills.front().holes.push_back({h});
    p.counts = holes_text(p.path.size()) + ", " + drill_label(jobs[i]) + " (" + tools_of(jobs[i]) + ")";
    out.push_back({svg_name(names[i]), picture::draw(p)});
    holes += p.path.size();
    board.drills.push_back(std::move(p.drills.front()));
  }
  board.counts = std::to_string(board.drills.size()) + " drills, " + holes_text(holes);
  if (!side.pins_standing.empty()) {
    // Not bored on this side: the pins stand in the holes the front bored.
    picture::Drill pins{"pins, bored by the front", picture::kPinColour, side.pin_diameter_mm / unit_mm, {}};
    for (const Hole& h : side.pins_standing) pins.holes.push_back({h});
    board.drills.push_back(std::move(pins));
  }
  out.push_back({stem + ".svg", picture::draw(board)});
  return out;
}

}  // namespace vexul::plan
