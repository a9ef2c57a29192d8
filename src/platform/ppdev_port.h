// A real machine on a PC parallel port through the Linux ppdev device.
#pragma once
#include <memory>
#include <string>

#include "platform/port.h"

namespace vexul {

// Opens the device, asks for exclusive access and claims the port. On failure
// returns null and sets error to a message naming the device and the reason.
std::unique_ptr<PortBackend> open_ppdev_port(const std::string& device, std::string& error);

}  // namespace vexul
