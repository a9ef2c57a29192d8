// The picture's place, checked before anything is read or drawn.
#include "view/picture_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "picture/svg.h"
#include "platform/files.h"

namespace vexul::view {
namespace {

// The files that the runs of a job's folder read and write, and the files
// each is written to first.
constexpr const char* kFolderFiles[] = {"vexul.cfg", "vexul.travel", "vexul.tmp", "vexul.pos", "vexul.board",
                                        "vexul.log", "vexul.lock"};

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A name that the folder's runs, or vexul-plan, keep for a file of theirs.
bool is_a_folder_file(const std::string& name) {
  for (const char* f : kFolderFiles)
    if (name == f || name == std::string(f) + ".new") return true;
  return ends_with(name, ".plan.json");
}

// The same file, or the same name where it is not there yet.
bool same_file(Disk& disk, const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (disk.stat(a, sa) == 0 && disk.stat(b, sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return true;
  const auto norm = [](const std::string& p) { return std::filesystem::absolute(p).lexically_normal(); };
  return norm(a) == norm(b);
}

// What stands at output is a picture that vexul-view could have written, or
// an empty file made for it.
bool is_a_picture(Disk& disk, const std::string& output, const struct stat& st) {
  if (st.st_size == 0) return ends_with(output, ".svg");
  const Opened opened = open_regular(disk, output, O_RDONLY);
  if (!opened.ok()) return false;
  std::string head(picture::kSvgHead.size(), '\0');
  const ssize_t n = disk.read(opened.fd, head.data(), head.size());
  disk.close(opened.fd);
  return n == static_cast<ssize_t>(head.size()) && head == picture::kSvgHead;
}

}  // namespace

Outcome check_picture_target(Disk& disk, const std::string& output, const std::vector<std::string>& read) {
  for (const std::string& input : read)
    if (!input.empty() && same_file(disk, input, output)) return Outcome::refusal("the picture would be written over " + input);
  const std::string name = std::filesystem::path(output).filename().string();
  if (is_a_folder_file(name))
    return Outcome::refusal("the picture would be written over " + output + ", a file of the job's folder");
  struct stat st {};
  if (disk.lstat(output, st) != 0) return Outcome();
  if (!S_ISREG(st.st_mode) || !is_a_picture(disk, output, st))
    return Outcome::refusal(output + " is there and is not a picture of vexul-view; it is left as it stands");
  return Outcome();
}

}  // namespace vexul::view
