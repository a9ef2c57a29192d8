// vexul-plan: the Excellon drill files of a board in, one hole file per
// drill and a summary out, placed for the machine. Nothing is written unless
// all of it can be.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <sys/stat.h>

#include "board/sha256.h"
#include "job/travel.h"
#include "plan/board_figures.h"
#include "plan/drills.h"
#include "plan/excellon.h"
#include "plan/file_kind.h"
#include "plan/hole_file.h"
#include "plan/jobs.h"
#include "plan/options.h"
#include "plan/orders.h"
#include "plan/output.h"
#include "plan/pictures.h"
#include "plan/placement.h"
#include "plan/plausible.h"
#include "plan/run_time.h"
#include "plan/sides.h"
#include "plan/step_grid.h"
#include "plan/summary.h"
#include "platform/files.h"
#include "platform/report.h"
#include "platform/stop.h"
#include "version.h"

using namespace vexul::plan;
using vexul::Outcome;

namespace {

int refuse(const std::string& file, const std::string& reason) {
  std::cerr << "vexul-plan: " << vexul::visible(file + ": " + reason) << "\n";
  return 1;
}

// The drill file is read as the machine reads its hole file: a regular file
// or an unnamed pipe, never a FIFO or a device that could hold the run, and
// no larger than any drill file for the machine can be.
constexpr size_t kMaxDrillFileBytes = size_t{16} << 20;

// The reason, without the file's name, when it cannot be had.
Outcome read_bytes(vexul::Disk& disk, const std::string& path, std::string& bytes) {
  vexul::WholeFile file = vexul::read_whole_file(disk, path, kMaxDrillFileBytes, true);
  bytes = std::move(file.bytes);
  if (file.too_large)
    return Outcome::refusal("more than " + std::to_string(kMaxDrillFileBytes) +
                            " bytes (16 MB), larger than any drill file can be");
  if (!file.ok()) return Outcome::refusal("cannot be read: " + file.reason(kMaxDrillFileBytes));
  return Outcome();
}

// "board" from "some/dir/board.drl".
std::string stem_of(const std::string& path) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

void warn(const std::string& file, const std::vector<std::string>& warnings) {
  for (const std::string& w : warnings) std::cerr << "vexul-plan: " << vexul::visible(file + ": " + w) << "\n";
}

// The stem the files of a board share: "board" of "board-PTH.drl" and
// "board-NPTH.drl"; the first file's when they share none.
std::string common_stem(const std::vector<std::string>& paths) {
  std::string stem = stem_of(paths.front());
  for (const std::string& p : paths) {
    const std::string other = stem_of(p);
    size_t n = 0;
    while (n < stem.size() && n < other.size() && stem[n] == other[n]) ++n;
    stem.erase(n);
  }
  while (!stem.empty() && (stem.back() == '-' || stem.back() == '_' || stem.back() == '.')) stem.pop_back();
  return stem.empty() ? stem_of(paths.front()) : stem;
}

// What standard error and plan.json's warnings say of a diameter left out.
std::string left_out_text(const LeftOut& l, const std::vector<std::string>& sources) {
  return holes_text(l.size.holes) + " of D " + mm_label(l.size.diameter_mm) + " (" + l.size.tools.front() +
         ", first at " + sources[l.first_source] + " line " + std::to_string(l.first_line) + ") left out: " +
         l.reason;
}

// Each drill file read and checked, their holes and slots in one file, each
// with its source and tools named by file where there are several; the
// tools that no drill can bore, left out, in left_out. A refusal names the
// fault; failed, the file it is in.
Outcome read_drill_files(vexul::Disk& disk, const PlanOptions& options, DrillFile& merged,
                         std::vector<std::string>& warnings, std::vector<LeftOut>& left_out, std::string& failed) {
  const std::vector<std::string>& paths = options.drill_files;
  const DrillOptions& drill = options.drill;
  std::vector<std::pair<dev_t, ino_t>> seen;
  std::vector<std::string> contents;  // the SHA-256 of each file read
  for (size_t n = 0; n < paths.size(); ++n) {
    const std::string& source = paths[n];
    failed = source;
    // One file named twice would bore every hole of it twice.
    struct stat st {};
    if (disk.stat(source, st) == 0 && S_ISREG(st.st_mode)) {
      if (std::find(seen.begin(), seen.end(), std::make_pair(st.st_dev, st.st_ino)) != seen.end())
        return Outcome::refusal("named twice: each drill file of the board once");
      seen.emplace_back(st.st_dev, st.st_ino);
    }
    std::string bytes;
    if (Outcome had = read_bytes(disk, source, bytes); !had.ok()) return had;
    // A copy of a file named already is the same drill file again.
    const std::string hash = vexul::sha256_hex(bytes);
    for (size_t k = 0; k < contents.size(); ++k)
      if (contents[k] == hash)
        return Outcome::refusal("named twice, as a copy of " + paths[k] + ": each drill file of the board once");
    contents.push_back(hash);
    if (const std::optional<std::string> kind = not_a_drill_file(bytes)) return Outcome::refusal(*kind);
    DrillReadResult read = read_excellon(bytes, drill);
    warn(source, read.file.warnings);
    if (!read.ok)
      return Outcome::refusal((read.error.line ? "line " + std::to_string(read.error.line) + ": " : "") +
                              read.error.reason);
    const size_t left_before = left_out.size();
    if (Outcome usable = plausible(read.file, drill, left_out); !usable.ok()) return usable;
    for (size_t i = left_before; i < left_out.size(); ++i) {
      left_out[i].first_source = static_cast<int>(n);
      warnings.push_back(left_out_text(left_out[i], paths));
      warn(source, {warnings.back()});
    }
    const int offset = static_cast<int>(merged.tools.size());
    for (Tool t : read.file.tools) {
      if (paths.size() > 1) t.file = vexul::visible(source.substr(source.find_last_of('/') + 1));
      merged.tools.push_back(t);
    }
    for (DrillHole h : read.file.holes) merged.holes.push_back({h.tool + offset, h.x, h.y, h.line, int(n)});
    for (DrillSlot sl : read.file.slots)
      merged.slots.push_back({sl.tool + offset, sl.x1, sl.y1, sl.x2, sl.y2, sl.line, int(n)});
    merged.arcs_left_out += read.file.arcs_left_out;
    merged.sources.push_back(vexul::visible(source));
    for (const std::string& w : read.file.warnings) warnings.push_back((paths.size() > 1 ? source + ": " : "") + w);
  }
  return Outcome();
}

// The rack of --drills: a file of that name, else a list.
Outcome load_rack(vexul::Disk& disk, const std::string& value, std::vector<double>& rack) {
  std::string text;
  // Looked at, not opened: a FIFO of that name is refused by the read below.
  struct stat st {};
  if (disk.stat(value, st) != 0) {
    const Outcome listed = parse_drill_list(value, rack);
    return listed.ok() ? listed : Outcome::refusal("--drills " + listed.report());
  }
  Outcome read = read_bytes(disk, value, text);
  if (read.ok()) read = parse_drill_file(text, rack);
  return read.ok() ? read : Outcome::refusal("--drills " + value + ": " + read.report());
}

// The placed board within the table's travel, in hole-file units.
Outcome within_travel(const std::vector<Job>& jobs, const Placement& p, const vexul::Travel& t, double unit_mm,
                      const std::string& travel_path) {
  int need_x = 0, need_y = 0;
  for (const Job& job : jobs)
    for (const PlanHole& h : job.holes) {
      const MachinePoint m = to_machine(p, h);
      need_x = std::max(need_x, m.x);
      need_y = std::max(need_y, m.y);
    }
  if (need_x <= t.x && need_y <= t.y) return Outcome();
  char text[320];
  std::snprintf(text, sizeof text,
                "the board does not fit the table: placed, it needs X %d by Y %d hole-file units (%.2f by %.2f mm); "
                "the travel in %s is X %g by Y %g (%.2f by %.2f mm)",
                need_x, need_y, need_x * unit_mm, need_y * unit_mm, vexul::visible(travel_path).c_str(), t.x, t.y,
                t.x * unit_mm, t.y * unit_mm);
  return Outcome::refusal(text);
}

// The jobs of the drill files: one per drill, on the rack when there is one;
// what no owned drill bores said on standard error and kept for plan.json.
Outcome workshop_jobs(const PlanOptions& options, const DrillFile& drill, const DrillRack& rack,
                      std::vector<Job>& jobs, Workshop& workshop, std::vector<std::string>& warnings) {
  const std::string& source = options.drill_files.front();
  std::vector<std::string> job_warnings;
  jobs = make_jobs(drill, options.slots, job_warnings);
  warn(source, job_warnings);
  warnings.insert(warnings.end(), job_warnings.begin(), job_warnings.end());
  workshop.sources = options.drill_files;
  workshop.rack_mm = rack.diameters_mm;
  if (rack.diameters_mm.empty()) merge_close_sizes(jobs);
  else if (Outcome onto = onto_drills(jobs, rack, options.drill_files, workshop.left_out); !onto.ok())
    return onto;
  for (const LeftOut& l : workshop.left_out) {
    warnings.push_back(left_out_text(l, options.drill_files));
    warn(source, {warnings.back()});
  }
  return jobs_within_limits(jobs);
}

// What the pictures show of a side: its name, the pin axis, and on the back
// the pins it stands on.
SideView side_view(Side side, const TwoSided& sides, double pin_diameter_mm, const Placement& placement) {
  SideView view;
  view.side = side_name(side);
  view.pin_diameter_mm = pin_diameter_mm;
  if (sides.axis) view.axis_x = to_machine(placement, PlanHole{sides.axis_x_mm, 0, 0, 0}).x;
  if (side == Side::back)
    for (const PlanHole& pin : sides.pins) {
      const MachinePoint m = to_machine(placement, pin);
      view.pins_standing.push_back({static_cast<int16_t>(m.x), static_cast<int16_t>(m.y)});
    }
  return view;
}

// The pins and the side, then the one placement of every job.
Outcome place_board(const PlanOptions& options, std::vector<Job>& jobs, Workshop& workshop, Placement& placement) {
  workshop.sides = plan_sides(jobs, options.side, options.pins);
  workshop.pin_diameter_mm = options.pins.diameter_mm;
  // The back side bores no pins: they stand in the holes the front bored.
  if (!workshop.sides.pins.empty() && options.side != Side::back)
    jobs.insert(jobs.begin(), pin_job(workshop.sides, options.pins.diameter_mm));
  PlacementOptions placement_options = options.placement;
  if (workshop.sides.axis) placement_options.axis_x_mm = workshop.sides.axis_x_mm;
  placement_options.back = options.side == Side::back;
  placement_options.sources = options.drill_files;
  return place(jobs, placement_options, placement, workshop.sides.pins);
}

// The files to be written that stand at the place of a drill file read after
// the first (write_all keeps the first): a refusal.
Outcome over_a_drill_file(vexul::Disk& disk, const PlanOptions& options, const std::vector<OutputFile>& outputs) {
  for (size_t i = 1; i < options.drill_files.size(); ++i) {
    struct stat drill {};
    if (disk.stat(options.drill_files[i], drill) != 0) continue;
    for (const OutputFile& f : outputs) {
      struct stat st {};
      const std::string path = options.out_dir + "/" + f.name;
      if (disk.stat(path, st) == 0 && st.st_dev == drill.st_dev && st.st_ino == drill.st_ino)
        return Outcome::refusal("nothing written: " + f.name + " would be written over the drill file " +
                                options.drill_files[i]);
    }
  }
  return Outcome();
}

// What standard output shows of the rack: each file diameter and its drill.
void print_mapping(const std::vector<Job>& jobs, bool rack) {
  for (const Job& job : jobs) {
    if (job.pins || !job.sized || (!rack && job.stands_for.size() < 2)) continue;
    std::cout << drill_label(job) << " bores";
    for (size_t i = 0; i < job.stands_for.size(); ++i)
      std::cout << (i ? "," : "") << " " << mm_label(job.stands_for[i].diameter_mm) << " ("
                << holes_text(job.stands_for[i].holes) << ")";
    std::cout << "\n";
  }
}

// The hole file of each job that has holes, its holes in the order they are
// to be bored; names[i] is the file of jobs[i], empty for a job of none.
std::vector<OutputFile> hole_files(const std::string& stem, const std::vector<Job>& jobs,
                                   const std::vector<JobOrder>& orders, const Placement& placement,
                                   std::vector<std::string>& names) {
  std::vector<OutputFile> outputs;
  for (size_t i = 0; i < jobs.size(); ++i) {
    const Job& job = jobs[i];
    names.push_back(job.holes.empty() ? std::string() : job.pins ? stem + "-pins.txt" : hole_file_name(stem, job));
    if (!job.holes.empty()) outputs.push_back({names.back(), hole_file_text(job, orders[i].order, placement)});
  }
  return outputs;
}

// The machine's settings: the file --cfg names, else vexul.cfg in the
// current folder when there is one; said names which, for standard output.
struct MachineSettings {
  std::string path;
  std::string said;
};

MachineSettings machine_settings(vexul::Disk& disk, const PlanOptions& options) {
  if (!options.cfg.empty()) return {options.cfg, "settings: " + vexul::visible(options.cfg) + " (--cfg)"};
  struct stat st {};
  if (disk.stat("vexul.cfg", st) == 0) return {"vexul.cfg", "settings: vexul.cfg of the current folder"};
  return {"", "settings: none (no vexul.cfg here, no --cfg): costs in mm of travel, no machine time"};
}

// The board as the machine bores it: the jobs with a hole file in the order
// written, each in the order of its holes.
std::optional<BoardTime> board_time(const std::optional<RunTime>& run_time, const std::vector<Job>& jobs,
                                    const std::vector<JobOrder>& orders, const Placement& placement) {
  if (!run_time) return std::nullopt;
  std::vector<std::vector<vexul::Hole>> holes;
  for (size_t i = 0; i < jobs.size(); ++i)
    if (!jobs[i].holes.empty()) holes.push_back(written_holes(jobs[i], orders[i].order, placement));
  return run_time->board(holes);
}

// Where the settings leave an axis no exact step grid: what was done, for
// standard error.
std::vector<std::string> grid_warnings(const std::vector<Job>& jobs, const vexul::JobSettings& js,
                                       Placement& placement) {
  const std::string inexact = inexact_grid_text(placement.grid);
  if (inexact.empty()) return {};
  const std::vector<int> kept = keep_least_dropping(jobs, js, placement);
  std::string where;
  for (int axis = 0; axis < vexul::kTableAxes; ++axis) {
    if (placement.grid[axis].set && placement.grid[axis].exact) continue;
    const bool cad = std::find(kept.begin(), kept.end(), axis) != kept.end();
    where += std::string(where.empty() ? "" : ", ") + (cad ? "at their CAD places" : "at the unit nearest a whole step") +
             (axis == vexul::kMotorX ? " along X" : " along Y");
  }
  return {inexact + ": the holes stand " + where +
          ", which drops the least, and the table re-homes as the dropped fractions add up"};
}

// A distance in mm to the nanometre: 0.025, not 0.024999999999998.
double to_nanometre(double mm) { return std::round(mm * 1e6) / 1e6; }

std::string snap_text(const Moved& moved) {
  char text[120];
  std::snprintf(text, sizeof text, "; holes on the step grid, moved at most X %.4g mm, Y %.4g mm",
                to_nanometre(moved.x_mm), to_nanometre(moved.y_mm));
  return text;
}

// The machine as vexul-plan takes it from its settings, when it has them:
// what a move costs, the machine time, the step grid and the table's travel.
struct Machine {
  MachineSettings settings_file;
  MoveCost cost;  // without the machine's settings: X + Y travel
  std::optional<RunTime> run_time;
  std::optional<vexul::JobSettings> settings;
  std::string travel_path;
  std::optional<vexul::Travel> travel;
};

// The settings and the travel beside them; options take the probe's steps
// and the step grid from them. A refusal names the file.
Outcome read_machine(vexul::Disk& disk, PlanOptions& options, Machine& m) {
  m.settings_file = machine_settings(disk, options);
  const std::string& path = m.settings_file.path;
  m.travel_path = vexul::travel_beside(path);
  if (path.empty()) return Outcome();
  vexul::JobSettings js;
  vexul::MotionSettings ms;
  if (Outcome read = read_machine_settings(disk, path, js, ms); !read.ok())
    return Outcome::refusal(path + ": " + read.report());
  m.cost = MoveCost(js, ms.A, ms.AD1, ms.AD2);
  if (options.probe_steps < 0) options.probe_steps = default_probe_steps(js);
  m.run_time.emplace(js, ms, options.probe_steps);
  if (options.snap) options.placement.grid = step_grid(js);
  m.settings = js;
  if (const Outcome t = vexul::read_travel_file(disk, m.travel_path, m.travel); !t.ok())
    return Outcome::refusal(m.travel_path + ": " + t.report().substr(t.report().find(": ") + 2));
  return Outcome();
}

// The board from its drill files: put onto the rack, placed, within the
// table's travel.
struct PlacedBoard {
  DrillRack rack;
  std::vector<std::string> warnings;
  std::vector<Job> jobs;
  Workshop workshop;
  Placement placement;
};

Outcome place_drill_files(vexul::Disk& disk, const PlanOptions& options, const Machine& m, PlacedBoard& b) {
  const std::string& source = options.drill_files.front();
  const auto named = [&source](const std::string& file, const Outcome& o) {
    return Outcome::refusal((file.empty() ? source : file) + ": " + o.report());
  };
  b.rack.tolerance = options.tolerance;
  b.rack.leave_out_missing = options.leave_out_missing;
  if (!options.drills.empty())
    if (const Outcome loaded = load_rack(disk, options.drills, b.rack.diameters_mm); !loaded.ok())
      return named(source, loaded);
  DrillFile drill;
  std::string failed;
  std::vector<LeftOut> no_drill;  // tools no drill can bore
  if (const Outcome read = read_drill_files(disk, options, drill, b.warnings, no_drill, failed); !read.ok())
    return named(failed, read);
  if (const Outcome made = workshop_jobs(options, drill, b.rack, b.jobs, b.workshop, b.warnings); !made.ok())
    return named(source, made);
  b.workshop.left_out.insert(b.workshop.left_out.begin(), no_drill.begin(), no_drill.end());
  if (const Outcome placed = place_board(options, b.jobs, b.workshop, b.placement); !placed.ok())
    return named(source, placed);
  if (m.settings) warn(source, grid_warnings(b.jobs, *m.settings, b.placement));
  if (m.travel)
    if (const Outcome fits = within_travel(b.jobs, b.placement, *m.travel, options.placement.unit_mm, m.travel_path);
        !fits.ok())
      return named(source, fits);
  return Outcome();
}

// What is written: each job's hole file, its picture, and plan.json last.
struct PlanFiles {
  std::vector<std::string> names;  // names[i]: the hole file of jobs[i], empty for a job of none
  std::vector<JobOrder> orders;
  std::optional<BoardTime> board;
  std::vector<OutputFile> outputs;
  std::vector<OutputFile> pictures;
  Moved moved;
  bool snapped = false;
};

// The stem names every file written and stands in plan.json and on standard
// output: bytes that are no UTF-8, and control bytes, go in as \xNN.
PlanFiles plan_files(const PlanOptions& options, const Machine& m, const PlacedBoard& b) {
  const std::string& source = options.drill_files.front();
  std::string stem = vexul::visible(common_stem(options.drill_files));
  if (options.side != Side::none) stem += std::string("-") + side_name(options.side);
  PlanFiles f;
  f.orders = order_jobs(b.jobs, b.placement, m.cost, options.order, options.placement.unit_mm);
  std::vector<JobCost> costs;
  for (const JobOrder& o : f.orders) costs.push_back(o.cost);
  f.outputs = hole_files(stem, b.jobs, f.orders, b.placement, f.names);
  std::vector<std::string> texts, drills;
  for (const OutputFile& o : f.outputs) texts.push_back(o.content);
  for (size_t i = 0; i < b.jobs.size(); ++i)
    if (!f.names[i].empty()) drills.push_back(drill_label(b.jobs[i]));
  f.board = board_time(m.run_time, b.jobs, f.orders, b.placement);
  if (options.svg)
    f.pictures = job_pictures(source, stem, HoleFilesWritten{b.jobs, f.names, f.outputs}, options.placement.unit_mm,
                              side_view(options.side, b.workshop.sides, b.workshop.pin_diameter_mm, b.placement));
  f.outputs.insert(f.outputs.end(), f.pictures.begin(), f.pictures.end());
  nlohmann::ordered_json summary = plan_summary(source, options.placement.unit_mm, b.placement,
                                                WrittenJobs{b.jobs, f.names, costs}, b.warnings);
  add_board_figures(summary, texts, drills, f.board, options.probe_steps, m.settings_file.path);
  add_workshop(summary, b.workshop, b.jobs, b.placement);
  // The settings count hole-file units: vexul can tell a vexul.cfg of
  // another unit by them.
  if (m.settings)
    summary["cof"] = {{"cof_pox", m.settings->cycle_travel[vexul::kMotorX]},
                      {"cof_poy", m.settings->cycle_travel[vexul::kMotorY]}};
  f.snapped = m.settings && options.snap;
  f.moved = most_moved(b.jobs, b.placement, b.workshop.sides.pins);
  if (f.snapped) summary["snap_mm"] = {{"x", to_nanometre(f.moved.x_mm)}, {"y", to_nanometre(f.moved.y_mm)}};
  f.outputs.push_back({stem + ".plan.json", summary.dump(1) + "\n"});
  return f;
}

// Standard output once the set stands: the settings used, the rack's
// mapping, each job and the board, the pins, the files.
void print_plan(const PlanOptions& options, const Machine& m, const PlacedBoard& b, const PlanFiles& f) {
  std::cout << m.settings_file.said << "\n";
  print_mapping(b.jobs, !b.rack.diameters_mm.empty());
  for (size_t i = 0, k = 0; i < b.jobs.size(); ++i) {
    if (f.names[i].empty()) continue;
    std::cout << f.names[i] << ": " << (b.jobs[i].pins ? "pins, " : "") << drill_label(b.jobs[i]) << ", "
              << holes_text(b.jobs[i].holes.size()) << "; " << cost_text(f.orders[i]);
    if (f.board) std::cout << "; " << job_time_text(f.board->jobs[k]);
    std::cout << "\n";
    ++k;
  }
  if (f.board)
    std::cout << board_time_text(*f.board, options.probe_steps) << (f.snapped ? snap_text(f.moved) : "") << "\n";
  if (options.side == Side::back && !b.workshop.sides.pins.empty())
    std::cout << "pins: set in the holes the front side bored (" << vexul::visible(common_stem(options.drill_files))
              << "-front-pins.txt); turn the board over about them\n";
  for (const OutputFile& p : f.pictures) std::cout << p.name << "\n";
  std::cout << f.outputs.back().name << "\n";
}

int refused(const Outcome& o) {
  std::cerr << "vexul-plan: " << vexul::visible(o.report()) << "\n";
  return 1;
}

}  // namespace

