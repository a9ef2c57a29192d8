// Error reports for standard error. While the windows stand on the terminal a
// report written at once would land inside them, so reports wait until the
// terminal has been put back, then go out in order.
#pragma once
#include <string>

#include "platform/outcome.h"

namespace vexul {

class Reports {
 public:
  // A whole line of text; a line feed is added. Control bytes in it are
  // made visible.
  void add(const std::string& text);
  // The report of a failure that ended a phase, as add writes it.
  void add(const Outcome& failure) { add(failure.report()); }
  // Writes the waiting reports to standard error.
  void flush();
  const std::string& waiting() const { return pending_; }

 private:
  std::string pending_;
};

// Outside text (a file name, a key of a file, an environment value) as it may
// stand in a message: control bytes, C1 controls and bytes that are no UTF-8
// are written as \xNN, so nothing in it can act on the terminal.
std::string visible(const std::string& text);

}  // namespace vexul
