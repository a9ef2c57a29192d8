// The fixture of a whole job, or a part of one, run in this process on the
// simulated machine and the virtual clock: the in-process job tests and the
// no-slip tests start from it.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "fakes.h"
#include "pc/pc.h"
#include "platform/stop.h"

namespace vexul::test {

class SimJobTest : public ::testing::Test {
 protected:
  void SetUp() override { fresh_platform(); }
  void TearDown() override { pc_.reset(); }

  // A fresh virtual clock and scripted terminal, no stop pending; a table of
  // cases calls it before each case. The PC stands once its machine does.
  void fresh_platform() {
    pc_.reset();
    clock_ = make_virtual_clock(1700000000);
    auto scripted = std::make_unique<ScriptedTerminal>();
    term = scripted.get();
    terminal_ = std::move(scripted);
    request_stop(0);
  }

  // A terminal of the test's own in place of the scripted one, for the PC
  // that install_machine makes.
  void use_terminal(std::unique_ptr<Terminal> terminal) {
    terminal_ = std::move(terminal);
    term = nullptr;
  }

  // A machine of type M, made from the clock and args, on the port of a new
  // PC; the PC owns it.
  template <class M, class... Args>
  M& install_machine(Args&&... args) {
    if (!clock_) fresh_platform();  // a second machine comes with a PC of its own
    auto m = std::make_unique<M>(*clock_, std::forward<Args>(args)...);
    M& ref = *m;
    PcParts parts;
    parts.clock = std::move(clock_);
    parts.port = std::move(m);
    parts.terminal = std::move(terminal_);
    pc_ = std::make_unique<Pc>(std::move(parts));
    return ref;
  }

  Pc& pc() { return *pc_; }
  Screen& screen() { return pc_->screen(); }
  Clock& clock() { return clock_ ? *clock_ : pc_->clock(); }
  Motors motors() { return pc_->motors(); }

  ScriptedTerminal* term = nullptr;

 private:
  std::unique_ptr<Clock> clock_;
  std::unique_ptr<Terminal> terminal_;
  std::unique_ptr<Pc> pc_;
};

}  // namespace vexul::test