// The options, the machine, the board read and placed, the files planned
// and written whole, and what was written shown.
int main(int argc, char** argv) {
  PlanOptions options;
  if (const Outcome parsed = parse_options(argc, argv, options); !parsed.ok()) {
    std::cerr << "vexul-plan: " << vexul::visible(parsed.report()) << "\n" << usage_text();
    return 1;
  }
  if (options.help || options.version) {
    std::cout << (options.help ? usage_text() : vexul::version_line("vexul-plan") + "\n");
    return 0;
  }
  vexul::Disk disk;
  Machine machine;
  if (const Outcome read = read_machine(disk, options, machine); !read.ok()) return refused(read);
  PlacedBoard board;
  if (const Outcome placed = place_drill_files(disk, options, machine, board); !placed.ok()) return refused(placed);
  const PlanFiles files = plan_files(options, machine, board);
  const std::string& source = options.drill_files.front();
  if (const Outcome over = over_a_drill_file(disk, options, files.outputs); !over.ok())
    return refuse(source, over.report());
  // Until here a signal ends the program at once, with nothing written. From
  // here it asks for a stop, so that no file is left half made or beside its
  // place: the old set or the new one stands whole.
  vexul::install_stop_handlers();
  try {
    if (const Outcome written = write_all(disk, options.out_dir, files.outputs, source); !written.ok())
      return refuse(source, written.report());
  } catch (const vexul::Stop& stop) {
    return 128 + stop.signo;
  }
  print_plan(options, machine, board, files);
  // A stop asked for while the lines went out: the set stands, the lines may not.
  return vexul::stop_requested() != 0 ? 128 + vexul::stop_requested() : 0;
}
