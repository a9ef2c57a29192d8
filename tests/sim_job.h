// The fixture of a whole job, or a part of one, run in this process on the
// simulated machine and the virtual clock: the in-process job tests and the
// no-slip tests start from it.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "fakes.h"
#include "platform/platform.h"
#include "platform/stop.h"

namespace vexul::test {

class SimJobTest : public ::testing::Test {
 protected:
  void SetUp() override { fresh_platform(); }
  void TearDown() override { uninstall_platform(); }

  // A fresh virtual clock and scripted terminal, no stop pending; a table of
  // cases calls it before each case.
  void fresh_platform() {
    install_clock(make_virtual_clock(1700000000));
    auto t = std::make_unique<ScriptedTerminal>();
    term = t.get();
    install_terminal(std::move(t));
    request_stop(0);
  }

  // A machine of type M, made from args, on the port; the port owns it.
  template <class M, class... Args>
  M& install_machine(Args&&... args) {
    auto m = std::make_unique<M>(std::forward<Args>(args)...);
    M& ref = *m;
    install_port(std::move(m));
    return ref;
  }

  ScriptedTerminal* term = nullptr;
};

}  // namespace vexul::test
