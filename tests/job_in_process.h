// A job run in this process on the simulated machine, in a folder of its
// own: the test keeps the machine and a count of the port's data writes,
// and may hand the PC more parts before the run.
#pragma once
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "fakes.h"
#include "job/sequence.h"
#include "pc/pc.h"
#include "run_support.h"
#include "sim/machine.h"

namespace vexul::test {

// The machine behind a port the run uninstalls.
class SharedMachine : public PortBackend {
 public:
  SharedMachine(std::shared_ptr<sim::Machine> m, std::shared_ptr<size_t> writes)
      : m_(std::move(m)), writes_(std::move(writes)) {}
  void write_data(uint8_t v) override {
    ++*writes_;
    m_->write_data(v);
  }
  uint8_t read_status() override { return m_->read_status(); }
  uint8_t read_control() override { return m_->read_control(); }
  void write_control(uint8_t v) override { m_->write_control(v); }

 private:
  std::shared_ptr<sim::Machine> m_;
  std::shared_ptr<size_t> writes_;
};

struct JobInProcess {
  // The settings of a quick job: no spin, and short descents.
  static constexpr const char* kConfig = "1 20 20 0.004 0.004 80 4 30 4 6 10 4 4\n";

  ScratchDir dir;
  PcParts parts;  // the virtual clock, the machine's port and the keys; add more before run
  std::shared_ptr<sim::Machine> machine;
  std::shared_ptr<size_t> writes = std::make_shared<size_t>(0);

  // vexul.cfg and board.drl written, the operator's keys scripted.
  JobInProcess(const std::string& holes, std::deque<int> keys, const sim::Params& params = {}) {
    dir.write("vexul.cfg", kConfig);
    dir.write("board.drl", holes);
    parts.clock = make_virtual_clock(1700000000);
    machine = std::make_shared<sim::Machine>(*parts.clock, params);
    parts.port = std::make_unique<SharedMachine>(machine, writes);
    auto terminal = std::make_unique<ScriptedTerminal>();
    terminal->keys = std::move(keys);
    parts.terminal = std::move(terminal);
  }

  // run_job on board.drl in the job's folder (or on the board, when given),
  // with what it wrote on stderr; after(pc) sees the PC once the job is
  // over, before it is taken apart.
  int run(std::string& err, const std::function<void(Pc&)>& after = {}, const Board* board = nullptr) {
    const std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    testing::internal::CaptureStderr();
    int status;
    {
      Pc pc(std::move(parts));
      status = run_job(pc, board != nullptr ? board->path.c_str() : "board.drl", board);
      if (after) after(pc);
    }
    err = testing::internal::GetCapturedStderr();
    std::filesystem::current_path(here);
    return status;
  }
};

}  // namespace vexul::test
