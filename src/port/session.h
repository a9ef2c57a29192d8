// One run of vexul-port on the PC, from the port's start-up to its closing
// lines, and every way out of it.
#pragma once
#include <cstdint>
#include <string>

#include "pc/pc.h"

namespace vexul {

// Runs the panel on the PC, drawing into image (which outlives the
// terminal's restore), and puts the terminal back; the caller releases the
// PC and writes its reports. Returns the exit status: q or ESC 0, a signal
// 128 + its number, input that ends 1, a port that fails 1 with its report
// among the PC's reports and nothing more written to the port. On every way
// out but the last the control lines are left as the controller's end
// leaves them.
int run_panel(Pc& pc, ScreenImage& image, int16_t period_ms);

// A message of this program: it begins "vexul-port: " in place of the
// controller's "vexul: " that the port and the settings readers put first,
// or before a message that names no program.
std::string port_message(const std::string& message);

}  // namespace vexul
