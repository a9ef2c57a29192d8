// The PC's parts, and their release at the end of a run.
#include "pc/pc.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace vexul {
namespace {

template <typename T>
std::unique_ptr<T> needed(std::unique_ptr<T> p, const char* what) {
  if (!p) {
    std::fprintf(stderr, "vexul: a PC without its %s\n", what);
    std::abort();
  }
  return p;
}

PcParts checked(PcParts parts) {
  parts.clock = needed(std::move(parts.clock), "clock");
  parts.port = needed(std::move(parts.port), "port");
  parts.terminal = needed(std::move(parts.terminal), "terminal");
  if (!parts.disk) parts.disk = std::make_unique<Disk>();
  return parts;
}

}  // namespace

Pc::Pc(PcParts parts) : parts_(checked(std::move(parts))), screen_(*parts_.terminal) {}

Pc::~Pc() { release(); }

void Pc::release() {
  parts_.terminal.reset();
  if (parts_.port) {
    const std::string closing = parts_.port->closing_report();
    for (size_t at = 0; at < closing.size();) {
      const size_t end = std::min(closing.find('\n', at), closing.size());
      reports_.add(closing.substr(at, end - at));
      at = end + 1;
    }
  }
  parts_.port.reset();
}

}  // namespace vexul
