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
Outcome read_machine_file(const std::string& path, MachineRecord& rec);

// The same from the file's text; path only names the file in a complaint.
Outcome parse_machine_file(const std::string& text, const std::string& path, MachineRecord& rec);

// False only when nothing stands at path.
bool machine_file_exists(const std::string& path);

// A time (ns) and a count as the machine file saves them: within what its
// reader takes back, however long the machine has run.
double saved_seconds(int64_t t_ns);
uint64_t saved_count(uint64_t count);

// Keeps the encoded lists between saves, so that a save after a plunge
// re-encodes only the parameters and the state, not every plunge so far.
class MachineFileWriter {
 public:
  explicit MachineFileWriter(std::string path);
  const std::string& path() const { return path_; }
  void add_plunge(const Plunge& p);
  void add_fault(const Fault& f);
  void add_run(const RunStart& r);
  // Writes a new file beside the real one and renames it over it; the
  // outcome names the file and the system's reason when that fails.
  Outcome save(const Params& now, uint64_t faults_dropped);

 private:
  std::string path_;
  std::string plunges_text_, faults_text_;
  nlohmann::ordered_json runs_ = nlohmann::ordered_json::array();
};

}  // namespace vexul::sim
