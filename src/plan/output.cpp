// All-or-nothing output: written beside, then renamed.
#include "plan/output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vexul::plan {

namespace {

bool write_file(const std::string& path, const std::string& content) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool written = std::fwrite(content.data(), 1, content.size(), f) == content.size();
  const int err = errno;
  const bool closed = std::fclose(f) == 0;
  if (!written) errno = err;
  return written && closed;
}

}  // namespace

bool write_all(const std::string& dir, const std::vector<OutputFile>& files, std::string& error) {
  std::vector<std::string> temps;
  auto fail = [&](const std::string& path) {
    error = path + ": " + std::strerror(errno);
    for (const std::string& t : temps) std::remove(t.c_str());
    return false;
  };
  for (const OutputFile& f : files) {
    const std::string temp = dir + "/" + f.name + ".tmp";
    temps.push_back(temp);
    if (!write_file(temp, f.content)) return fail(dir + "/" + f.name);
  }
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string path = dir + "/" + files[i].name;
    if (std::rename(temps[i].c_str(), path.c_str()) != 0) return fail(path);
  }
  return true;
}

}  // namespace vexul::plan
