// A real machine on a PC parallel port through the Linux ppdev device.
#pragma once
#include <memory>
#include <string>

#include "platform/outcome.h"
#include "platform/port.h"

namespace vexul {

// Opens the device, asks for exclusive access and claims the port, and puts
// it in port. A failure's report names the device, the step and the reason.
Outcome open_ppdev_port(const std::string& device, std::unique_ptr<PortBackend>& port);

}  // namespace vexul
