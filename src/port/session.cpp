// The ways out of vexul-port: each leaves the port's lines and the terminal
// in a known state, but a failed port, which is not touched again.
#include "port/session.h"

#include <string>

#include "motion/wiring.h"
#include "platform/port.h"
#include "platform/stop.h"
#include "port/panel.h"

namespace vexul {
namespace {

// The port as the controller's end leaves it, without its homing: Auto Feed
// cleared, Select In toggled back, Initialize pulsed.
void release_lines(PortBackend& port) {
  control_clear(port, kControlAutoFeed);
  port_shutdown(port);
}

}  // namespace

int run_panel(Pc& pc, ScreenImage& image, int16_t period_ms) {
  int status = 0;
  bool port_usable = true;
  std::string failure;
  try {
    port_startup(pc.port());
    Panel panel(pc, image, period_ms);
    panel.run();
  } catch (const Stop& stop) {
    status = 128 + stop.signo;
  } catch (const InputEnded&) {
    status = 1;
  } catch (const PortFailed& f) {
    port_usable = false;
    failure = f.report;
    status = 1;
  }
  if (port_usable) {
    try {
      release_lines(pc.port());
    } catch (const PortFailed& f) {
      failure = f.report;
      status = 1;
    }
  }
  pc.terminal().restore();
  if (!failure.empty()) pc.reports().add(port_message(failure));
  return status;
}

std::string port_message(const std::string& message) {
  const std::string kOurs = "vexul-port: ", kControllers = "vexul: ";
  if (message.rfind(kOurs, 0) == 0) return message;
  if (message.rfind(kControllers, 0) == 0) return kOurs + message.substr(kControllers.size());
  return kOurs + message;
}

}  // namespace vexul
