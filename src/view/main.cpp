// vexul-view: the picture of a job as SVG, the hole file as the machine reads
// it, and with a machine file what the simulated machine really did, summed
// up on standard output.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/board_plan.h"
#include "board/sha256.h"
#include "job/board.h"
#include "job/config.h"
#include "job/run_log.h"
#include "job/holes.h"
#include "job/ordering.h"
#include "job/travel.h"
#include "picture/job_picture.h"
#include "picture/picture_file.h"
#include "platform/files.h"
#include "platform/report.h"
#include "platform/stop.h"
#include "sim/machine_file.h"
#include "version.h"
#include "view/board_overlay.h"
#include "view/overlay.h"
#include "view/picture_target.h"
#include "view/plan_file.h"
#include "view/serve.h"

namespace {

using namespace vexul;

constexpr const char* kUsage =
    "Usage: vexul-view HOLEFILE [--cfg vexul.cfg] [--machine MACHINE.json [--all-runs]] [--order file|rows]\n"
    "                  [--hole-unit LENGTH] [--plan PLAN.json] -o PICTURE.svg\n"
    "       vexul-view BOARD.plan.json [--cfg vexul.cfg] [--machine MACHINE.json [--all-runs]]\n"
    "                  [--log vexul.log] -o PICTURE.svg\n"
    "       vexul-view --serve [ADDRESS:]PORT BOARD.plan.json\n"
    "Draws the job of HOLEFILE, or every job of a board's plan, as an SVG picture;\n"
    "with --machine, what the simulated machine really did, and a summary on\n"
    "standard output; with --serve, a live page of the board as it is bored.\n"
    "  -o          the picture to write, as SVG\n"
    "  --serve     serve the board's live page over HTTP on PORT (0: a free one), on\n"
    "              the loopback address unless ADDRESS is named; its address is the\n"
    "              first line on standard output; SIGINT or SIGTERM ends it\n"
    "  --log       a board's run log, whose job marks tell which drill made each\n"
    "              plunge (default: vexul.log beside the plan, else here)\n"
    "  --machine   compare with the plunges and faults of a simulated machine's file,\n"
    "              through the settings of --cfg (default vexul.cfg)\n"
    "  --cfg       the settings; a vexul.travel beside them is the table's travel,\n"
    "              and a hole beyond it is named\n"
    "  --order     the path in the file's order (default) or row by row, as the answer Y bores it\n"
    "  --all-runs  with --machine, judge every run in the machine file, not only the\n"
    "              job's or the board's last (from its last start at the first hole on)\n"
    "  --hole-unit one hole-file unit, such as 0.01mm or 0.001in (default: from a plan beside the file)\n"
    "  --plan      the plan summary to take the unit and the drill from\n"
    "  --help      show this text\n"
    "  --version   show the version and the git revision\n"
    "exit status: 0 drawn (with --machine: every hole bored at its place, nothing else),\n"
    "             3 with --machine when anything else happened, 1 bad input\n"
    "See vexul-view(1).\n";

// Exit statuses.
constexpr int kClean = 0, kBadInput = 1;

// What the machine file is the record of, before the summary drawn from it.
constexpr const char* kSimulated = "simulated machine: ";

struct Options {
  std::string hole_file, output, cfg = "vexul.cfg", machine, plan, log, serve;
  bool rows = false, help = false, version = false;
  bool all_runs = false;  // judge every run in the machine file, not the job's last
  double unit_mm = 0;  // 0: not given
};

// "0.01mm", "0.001in", "0.5 mm": millimetres, or 0 when it is not a length.
double length_mm(const std::string& text) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  while (*end == ' ') ++end;
  if (!std::isfinite(v) || v <= 0) return 0;
  if (std::strcmp(end, "mm") == 0) return v;
  if (std::strcmp(end, "in") == 0) return v * 25.4;
  return 0;
}

