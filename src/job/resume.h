// The resume file vexul.pos: the number of the hole whose boring began last.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace vexul {

class ResumeFile {
 public:
  // Opens the file, or creates it empty. Returns false, errno set, if neither
  // works, or if its directory takes no new file (each write makes one).
  // durable: every write also reaches the disk (a real machine).
  bool open(const std::string& path, bool durable);
  bool is_open() const;
  // The number at the start of the file; 0 when it holds none.
  uint16_t read_number();
  // Replaces the content with the number alone ("%d"). The number reaches the
  // operating system before this returns (the disk too when durable); a write
  // cut off halfway leaves the old number or the new one.
  void write_number(uint16_t number);
  void flush();
  void close();

 private:
  void sync_directory() const;

  std::string path_;
  std::string new_path_;  // path_ + ".new": each number is written here first
  std::string dir_path_;  // the directory that holds both, for its fsync
  bool durable_ = false;
  bool open_ = false;
};

// The number at the start of an open resume file; 0 when it holds none.
uint16_t read_resume_number(std::FILE* f);

enum class ResumeResult { ready, file_failed };

// The resume phase: prompt window, open and read the file, the question when
// the stored position is above 0 (N or n makes it 0), the key help, status
// window active again. point2 takes the resume position; ch the answer.
ResumeResult resume_phase(ResumeFile& file, const std::string& path, bool durable,
                          uint16_t& point2, unsigned char& ch);

}  // namespace vexul
