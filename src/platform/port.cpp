// The direct ports' strobe and their moves that wait on an input: each input
// read from the status register where the step would go out.
#include "platform/port.h"

#include "platform/stop.h"

namespace vexul {

void PortBackend::strobe(uint8_t pattern, uint8_t selected, uint8_t released) {
  write_data(pattern);
  write_data(selected);
  write_data(released);
}

StepsUntil PortBackend::steps_until(const StatusTest& until, uint64_t limit,
                                    const std::function<void(uint64_t)>& step) {
  for (uint64_t made = 0;; ++made) {
    // Also where the period is 0 and no wait runs, Ctrl-C is seen here.
    check_stop();
    if (until.answered(read_status())) return {made, true};
    if (made >= limit) return {made, false};
    step(made);
  }
}

}  // namespace vexul
