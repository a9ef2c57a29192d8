// The PC the program runs on: its parallel port, its clock, its disk, the
// operator's terminal and the text screen drawn on it, the count of late
// steps, the error reports held for standard error and the system's help in
// keeping time. The program's entry builds one and passes it by reference to
// whatever touches any of them; tests build one from their fakes.
#pragma once
#include <memory>
#include <string>

#include "console/screen.h"
#include "job/texts.h"
#include "motion/drive.h"
#include "motion/late_steps.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/port.h"
#include "platform/realtime.h"
#include "platform/report.h"
#include "platform/terminal.h"

namespace vexul {

// The parts a PC is built from; it owns them from then on.
struct PcParts {
  std::unique_ptr<Clock> clock;
  std::unique_ptr<PortBackend> port;
  std::unique_ptr<Terminal> terminal;
  std::unique_ptr<Disk> disk;          // none: the system's
  std::unique_ptr<Realtime> realtime;  // the system's help in keeping time; none: not asked
  // The clock the motors' steps are timed on; none: the clock. A port that
  // queues its steps ahead brings a planning clock (make_planning_clock),
  // while the screen and the records keep the clock's real time.
  std::unique_ptr<Clock> step_clock;
  bool real_machine = false;  // a device port: resume writes must reach the disk
  // What the PC is, for the run log: {"port": "sim" or the device, "clock":
  // "real" or "virtual"}, as chosen.
  std::string port_name = "sim", clock_name = "real";
  // What the screens show while this machine is driven, so that nobody takes
  // a simulated run for a real one: "SIMULATED", or nothing for a real port.
  std::string machine_mark;
};

class Pc {
 public:
  // The clock, the port and the terminal must be there.
  explicit Pc(PcParts parts);
  ~Pc();
  Pc(const Pc&) = delete;
  Pc& operator=(const Pc&) = delete;

  Clock& clock() { return *parts_.clock; }
  PortBackend& port() { return *parts_.port; }
  Terminal& terminal() { return *parts_.terminal; }
  Disk& disk() { return *parts_.disk; }
  Screen& screen() { return screen_; }
  LateSteps& late_steps() { return late_steps_; }
  Motors motors() { return {port(), step_clock(), late_steps_}; }
  Clock& step_clock() { return parts_.step_clock ? *parts_.step_clock : *parts_.clock; }
  // The steps go out on the PC's own clock, so their lateness is the PC's;
  // a port with a planning clock times them elsewhere and reports that itself.
  bool steps_timed_here() const { return !parts_.step_clock; }
  Reports& reports() { return reports_; }
  bool real_machine() const { return parts_.real_machine; }
  const std::string& port_name() const { return parts_.port_name; }
  const std::string& clock_name() const { return parts_.clock_name; }
  const std::string& machine_mark() const { return parts_.machine_mark; }
  Realtime* realtime() { return parts_.realtime.get(); }
  // The operator's texts on the screen: Russian unless chosen otherwise at
  // start-up, before the run begins.
  const Texts& texts() const { return *texts_; }
  void speak(const Texts& texts) { texts_ = &texts; }

  // Lets the terminal and the machine go, in that order (the simulated
  // machine saves its file then), the port's closing lines taken into the
  // reports before it goes; the clock stays to the end. Nothing may
  // touch the port, the terminal or the screen after this.
  void release();

 private:
  PcParts parts_;
  Screen screen_;
  LateSteps late_steps_;
  Reports reports_;
  const Texts* texts_ = &kRussianTexts;
};

}  // namespace vexul
