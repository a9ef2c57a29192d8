// Error reports held until the terminal is back in line mode.
#include "platform/report.h"

#include <cstdio>
#include <cstring>

namespace vexul {
namespace {
std::string g_pending;
}

void report_error(const char* prefix, int errnum) {
  g_pending += prefix;
  g_pending += ": ";
  g_pending += std::strerror(errnum);
  g_pending += '\n';
}

void report_text(const std::string& text) {
  g_pending += text;
  g_pending += '\n';
}

void flush_reports() {
  std::fputs(g_pending.c_str(), stderr);
  std::fflush(stderr);
  g_pending.clear();
}

}  // namespace vexul