// The value of an option that takes one, into o; a refusal for a value
// that cannot be.
Outcome take_value(const std::string& a, const std::string& v, Options& o) {
  std::string* target = a == "-o" ? &o.output : a == "--cfg" ? &o.cfg : a == "--machine" ? &o.machine
                      : a == "--plan" ? &o.plan : a == "--log" ? &o.log : a == "--serve" ? &o.serve : nullptr;
  if (a == "--serve" && v.empty()) {
    // An empty --serve would read as no --serve at all.
    return Outcome::refusal("--serve takes [ADDRESS:]PORT, a port from 0 to 65535, not an empty word");
  } else if (target != nullptr) {
    *target = v;
  } else if (a == "--order") {
    if (v != "file" && v != "rows") return Outcome::refusal("--order takes file or rows, not " + v);
    o.rows = v == "rows";
  } else if ((o.unit_mm = length_mm(v)) == 0) {
    return Outcome::refusal("--hole-unit takes a length such as 0.01mm or 0.001in, not " + v);
  }
  return Outcome();
}

bool takes_a_value(const std::string& a) {
  for (const char* o : {"-o", "--cfg", "--machine", "--plan", "--log", "--serve", "--order", "--hole-unit"})
    if (a == o) return true;
  return false;
}

// What the options ask for together: a refusal saying what is wrong.
Outcome check_options(Disk& disk, const Options& o) {
  if (o.hole_file.empty()) return Outcome::refusal(o.serve.empty() ? "no hole file" : "--serve needs a board's plan");
  if (!o.serve.empty()) {
    const bool alone = o.output.empty() && o.machine.empty() && o.plan.empty() && o.log.empty() && !o.rows &&
                       o.unit_mm == 0 && o.cfg == "vexul.cfg";
    return alone ? Outcome() : Outcome::refusal("--serve takes a board's plan and nothing else");
  }
  if (o.output.empty()) return Outcome::refusal("no picture file (-o)");
  return view::check_picture_target(disk, o.output, {o.hole_file, o.machine, o.cfg, o.plan, o.log});
}

// The command line into o; a refusal saying what is wrong with it.
Outcome parse_options(Disk& disk, int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (takes_a_value(a)) {
      if (i + 1 >= argc) return Outcome::refusal(a + " needs a value");
      if (Outcome taken = take_value(a, argv[++i], o); !taken.ok()) return taken;
    } else if (a == "--all-runs") {
      o.all_runs = true;
    } else if (a == "--help" || a == "--version") {
      (a == "--help" ? o.help : o.version) = true;
      return Outcome();
    } else if (!a.empty() && a[0] == '-') {
      return Outcome::refusal("unknown option " + a +
                              (a == "--unit" ? " (the hole-file unit is --hole-unit LENGTH)" : ""));
    } else if (o.hole_file.empty()) {
      o.hole_file = a;
    } else {
      return Outcome::refusal("one hole file only: " + a);
    }
  }
  return check_options(disk, o);
}

// Every message to standard error, with the outside texts in it made safe
// for the terminal.
void say(const std::string& message) { std::fprintf(stderr, "vexul-view: %s\n", visible(message).c_str()); }

int bad_input(const std::string& message) {
  say(message);
  return kBadInput;
}

// The holes as the machine reads them, from a program start (x and y at 0).
// The bytes read stay in ahead, where given, for the check of the travel: a
// pipe is read once.
Outcome read_holes(Disk& disk, const std::string& path, std::vector<Hole>& holes, HoleFileAhead* ahead = nullptr) {
  std::vector<Hole> table(kMaxHoles);
  uint16_t count = 0;
  std::vector<std::string> text_lines;  // no screen here to echo them on
  HoleFileAhead local;
  HoleFileAhead& read_into = ahead != nullptr ? *ahead : local;
  Outcome read = hole_file_bytes(disk, path.c_str(), read_into.bytes);
  read_into.loaded = read.ok();
  if (read.ok()) read = read_hole_bytes(read_into.bytes, path.c_str(), table.data(), count, text_lines);
  if (!read.ok()) return read.errnum() != 0 ? Outcome::system_error(path, read.errnum()) : read;
  holes.assign(table.begin(), table.begin() + count);
  return Outcome();
}

