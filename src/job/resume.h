// The resume file vexul.pos: the number of the hole whose boring began last.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "pc/pc.h"
#include "platform/files.h"
#include "platform/outcome.h"

namespace vexul {

class ResumeFile {
 public:
  // Opens the file, or creates it empty. When neither works the outcome
  // names the file and the system's reason, or what stands there when it is
  // not a regular file, under failure (the resume file's own text unless
  // told; nullptr: the file's name alone). durable: every write also reaches the disk (a real machine).
  // Every read, write, sync and rename of the file goes through disk, which
  // outlives the file's use (the syncs of a durable file: the new file's
  // data before the rename, the directory's entry after it).
  Outcome open(Disk& disk, const std::string& path, bool durable, const char* failure = kOpenFailure);
  static constexpr const char* kOpenFailure = "Invalid file name TMP";  // the operator's text, kept as it stands
  const std::string& path() const { return path_; }
  bool is_open() const;
  // The number at the start of the file; 0 when it holds none.
  uint16_t read_number();
  // Replaces the content with the number alone ("%d"). The number reaches the
  // operating system before this returns (the disk too when durable). Where
  // the directory takes new files a write cut off halfway leaves the old
  // number or the new one; where it does not, or where the new file cannot
  // be written (a full disk), the file is written over in place, from then
  // on. Returns false when the write failed both ways; the first failure is
  // kept.
  bool write_number(uint16_t number);
  // The same with any text: the places of boards. what names the record in
  // a failure ("hole <number>" when empty).
  bool write_text(const std::string& text, uint16_t number, const std::string& what = "");
  // The whole content, at most limit bytes; fails naming the file when it
  // cannot be read or holds more.
  Outcome read_text(std::string& text, size_t limit);
  void close();

  bool in_place() const { return in_place_fd_ >= 0; }
  bool write_failed() const { return failed_errno_ != 0; }
  int failed_errno() const { return failed_errno_; }
  uint16_t failed_number() const { return failed_number_; }
  // "hole 12", or what the failed write named ("job 2, hole 12").
  std::string failed_record() const;

 private:
  bool replace_whole(const char* text, size_t length);
  bool write_in_place(const char* text, size_t length);
  bool open_in_place();

  std::string path_;
  std::string new_path_;  // path_ + ".new": each number is written here first
  std::string dir_path_;  // the directory that holds both, for its fsync
  int in_place_fd_ = -1;  // open when the directory takes no new file
  bool durable_ = false;
  bool open_ = false;
  int failed_errno_ = 0;
  uint16_t failed_number_ = 0;
  std::string failed_what_;
  Disk* disk_ = nullptr;  // from open
};

// The number at the start of a resume file's text; 0 when it holds none.
uint16_t read_resume_number(const std::string& text);

// Opens the resume file on the PC's disk, durable on a real machine, or
// fails as the resume phase does ("Invalid file name TMP").
Outcome open_resume_file(Pc& pc, ResumeFile& file, const std::string& path);

// The resume phase: prompt window, open and read the file (through the PC's
// disk, every write reaching it on a real machine), the question when the
// stored position is above 0 (N or n makes it 0), the key help, status
// window active again. resume_from takes the resume position; ch the answer.
// Fails, with the system's reason or what stands at path, when the file
// cannot be opened.
Outcome resume_phase(Pc& pc, ResumeFile& file, const std::string& path, uint16_t& resume_from, unsigned char& ch);

}  // namespace vexul
