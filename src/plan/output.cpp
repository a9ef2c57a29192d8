// All-or-nothing output: every file written new beside its place, every place
// checked, then the renames, undone in reverse if one of them fails.
#include "plan/output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/stop.h"

namespace vexul::plan {

namespace {

constexpr const char* kOldStands = "; every file there stands as it was";

// A place a new file cannot be renamed into, or one that must not be
// replaced: why, or empty when it takes the file.
std::string place_fault(Disk& disk, const std::string& path, const struct stat* keep) {
  struct stat st;
  if (disk.lstat(path, st) != 0) return errno == ENOENT ? "" : std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return "is a directory";
  if (keep != nullptr && st.st_dev == keep->st_dev && st.st_ino == keep->st_ino)
    return "is the drill file itself";
  return "";
}

// One file moved into its place, and how to take it back out.
struct Placed {
  std::string temp, path;
  bool exchanged = false;  // temp now holds the old file
  bool had_old = false;    // set aside under temp by rename (no exchange)
  bool old_aside = false;  // a failed place left the old file set aside, under temp
};

// Renames temp over path so that the old file can be put back: exchanged
// with it where the file system can, else the old file set aside first.
bool place(Disk& disk, const std::string& temp, const std::string& path, Placed& placed) {
  placed = {temp, path};
  if (disk.rename(temp, path, RENAME_EXCHANGE) == 0) {
    placed.exchanged = true;
    return true;
  }
  if (errno == ENOENT) return disk.rename(temp, path, RENAME_NOREPLACE) == 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
  // No exchange here: the old file goes aside under a name of its own.
  const std::string aside = temp + ".old";
  if (disk.rename(path, aside, RENAME_NOREPLACE) == 0) {
    placed.had_old = true;
    if (disk.rename(temp, path, 0) == 0) {
      placed.temp = aside;
      return true;
    }
    const int err = errno;
    if (disk.rename(aside, path, 0) != 0) {
      placed.old_aside = true;
      placed.temp = aside;
    }
    errno = err;
    return false;
  }
  if (errno == ENOENT) return disk.rename(temp, path, RENAME_NOREPLACE) == 0;
  return false;
}

// Puts back what placed replaced; false when that failed.
bool take_back(Disk& disk, const Placed& placed) {
  if (placed.exchanged) {
    if (disk.rename(placed.temp, placed.path, RENAME_EXCHANGE) != 0) return false;
    disk.unlink(placed.temp);
    return true;
  }
  if (placed.had_old) return disk.rename(placed.temp, placed.path, 0) == 0;
  return disk.unlink(placed.path) == 0;
}

// Every file into its place, with the stop signals held back: a stop comes
// after the whole new set stands, or after a failed rename put the old back.
Outcome place_all(Disk& disk, const std::string& dir, const std::vector<OutputFile>& files,
                  std::vector<FileBeside>& temps) {
  const StopSignalsHeld held;
  std::vector<Placed> placed(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    if (place(disk, temps[i].path(), temps[i].final_path(), placed[i])) {
      temps[i].release();
      continue;
    }
    const std::string reason = temps[i].final_path() + ": " + std::strerror(errno);
    std::string still_new;
    if (placed[i].old_aside) still_new = files[i].name + " (gone: its old file is " + placed[i].temp + ")";
    for (size_t j = i; j-- > 0;)
      if (!take_back(disk, placed[j])) still_new += (still_new.empty() ? "" : ", ") + files[j].name;
    if (still_new.empty()) return Outcome::refusal("nothing written: " + reason + kOldStands);
    return Outcome::refusal("written only in part: " + reason + "; new: " + still_new +
                            "; every other file stands as it was");
  }
  for (const Placed& p : placed)
    if (p.exchanged || p.had_old) disk.unlink(p.temp);
  disk.sync_directory(dir);
  return Outcome();
}

}  // namespace

Outcome write_all(Disk& disk, const std::string& dir, const std::vector<OutputFile>& files, const std::string& keep) {
  auto fail = [](const std::string& path, const std::string& reason) {
    return Outcome::refusal("nothing written: " + path + ": " + reason + kOldStands);
  };
  // A folder named with -o that is not there yet is made, as an operator
  // naming build/kicad for a new board would expect.
  if (disk.make_folders(dir) != 0) return fail(dir, std::strerror(errno));
  struct stat keep_st;
  const bool keeping = disk.stat(keep, keep_st) == 0;
  std::vector<FileBeside> temps;  // removed with it, but for those put in place
  temps.reserve(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string path = dir + "/" + files[i].name;
    temps.emplace_back(disk);
    if (const std::string fault = place_fault(disk, path, keeping ? &keep_st : nullptr); !fault.empty())
      return fail(path, fault);
    if (!temps[i].create(path) || !temps[i].write(files[i].content) || !temps[i].finish(true))
      return fail(path, std::strerror(errno));
    check_stop();
  }
  const Outcome placed = place_all(disk, dir, files, temps);
  check_stop();  // a signal held back while the set went into place
  return placed;
}

}  // namespace vexul::plan
