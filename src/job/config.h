// The configuration file vexul.cfg: 13 blank-separated tokens in a fixed
// order, each of a fixed greatest width, read through two scan buffers.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace vexul {

// The settings that only job control reads; the motion settings go to
// motion/settings.h.
struct JobSettings {
  uint16_t xy_steps = 1;  // 0: X then Y; 1: interleaved when both move; else always interleaved
  double cof_pox = 0;     // X travel (hole-file units) of 4 full steps
  double cof_poy = 0;     // Y travel (hole-file units) of 8 half steps
  double pogresh_x = 0;   // re-homing thresholds, thousands of hole-file units
  double pogresh_y = 0;
  double h_hod = 0;       // first descent, full steps
  double h_hodlow = 0;    // second descent, half steps
};

// Reads the file into js and the motion settings (speedd, speedd2, speedd3,
// A, AD1, AD2). Returns false, with errno set, when it cannot be opened or
// read.
bool read_config(const char* path, JobSettings& js);

// The same from a file already open for reading; the caller closes it.
bool read_config(std::FILE* file, JobSettings& js);

// The settings that would divide by zero: A, AD1, AD2, cof_pox, cof_poy must
// be finite and not 0; the other real settings must be finite. Returns a
// message naming the first bad one and its value, or an empty string.
std::string check_config(const JobSettings& js);

}  // namespace vexul