// The plan named on the command line, else the one beside the hole file.
Outcome find_plan(Disk& disk, const Options& o, std::optional<view::Plan>& plan) {
  if (!o.plan.empty()) {
    view::PlanRead r = view::read_plan_file(disk, o.plan);
    if (!r.plan) return Outcome::refusal(r.error);
    plan = std::move(r.plan);
    if (view::job_for(*plan, o.hole_file) == nullptr)
      say(o.plan + " names no job " + o.hole_file + "; its unit is taken");
    return Outcome();
  }
  view::PlanBeside beside = view::find_plan_beside(disk, o.hole_file);
  for (const std::string& w : beside.warnings) say(w);
  plan = std::move(beside.plan);
  return Outcome();
}

std::string base_name(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "0.80 mm", or for a tool of no size the plan's name of it ("T5 no size").
std::string size_name(const view::PlanJob& job) {
  if (job.diameter_mm <= 0) return job.drill;
  char name[64];
  std::snprintf(name, sizeof name, "%.2f mm", job.diameter_mm);
  return name;
}

// The drill from the plan's job for this file, when there is one.
picture::Drill drill_of(const std::optional<view::Plan>& plan, const std::string& hole_file, double unit_mm,
                        size_t hole_count) {
  picture::Drill d{"holes", picture::drill_colour(0), 0, {}};
  const view::PlanJob* job = plan ? view::job_for(*plan, hole_file) : nullptr;
  if (job == nullptr) return d;
  d.name = "drill " + size_name(*job);
  d.diameter = job->diameter_mm / unit_mm;
  if (job->holes > 0 && static_cast<size_t>(job->holes) != hole_count)
    say("the plan names " + std::to_string(job->holes) + " holes for " + hole_file + ", the file holds " +
        std::to_string(hole_count));
  return d;
}

Outcome read_settings(Disk& disk, const Options& o, JobSettings& js) {
  MotionSettings ms;
  if (const Outcome read = read_config(disk, o.cfg.c_str(), js, ms); !read.ok())
    return Outcome::refusal(o.cfg + ": " + config_read_reason(read));
  if (const Outcome usable = check_config(js, ms); !usable.ok())
    return Outcome::refusal(o.cfg + ": " + usable.report());
  return Outcome();
}

bool same_length(double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max(std::fabs(a), std::fabs(b)); }

// A plan made with another unit than the picture's, or with other settings
// than --cfg's (which count hole-file units), is named: where that can be
// told, the picture may stand on units of another length.
void name_another_unit(const Options& o, const view::Plan& plan, const JobSettings* js) {
  char text[300];
  if (o.unit_mm > 0 && !same_length(o.unit_mm, plan.unit_mm)) {
    std::snprintf(text, sizeof text, "the plan was made in hole-file units of %gmm, not the %gmm of --hole-unit",
                  plan.unit_mm, o.unit_mm);
    say(text);
  }
  if (js == nullptr || !plan.cof) return;
  const std::array<double, 2>& cof = *plan.cof;
  if (same_length(cof[0], js->cycle_travel[kMotorX]) && same_length(cof[1], js->cycle_travel[kMotorY])) return;
  std::snprintf(text, sizeof text,
                "the plan was made with cof_pox %g and cof_poy %g (units of %gmm), %s has %g and %g: the plunges "
                "are mapped back through %s's, which may count units of another length",
                cof[0], cof[1], plan.unit_mm, o.cfg.c_str(), js->cycle_travel[kMotorX], js->cycle_travel[kMotorY],
                o.cfg.c_str());
  say(text);
}

// With a machine file: the outcome of every hole, the stray plunges and the
// faults, and the summary that stands in the title.
Outcome compare_with_machine(Disk& disk, const Options& o, const std::vector<Hole>& holes,
                             const std::optional<view::Plan>& plan, picture::JobPicture& pic, int& status) {
  JobSettings js;
  if (Outcome read = read_settings(disk, o, js); !read.ok()) return read;
  if (plan) name_another_unit(o, *plan, &js);
  sim::MachineRecord whole;
  if (Outcome read = sim::read_machine_file(disk, o.machine, whole); !read.ok()) return read;
  size_t first_run = 0;
  const sim::MachineRecord record = o.all_runs ? whole : view::last_run_of(whole, holes, js, first_run);
  view::Overlay overlay = view::compare(holes, record, js);
  const view::Summary summary = view::summarise(overlay, record);
  pic.machine = true;
  pic.drills.front().holes = std::move(overlay.holes);
  pic.stray = std::move(overlay.stray);
  pic.faults = std::move(overlay.faults);
  pic.counts = kSimulated + view::summary_line(summary);
  if (first_run > 0) {
    const std::string last = std::to_string(whole.runs.size());
    pic.counts += "; the last run, " +
                  (first_run + 1 == whole.runs.size() ? "run " + last : "runs " + std::to_string(first_run + 1) + " to " + last) +
                  " of the machine file (--all-runs: every run)";
  }
  status = view::exit_status(summary);
  return Outcome();
}

// The table's travel in the vexul.travel beside the settings: a hole file
// that vexul would refuse for a hole beyond it is said so, with the line, and
// the summary counts it. A refusal with the reason for a travel file that is
// there and cannot be read.
Outcome check_travel(Disk& disk, const Options& o, const std::vector<std::string>& hole_files, std::vector<HoleFileAhead> aheads,
                     picture::JobPicture& pic) {
  const std::string path = travel_beside(o.cfg);
  std::optional<Travel> travel;
  if (Outcome read = read_travel_file(disk, path, travel); !read.ok()) return read;
  if (!travel) return Outcome();
  bool beyond = false;
  aheads.resize(hole_files.size());
  for (size_t i = 0; i < hole_files.size(); ++i) {
    const Outcome fits = holes_within_travel(disk, hole_files[i].c_str(), *travel, path, aheads[i]);
    if (fits.ok()) continue;
    say(fits.report().substr(0, fits.report().rfind("; nothing has moved")) + ": vexul refuses this file");
    beyond = true;
  }
  if (beyond) pic.counts += "; beyond the table's travel";
  return Outcome();
}

// A run log grows by every run of its folder; far beyond any board's.
constexpr size_t kMaxLogBytes = size_t{256} << 20;

// A regular file only, as the hole file is read: a FIFO or a device in its
// place is refused for what it is, never waited on. The reason is without
// the file's name.
Outcome read_file(Disk& disk, const std::string& path, std::string& bytes) {
  WholeFile file = read_whole_file(disk, path, kMaxLogBytes);
  bytes = std::move(file.bytes);
  return file.ok() ? Outcome() : Outcome::refusal(file.reason(kMaxLogBytes));
}

// The log's runs with their plunges and job marks; cut lines are passed over.
Outcome read_log(Disk& disk, const std::string& path, std::vector<LoggedRun>& runs) {
  std::string bytes;
  if (Outcome read = read_file(disk, path, bytes); !read.ok()) return Outcome::refusal(path + ": " + read.report());
  const RunLogRead log = parse_run_log(bytes);
  if (!log.error.empty()) return Outcome::refusal(path + ": " + log.error);
  if (log.cut_lines > 0) say(path + ": " + std::to_string(log.cut_lines) + " lines cut off by a run cut short, passed over");
  if (Outcome read = logged_runs(log, runs); !read.ok()) return Outcome::refusal(path + ": " + read.report());
  return Outcome();
}

// Every job of the plan, its holes read beside the plan, one drill each.
Outcome board_jobs(Disk& disk, const Options& o, const view::Plan& plan, std::vector<view::BoardJobHoles>& jobs,
                   picture::JobPicture& pic) {
  size_t drills = 0;
  for (size_t i = 0; i < plan.jobs.size(); ++i) {
    const view::PlanJob& pj = plan.jobs[i];
    if (pj.file.empty()) continue;  // slots only: nothing bored, nothing drawn
    view::BoardJobHoles job;
    job.file = pj.file;
    job.name = size_name(pj);
    if (Outcome read = read_holes(disk, folder_prefix_of(o.hole_file) + pj.file, job.holes); !read.ok()) return read;
    // The pins in grey, so that a drill has one colour on both sides of a
    // board, with its pins and without.
    const std::string colour = pj.pins ? std::string(picture::kPinColour) : picture::drill_colour(drills++);
    picture::Drill d{(pj.pins ? "pins " : "drill ") + job.name, colour, pj.diameter_mm / plan.unit_mm, {}};
    for (const Hole& h : job.holes) d.holes.push_back({h});
    pic.drills.push_back(std::move(d));
    jobs.push_back(std::move(job));
  }
  return Outcome();
}

// The run log named, else the one beside the plan, else the current
// folder's: vexul writes it in the folder it runs in, which need not be the
// plan's.
std::string log_of(Disk& disk, const Options& o) {
  if (!o.log.empty()) return o.log;
  const std::string beside = folder_prefix_of(o.hole_file) + kRunLogFile;
  struct stat st {};
  return disk.stat(beside, st) == 0 ? beside : std::string(kRunLogFile);
}

// Which plan each run of the log was started on: 0 for this board's, the
// same number above 0 for the runs of each other plan or hole file. A run
// that carries a plan's sha256 is this board's when it is this plan's; an
// older run without one, when it names this plan's file (from the folder
// the log is in, else by its name). Plunges before the first start line
// are this board's.
// Do a and b name one file? nullopt when a names none.
std::optional<bool> same_file(Disk& disk, const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (disk.stat(a, sa) != 0) return std::nullopt;
  return disk.stat(b, sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::vector<size_t> plans_of(Disk& disk, const std::vector<LoggedRun>& runs, const std::string& plan_path,
                             const std::string& plan_sha256, const std::string& log_path) {
  std::vector<std::string> others;
  std::vector<size_t> plans;
  for (const LoggedRun& r : runs) {
    bool ours = r.line == 0;
    if (!ours && r.kind == "board") {
      if (!r.sha256.empty()) {
        ours = r.sha256 == plan_sha256;
      } else {
        const std::string named = r.argument.empty() || r.argument[0] == '/' ? r.argument : folder_prefix_of(log_path) + r.argument;
        ours = same_file(disk, named, plan_path).value_or(base_name(r.argument) == base_name(plan_path));
      }
    }
    if (ours) {
      plans.push_back(0);
      continue;
    }
    const std::string key = r.kind + "\n" + (r.sha256.empty() ? r.argument : r.sha256);
    size_t k = 0;
    while (k < others.size() && others[k] != key) ++k;
    if (k == others.size()) others.push_back(key);
    plans.push_back(k + 1);
  }
  return plans;
}

// The board's last run: its runs since the last that began afresh (its
// first plunge at job 1, hole 1), so that a board cut and resumed is judged
// whole. Its earlier runs are given a plan of their own, to be set aside as
// other plans' are. Returns the logged plunges set aside.
size_t set_aside_before_the_last_start(const std::vector<LoggedRun>& runs, std::vector<size_t>& plans) {
  size_t fresh = runs.size();
  for (size_t r = runs.size(); r-- > 0 && fresh == runs.size();)
    if (plans[r] == 0 && !runs[r].plunges.empty() && runs[r].plunges.front().job == 1 &&
        runs[r].plunges.front().hole == 1)
      fresh = r;
  if (fresh == runs.size()) return 0;
  const size_t earlier_plan = *std::max_element(plans.begin(), plans.end()) + 1;
  size_t set_aside = 0;
  for (size_t r = 0; r < fresh; ++r)
    if (plans[r] == 0) {
      plans[r] = earlier_plan;
      set_aside += runs[r].plunges.size();
    }
  return set_aside;
}

// The faults of the machine's runs from the last whose first plunge stands
// at the first hole of the board's first job, where the board last began
// afresh; every plunge stays, for the log to line up with.
void faults_of_the_last_start(sim::MachineRecord& record, const std::vector<view::BoardJobHoles>& jobs,
                              const JobSettings& js) {
  if (jobs.empty()) return;
  size_t first_run = 0;
  const sim::MachineRecord last = view::last_run_of(record, jobs.front().holes, js, first_run);
  if (first_run == 0) return;
  record.faults = last.faults;
  record.faults_dropped = last.faults_dropped;
}

// A side of a board bored from both: named in the title, with the axis it
// turns over about; the back shows the pins it stands on, where the front
// bored them, apart from the jobs' drills.
void pins_standing(const view::Plan& plan, picture::JobPicture& pic) {
  pic.side = plan.sides.side;
  pic.pin_axis_x = plan.sides.axis_x;
  if (plan.sides.side != "back" || plan.sides.pins.empty()) return;
  picture::Drill pins{"pins, bored by the front", picture::kPinColour, plan.sides.pin_diameter_mm / plan.unit_mm, {}};
  for (const Hole& h : plan.sides.pins) pins.holes.push_back({h});
  pic.drills.push_back(std::move(pins));
}

// The picture of a whole board; with a machine file, each plunge given to
// the job whose turn it was through the run log.
int board_picture(Disk& disk, const Options& o) {
  view::PlanRead read = view::read_plan_file(disk, o.hole_file);
  if (!read.plan) return bad_input(read.error);
  const view::Plan& plan = *read.plan;
  picture::JobPicture pic;
  pic.title = base_name(o.hole_file);
  pic.date = picture::picture_date();
  pic.unit_mm = o.unit_mm > 0 ? o.unit_mm : plan.unit_mm;
  if (o.machine.empty()) name_another_unit(o, plan, nullptr);
  pic.by_drill = true;
  std::vector<view::BoardJobHoles> jobs;
  if (const Outcome had = board_jobs(disk, o, plan, jobs, pic); !had.ok()) return bad_input(had.report());
  size_t holes = 0;
  for (const auto& j : jobs) holes += j.holes.size();
  pic.counts = std::to_string(holes) + " holes, " + std::to_string(jobs.size()) + " drills";
  int status = kClean;
  if (!o.machine.empty()) {
    JobSettings js;
    std::vector<LoggedRun> runs;
    const std::string log_path = log_of(disk, o);
    if (const Outcome settings = read_settings(disk, o, js); !settings.ok()) return bad_input(settings.report());
    name_another_unit(o, plan, &js);
    if (const Outcome logged = read_log(disk, log_path, runs); !logged.ok()) return bad_input(logged.report());
    std::string plan_bytes;
    if (const Outcome bytes = read_file(disk, o.hole_file, plan_bytes); !bytes.ok())
      return bad_input(o.hole_file + ": " + bytes.report());
    sim::MachineRecord record;
    if (const Outcome read = sim::read_machine_file(disk, o.machine, record); !read.ok()) return bad_input(read.report());
    std::vector<size_t> plans = plans_of(disk, runs, o.hole_file, sha256_hex(plan_bytes), log_path);
    const size_t earlier = o.all_runs ? 0 : set_aside_before_the_last_start(runs, plans);
    if (earlier > 0) faults_of_the_last_start(record, jobs, js);
    view::BoardOverlay overlay = view::compare_board(jobs, record, runs, plans, js);
    if (!overlay.unaligned.empty())
      return bad_input(o.machine + " and " + log_path + ": " + overlay.unaligned +
                       "; --log names the log of this machine file's runs");
    if (overlay.unmarked > 0)
      say(std::to_string(overlay.unmarked) + " plunges of the machine file have no plunge of this board in the log");
    if (earlier > 0)
      say(std::to_string(earlier) + " plunges of this board's runs before it last began afresh, set aside "
          "(--all-runs: every run)");
    if (overlay.others > earlier)
      say(std::to_string(overlay.others - earlier) +
          " plunges of the machine file were made in runs of other plans, set aside");
    pic.counts = kSimulated + view::board_summary_line(jobs, overlay, record);
    status = view::board_exit_status(overlay, record);
    pic.machine = true;
    for (size_t j = 0; j < jobs.size(); ++j) pic.drills[j].holes = std::move(overlay.jobs[j].holes);
    pic.stray = std::move(overlay.stray);
    pic.faults = std::move(overlay.faults);
    pic.wrong_drill = std::move(overlay.wrong_drill);
  }
  pins_standing(plan, pic);
  std::vector<std::string> files;
  for (const view::BoardJobHoles& j : jobs) files.push_back(folder_prefix_of(o.hole_file) + j.file);
  if (const Outcome fits = check_travel(disk, o, files, {}, pic); !fits.ok()) return bad_input(fits.report());
  if (Outcome w = write_whole_file(disk, o.output, picture::draw(pic), false); !w.ok()) return bad_input(w.report());
  std::printf("%s\n", pic.counts.c_str());
  return status;
}

// The live page of the board until a stop is asked, which ends it with 0.
int serve(Disk& disk, const Options& o) {
  view::ServeAddress address;
  if (const Outcome parsed = view::parse_serve_address(o.serve, address); !parsed.ok())
    return bad_input(parsed.report());
  // A name that opens no file is named for that, not taken for a hole file.
  const Opened plan = open_regular(disk, o.hole_file, O_RDONLY);
  if (!plan.ok()) return bad_input(plan.failure.report());
  disk.close(plan.fd);
  if (!names_a_plan(disk, o.hole_file)) return bad_input(o.hole_file + ": --serve takes a board's plan, not a hole file");
  install_stop_handlers();
  if (const Outcome served = view::serve_board(disk, address, o.hole_file, stdout); !served.ok())
    return bad_input(served.report());
  return kClean;
}

}  // namespace

int main(int argc, char** argv) {
  Disk disk;
  Options o;
  if (const Outcome parsed = parse_options(disk, argc, argv, o); !parsed.ok()) {
    say(parsed.report());
    std::fputs(kUsage, stderr);
    return kBadInput;
  }
  if (o.help || o.version) {
    std::fputs(o.help ? kUsage : (version_line("vexul-view") + "\n").c_str(), stdout);
    return kClean;
  }
  if (!o.serve.empty()) return serve(disk, o);
  if (names_a_plan(disk, o.hole_file)) return board_picture(disk, o);
  std::vector<Hole> holes;
  HoleFileAhead ahead;
  if (const Outcome read = read_holes(disk, o.hole_file, holes, &ahead); !read.ok()) return bad_input(read.report());
  std::optional<view::Plan> plan;
  if (const Outcome found = find_plan(disk, o, plan); !found.ok()) return bad_input(found.report());

  picture::JobPicture pic;
  pic.title = base_name(o.hole_file);
  pic.date = picture::picture_date();
  pic.unit_mm = o.unit_mm > 0 ? o.unit_mm : plan ? plan->unit_mm : 0;
  pic.drills.push_back(drill_of(plan, o.hole_file, pic.unit_mm, holes.size()));
  if (plan) {
    pic.side = plan->sides.side;
    pic.pin_axis_x = plan->sides.axis_x;
  }
  for (const Hole& h : holes) pic.drills.front().holes.push_back({h});
  pic.path = holes;
  if (o.rows) order_rows(pic.path.data(), static_cast<uint16_t>(pic.path.size()));
  pic.counts = std::to_string(holes.size()) + (holes.size() == 1 ? " hole" : " holes");
  if (pic.drills.front().diameter > 0) pic.counts += ", " + pic.drills.front().name;

  int status = kClean;
  if (plan && o.machine.empty()) name_another_unit(o, *plan, nullptr);
  if (const Outcome compared =
          o.machine.empty() ? Outcome() : compare_with_machine(disk, o, holes, plan, pic, status);
      !compared.ok())
    return bad_input(compared.report());
  if (const Outcome read = check_travel(disk, o, {o.hole_file}, {std::move(ahead)}, pic); !read.ok())
    return bad_input(read.report());
  if (Outcome w = write_whole_file(disk, o.output, picture::draw(pic), false); !w.ok()) return bad_input(w.report());
  std::printf("%s\n", pic.counts.c_str());
  return status;
}
