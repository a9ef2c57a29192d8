// The four port operations and the machine's wiring on the port's bits.
// Every contact with the machine goes through here; the named masks below
// are the only place that knows which line is which.
#pragma once
#include <cstdint>

#include "platform/port.h"

namespace vexul {

// Base address of the port on the PC (0x378); the backends map it.
constexpr uint16_t kPortAddress = 888;

void write_data(PortBackend& port, unsigned value);  // low 8 bits
uint8_t read_status(PortBackend& port);              // also honours a pending stop request
uint8_t read_control(PortBackend& port);
void write_control(PortBackend& port, uint8_t value);

// Status register: switches and the plunge-end sensor.
constexpr uint8_t kStatusToolTop = 0x10;    // bit 4: reads 1 while the tool is below its top switch
constexpr uint8_t kStatusPlungeEnd = 0x20;  // bit 5: reads 1 once the sensor answers
constexpr uint8_t kStatusXHome = 0x40;      // bit 6: reads 1 while X is away from home
constexpr uint8_t kStatusYHome = 0x80;      // bit 7: reads 1 while Y is away from home

// The sensor's answer, that the probe waits on and that must not stand
// before a plunge.
constexpr StatusTest kPlungeEndAnswers{kStatusPlungeEnd, kStatusPlungeEnd};

// Control register lines that the program switches.
constexpr uint8_t kControlAutoFeed = 0x02;  // bit 1: set for the boring run
constexpr uint8_t kControlInit = 0x04;      // bit 2: pulsed low at start-up and end
constexpr uint8_t kControlSelectIn = 0x08;  // bit 3: set at start-up, toggled at the end

// One read-modify-write of the control register each.
void control_clear(PortBackend& port, uint8_t mask);
void control_set(PortBackend& port, uint8_t mask);
void control_toggle(PortBackend& port, uint8_t mask);

// The port start-up sequence: data lines low, Initialize pulsed, Select In set.
void port_startup(PortBackend& port);
// The closing steps of every end: Select In toggled (cleared after the
// start-up set it), Initialize pulsed.
void port_shutdown(PortBackend& port);

}  // namespace vexul
