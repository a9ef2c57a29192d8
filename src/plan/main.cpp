// vexul-plan: an Excellon drill file in, one hole file per drill diameter
// and a summary out, placed for the machine. Nothing is written unless all
// of it can be.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <sys/stat.h>

#include "plan/board_figures.h"
#include "plan/excellon.h"
#include "plan/hole_file.h"
#include "plan/jobs.h"
#include "plan/options.h"
#include "plan/orders.h"
#include "plan/output.h"
#include "plan/pictures.h"
#include "plan/placement.h"
#include "plan/run_time.h"
#include "plan/summary.h"
#include "platform/files.h"
#include "platform/report.h"
#include "version.h"

using namespace vexul::plan;

namespace {

int refuse(const std::string& file, const std::string& reason) {
  std::cerr << "vexul-plan: " << vexul::visible(file + ": " + reason) << "\n";
  return 1;
}

// The drill file is read as the machine reads its hole file: a regular file
// or an unnamed pipe, never a FIFO or a device that could hold the run, and
// no larger than any drill file for the machine can be.
constexpr size_t kMaxDrillFileBytes = size_t{16} << 20;

bool read_bytes(const std::string& path, std::string& bytes, std::string& error) {
  vexul::WholeFile file = vexul::read_whole_file(path, kMaxDrillFileBytes, true);
  if (file.too_large) error = "more than " + std::to_string(kMaxDrillFileBytes) + " bytes (16 MB), larger than any drill file can be";
  else if (!file.ok()) error = "cannot be read: " + file.reason(kMaxDrillFileBytes);
  bytes = std::move(file.bytes);
  return file.ok();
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

// The hole file of each job that has holes, its holes in the order they are
// to be bored; names[i] is the file of jobs[i], empty for a job of none.
std::vector<OutputFile> hole_files(const std::string& stem, const std::vector<Job>& jobs,
                                   const std::vector<JobOrder>& orders, const Placement& placement,
                                   std::vector<std::string>& names) {
  std::vector<OutputFile> outputs;
  for (size_t i = 0; i < jobs.size(); ++i) {
    const Job& job = jobs[i];
    names.push_back(job.holes.empty() ? std::string() : hole_file_name(stem, job));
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

MachineSettings machine_settings(const PlanOptions& options) {
  if (!options.cfg.empty()) return {options.cfg, "settings: " + vexul::visible(options.cfg) + " (--cfg)"};
  struct stat st {};
  if (::stat("vexul.cfg", &st) == 0) return {"vexul.cfg", "settings: vexul.cfg of the current folder"};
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

}  // namespace

int main(int argc, char** argv) {
  PlanOptions options;
  std::string error;
  if (!parse_options(argc, argv, options, error)) {
    std::cerr << "vexul-plan: " << vexul::visible(error) << "\n" << usage_text();
    return 1;
  }
  if (options.help) {
    std::cout << usage_text();
    return 0;
  }
  if (options.version) {
    std::cout << vexul::version_line("vexul-plan") << "\n";
    return 0;
  }
  const std::string& source = options.drill_file;
  MoveCost cost;  // without the machine's settings: X + Y travel
  std::optional<RunTime> run_time;
  const MachineSettings machine = machine_settings(options);
  if (!machine.path.empty()) {
    vexul::JobSettings js;
    vexul::MotionSettings ms;
    if (!read_machine_settings(machine.path, js, ms, error)) return refuse(machine.path, error);
    cost = MoveCost(js, ms.A, ms.AD1, ms.AD2);
    if (options.probe_steps < 0) options.probe_steps = default_probe_steps(js);
    run_time.emplace(js, ms, options.probe_steps);
  }

  std::string bytes;
  if (!read_bytes(source, bytes, error)) return refuse(source, error);

  DrillReadResult drill = read_excellon(bytes, options.drill);
  std::vector<std::string>& warnings = drill.file.warnings;
  if (!drill.ok) {
    warn(source, warnings);
    return refuse(source, (drill.error.line ? "line " + std::to_string(drill.error.line) + ": " : "") +
                              drill.error.reason);
  }

  std::vector<Job> jobs = make_jobs(drill.file, options.slots, warnings);
  warn(source, warnings);
  if (!jobs_within_limits(jobs, error)) return refuse(source, error);

  Placement placement;
  if (!place(jobs, options.placement, placement, error)) return refuse(source, error);

  // The stem names every file written and stands in plan.json and on standard
  // output: bytes that are no UTF-8, and control bytes, go in as \xNN.
  const std::string stem = vexul::visible(stem_of(source));
  std::vector<std::string> names;
  const std::vector<JobOrder> orders = order_jobs(jobs, placement, cost, options.order, options.placement.unit_mm);
  std::vector<JobCost> costs;
  for (const JobOrder& o : orders) costs.push_back(o.cost);
  std::vector<OutputFile> outputs = hole_files(stem, jobs, orders, placement, names);
  std::vector<std::string> texts;
  for (const OutputFile& f : outputs) texts.push_back(f.content);
  const std::optional<BoardTime> board = board_time(run_time, jobs, orders, placement);
  std::vector<OutputFile> pictures;
  if (options.svg) pictures = job_pictures(source, stem, jobs, names, outputs, options.placement.unit_mm);
  outputs.insert(outputs.end(), pictures.begin(), pictures.end());
  nlohmann::ordered_json summary = plan_summary(source, options.placement.unit_mm, placement, jobs, names, warnings, costs);
  add_board_figures(summary, texts, board, options.probe_steps, machine.path);
  outputs.push_back({stem + ".plan.json", summary.dump(1) + "\n"});
  if (!write_all(options.out_dir, outputs, source, error)) return refuse(source, error);

  std::cout << machine.said << "\n";
  for (size_t i = 0, k = 0; i < jobs.size(); ++i) {
    if (names[i].empty()) continue;
    std::cout << names[i] << ": " << drill_label(jobs[i]) << ", " << jobs[i].holes.size() << " holes; "
              << cost_text(orders[i]);
    if (board) std::cout << "; " << job_time_text(board->jobs[k]);
    std::cout << "\n";
    ++k;
  }
  if (board) std::cout << board_time_text(*board, options.probe_steps) << "\n";
  for (const OutputFile& p : pictures) std::cout << p.name << "\n";
  std::cout << outputs.back().name << "\n";
  return 0;
}
