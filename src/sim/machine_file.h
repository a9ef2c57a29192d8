// The machine file: the simulated machine's parameters, where it stands, and
// its record of plunges and faults, as JSON that outlives a run.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/machine.h"

namespace vexul::sim {

// Everything the file holds; params carries the state as its start fields.
// Where one run of a program on the machine began in its record: the
// plunges and the faults kept before it, and the faults dropped before it.
struct RunStart {
  uint64_t plunges = 0, faults = 0, faults_dropped = 0;
};

struct MachineRecord {
  Params params;
  std::vector<Plunge> plunges;
  std::vector<Fault> faults;
  uint64_t faults_dropped = 0;
  std::vector<RunStart> runs;  // in order; a file from before runs were kept has none
};

// Reads and checks the whole file into rec. A refusal naming the file and
// the key for bad JSON, a value of the wrong type or out of range, a key that
// is not known, or a file that cannot be read. Missing keys take the defaults.
Outcome read_machine_file(Disk& disk, const std::string& path, MachineRecord& rec);

// The same from the file's text; path only names the file in a complaint.
Outcome parse_machine_file(const std::string& text, const std::string& path, MachineRecord& rec);

// False only when nothing stands at path.
bool machine_file_exists(Disk& disk, const std::string& path);

// A time (ns) and a count as the machine file saves them: within what its
// reader takes back, however long the machine has run.
double saved_seconds(int64_t t_ns);
uint64_t saved_count(uint64_t count);

// Keeps the encoded lists between saves, and the file it last wrote open,
// so that a save after a plunge costs the same at the ten-thousandth plunge
// as at the first: the new plunge goes into room kept free inside the list
// and the state after it is written over in place, each a write within one
// page of the file, which a kill cannot tear. Only when the room is used up
// (it is as large as the list was), a fault is added or a parameter changes
// is the whole file written again, beside it, and renamed over it.
class MachineFileWriter {
 public:
  // Saves through disk, which outlives the writer.
  MachineFileWriter(Disk& disk, std::string path);
  ~MachineFileWriter();
  MachineFileWriter(const MachineFileWriter&) = delete;
  MachineFileWriter& operator=(const MachineFileWriter&) = delete;
  const std::string& path() const { return path_; }
  void add_plunge(const Plunge& p);
  void add_fault(const Fault& f);
  void add_run(const RunStart& r);
  // Saves the machine as it stands now; the outcome names the file and the
  // system's reason when that fails.
  Outcome save(const Params& now, uint64_t faults_dropped);

 private:
  Outcome save_whole(const Params& now, uint64_t faults_dropped, const std::string& tail);
  bool save_in_place(const std::string& tail);

  Disk& disk_;
  std::string path_;
  std::string plunges_text_, faults_text_;
  size_t plunges_on_file_ = 0;  // of plunges_text_, bytes the file holds
  bool faults_on_file_ = false;
  std::string params_on_file_;
  nlohmann::ordered_json runs_ = nlohmann::ordered_json::array();
  bool runs_on_file_ = true;  // the runs change the head, which only a whole save writes
  int fd_ = -1;                 // the file last written whole, while in place
  off_t room_at_ = 0;           // where the room in the list begins
  off_t tail_at_ = 0;           // the state after the list, kTailBytes long
};

}  // namespace vexul::sim
