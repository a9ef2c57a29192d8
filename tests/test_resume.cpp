// Tests of the resume file and the resume phase: the question, the number
// alone in the file, and a write that survives a killed program.
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "console/layout.h"
#include "fakes.h"
#include "run_support.h"
#include "job/resume.h"
#include "job/texts.h"

namespace vexul::test {
namespace {

class ResumeTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    dir = scratch.path();
    path = dir + "/vexul.pos";
    status_window(screen());
  }
  void TearDown() override {
    if (file.is_open()) file.close();
    PlatformTest::TearDown();
  }

  std::optional<std::string> content() const {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void store(const std::string& text) const { std::ofstream(path, std::ios::binary) << text; }

  // Screen text of the prompt window, row `row` (from 1), from column 1.
  std::string prompt_text(int row, size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i)
      text += static_cast<char>(screen().image().cells[10 + row - 1][19 + i].ch);
    return text;
  }
  static std::string without_line_end(std::string text) {
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) text.resize(text.size() - 2);
    return text;
  }

  ScratchDir scratch;
  std::string dir, path;
  ResumeFile file;
  Disk system_disk;
};

TEST_F(ResumeTest, TheResumePositionAndTheQuestion) {
  struct Case {
    const char* what;
    std::optional<std::string> stored;  // none: no resume file
    std::vector<int> keys;
    uint16_t point2;
    unsigned char ch;
    size_t keys_left;
  };
  const std::vector<Case> cases = {
      {"no file: created, no question", std::nullopt, {'y'}, 0, 0, 1},
      {"an empty file", "", {'y'}, 0, 0, 1},
      {"a file with 0", "0", {'y'}, 0, 0, 1},
      {"no number at the start", "abc 12", {'y'}, 0, 0, 1},
      {"12, answer Y", "12", {'Y'}, 12, 'Y', 0},
      {"12, answer y", "12", {'y', 'n'}, 12, 'y', 1},
      {"12, answer N", "12", {'N'}, 0, 'N', 0},
      {"12, answer n", "12", {'n'}, 0, 'n', 0},
      {"other keys are ignored", "12", {'a', '\r', 27, 'P', 'y'}, 12, 'y', 0},
      {"white space and a sign before the number", " \n+150\n", {'y'}, 150, 'y', 0},
      {"a number beyond 16 bits wraps", "65537", {'y'}, 1, 'y', 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(path);
    if (c.stored) store(*c.stored);
    term->keys.assign(c.keys.begin(), c.keys.end());
    uint16_t point2 = 999;
    unsigned char ch = 0;
    ASSERT_TRUE(resume_phase(pc(), file, path, point2, ch).ok());
    EXPECT_TRUE(file.is_open());
    EXPECT_EQ(point2, c.point2);
    EXPECT_EQ(ch, c.ch);
    EXPECT_EQ(term->keys.size(), c.keys_left);
    EXPECT_EQ(content(), c.stored ? *c.stored : "") << "the phase writes nothing";
    file.close();
  }
}

TEST_F(ResumeTest, TheQuestionStandsInThePromptWindow) {
  store("12");
  uint16_t point2 = 0;
  unsigned char ch = 0;
  EXPECT_THROW(resume_phase(pc(), file, path, point2, ch), InputEnded);
  char question[256];
  std::snprintf(question, sizeof question, kRussianTexts.resume_question.c_str(), 12);
  const std::string both(question);
  const size_t split = both.find("\r\n");
  ASSERT_NE(split, std::string::npos);
  EXPECT_EQ(prompt_text(1, split), both.substr(0, split));
  EXPECT_EQ(prompt_text(2, both.size() - split - 2), both.substr(split + 2));
}

TEST_F(ResumeTest, ThePromptWindowEndsWithTheKeyHelpAndTheStatusWindowActive) {
  for (const char* stored : {"0", "12"}) {
    SCOPED_TRACE(stored);
    store(stored);
    term->keys.assign({'n'});
    uint16_t point2 = 0;
    unsigned char ch = 0;
    ASSERT_TRUE(resume_phase(pc(), file, path, point2, ch).ok());
    const std::string pause = without_line_end(kRussianTexts.help_pause);
    const std::string cancel = kRussianTexts.help_cancel;
    EXPECT_EQ(prompt_text(1, 61), pause + std::string(61 - pause.size(), ' '));
    EXPECT_EQ(prompt_text(2, 61), cancel + std::string(61 - cancel.size(), ' '));
    EXPECT_EQ(prompt_text(3, 61), std::string(61, ' ')) << "the question is cleared";
    EXPECT_EQ(screen().image().cells[10][19].attr, kRed << 4 | kBrightWhite);
    screen().cprintf("#");
    EXPECT_EQ(screen().image().cells[0][19].ch, '#') << "the status window is active";
    EXPECT_EQ(screen().image().cells[0][19].attr, kBlue << 4 | kBrightWhite);
    file.close();
  }
}

TEST_F(ResumeTest, AFileThatCannotBeCreated) {
  uint16_t point2 = 5;
  unsigned char ch = 0;
  const Outcome opened = resume_phase(pc(), file, dir + "/missing/vexul.pos", point2, ch);
  EXPECT_FALSE(opened.ok());
  EXPECT_EQ(opened.errnum(), ENOENT);
  EXPECT_EQ(opened.report(), "Invalid file name TMP: No such file or directory");
  EXPECT_FALSE(file.is_open());
}

TEST_F(ResumeTest, EachWriteLeavesTheNumberAlone) {
  for (bool durable : {false, true}) {
    SCOPED_TRACE(durable ? "durable" : "not durable");
    store("150");
    ASSERT_TRUE(file.open(system_disk, path, durable).ok());
    EXPECT_EQ(file.read_number(), 150);
    file.write_number(1);
    EXPECT_EQ(content(), "1") << "visible at once to any other reader";
    file.write_number(2);
    EXPECT_EQ(content(), "2");
    file.write_number(65535);
    file.write_number(0);
    EXPECT_EQ(content(), "0");
    EXPECT_EQ(file.read_number(), 0);
    file.write_number(13);
    file.close();
    EXPECT_EQ(content(), "13");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1)
        << "no temporary file is left beside it";
  }
}

// Stands in for the disk's syncs and looks at the files at each call: what
// the synced file is and holds, and what the resume file holds by then.
class DiskLook : public Disk {
 public:
  explicit DiskLook(std::string dir) : dir_(std::move(dir)) {}
  bool sync_file(int fd) override {
    const std::string path = path_of_fd(fd);
    const std::string synced = path.empty() ? "?" : std::filesystem::path(path).filename().string();
    seen.push_back("sync " + synced + " holding " + held(synced) + ", vexul.pos " + held("vexul.pos"));
    return sync_file_works;
  }
  void sync_directory(const std::string& dir) override {
    seen.push_back(std::string("sync ") + (dir == dir_ ? "the directory" : dir) + ", vexul.pos " +
                   held("vexul.pos") + ", vexul.pos.new " + held("vexul.pos.new"));
  }

  std::vector<std::string> seen;
  bool sync_file_works = true;

 private:
  std::string held(const std::string& name) const {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    if (!in) return "gone";
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir_;
};

// A durable write: the new file written and synced, renamed over the old one,
// then the directory synced, for every number. A sync that fails keeps the
// old number; a file that is not durable syncs nothing.
TEST_F(ResumeTest, ADurableWriteSyncsTheNewFileBeforeTheRenameAndTheDirectoryAfter) {
  struct Case {
    const char* what;
    bool durable, sync_works;
    std::vector<std::string> seen;
    std::string left;
  };
  const std::vector<Case> cases = {
      {"durable", true, true,
       {"sync vexul.pos.new holding 12, vexul.pos 7", "sync the directory, vexul.pos 12, vexul.pos.new gone",
        "sync vexul.pos.new holding 13, vexul.pos 12", "sync the directory, vexul.pos 13, vexul.pos.new gone"},
       "13"},
      {"durable, the file's sync fails", true, false,
       {"sync vexul.pos.new holding 12, vexul.pos 7", "sync vexul.pos.new holding 13, vexul.pos 7"}, "7"},
      {"not durable", false, true, {}, "13"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store("7");
    DiskLook look(dir);
    look.sync_file_works = c.sync_works;
    ASSERT_TRUE(file.open(look, path, c.durable).ok());
    file.write_number(12);
    file.write_number(13);
    file.close();
    EXPECT_EQ(look.seen, c.seen);
    EXPECT_EQ(content(), c.left);
    EXPECT_FALSE(std::filesystem::exists(path + ".new"));
  }
}

// Given a folder that takes no new file, each number of a durable file is
// written over the file itself and synced before the write returns; the
// file is emptied first only for a number shorter than the one it holds.
TEST_F(ResumeTest, InPlaceEachDurableNumberIsSyncedBeforeTheWriteReturns) {
  store("150");
  RecordingDisk disk;
  disk.refuse_new_files = true;
  ASSERT_TRUE(file.open(disk, path, true).ok());
  ASSERT_TRUE(file.in_place());
  disk.seen.clear();
  EXPECT_TRUE(file.write_number(7));
  EXPECT_EQ(content(), "7");
  EXPECT_TRUE(file.write_number(65535));
  EXPECT_EQ(content(), "65535");
  EXPECT_EQ(disk.seen, (std::vector<std::string>{"truncate vexul.pos", "write vexul.pos", "sync vexul.pos",
                                                 "write vexul.pos", "sync vexul.pos"}));
  file.close();  // while the disk it writes through is still here
}

TEST_F(ResumeTest, OpenKeepsTheStoredNumber) {
  store("42");
  ASSERT_TRUE(file.open(system_disk, path, false).ok());
  EXPECT_EQ(file.read_number(), 42);
  EXPECT_EQ(file.read_number(), 42);
  EXPECT_EQ(content(), "42");
}

// Given a child that writes as fast as it can, a SIGKILL at any moment leaves
// one whole number: the old one or the new one, never a mix.
TEST_F(ResumeTest, AKilledWriterLeavesOneWholeNumber) {
  const std::vector<std::string> written = {"7", "65535"};
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(file.open(system_disk, path, false).ok());
    file.write_number(7);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (long n = 0;; ++n) {
        file.write_number(n % 2 == 0 ? 65535 : 7);
        if (n == 50 + round * 20 && write(ready[1], "r", 1) != 1) _exit(1);
      }
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::optional<std::string> left = content();
    ASSERT_TRUE(left.has_value());
    EXPECT_TRUE(*left == written[0] || *left == written[1]) << '"' << *left << '"';
    file.close();
  }
}

}  // namespace
}  // namespace vexul::test

namespace vexul::test {
namespace {

TEST_F(ResumeTest, InADirectoryThatTakesNoNewFileTheNumberIsWrittenInPlace) {
  for (bool durable : {false, true}) {
    SCOPED_TRACE(durable ? "durable" : "not durable");
    store("150");
    DirectoryWithoutNewFiles locked(dir);
    if (!locked.refuses_new_files()) GTEST_SKIP() << "no way here to make a directory refuse new files";
    DiskLook look(dir);
    const Outcome opened = file.open(look, path, durable);
    ASSERT_TRUE(opened.ok()) << opened.report();
    EXPECT_TRUE(file.in_place());
    EXPECT_EQ(file.read_number(), 150);
    std::vector<std::string> synced;
    for (uint16_t n : {7, 65535, 3}) {
      EXPECT_TRUE(file.write_number(n));
      EXPECT_EQ(content(), std::to_string(n)) << "the number alone, at once";
      const std::string held = std::to_string(n);
      if (durable) synced.push_back("sync vexul.pos holding " + held + ", vexul.pos " + held);
    }
    EXPECT_EQ(look.seen, synced) << "a durable file is synced after each write, with its number in it";
    file.close();  // while the disk it writes through is still here
    EXPECT_FALSE(file.write_failed());
    file.close();
    EXPECT_EQ(content(), "3");
  }
}

TEST_F(ResumeTest, AResumeFileThatIsNotARegularFileIsRefusedWithoutWaiting) {
  ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
  const Outcome opened = file.open(system_disk, path, false);
  EXPECT_FALSE(opened.ok());
  EXPECT_EQ(opened.report(), "Invalid file name TMP: " + path + ": is a FIFO, not a regular file");
  EXPECT_FALSE(file.is_open());
}

// Given a disk that fills up after the first number, the number that stood
// stays, the first failure is kept, and a later write that works again does
// not hide it.
TEST_F(ResumeTest, AFailedWriteIsToldAndTheFirstFailureKept) {
  for (bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "in place" : "renamed over");
    store("150");
    std::optional<DirectoryWithoutNewFiles> locked;
    if (in_place) {
      locked.emplace(dir);
      if (!locked->refuses_new_files()) GTEST_SKIP() << "no way here to make a directory refuse new files";
    }
    FillingDisk disk(1);
    ASSERT_TRUE(file.open(disk, path, false).ok());
    ASSERT_EQ(file.in_place(), in_place);
    EXPECT_TRUE(file.write_number(1));
    EXPECT_FALSE(file.write_number(2));
    EXPECT_FALSE(file.write_number(3));
    disk.room = true;
    EXPECT_EQ(content(), "1") << "a write that found no room leaves the number that stood";
    EXPECT_TRUE(file.write_number(4));
    EXPECT_EQ(content(), "4");
    EXPECT_TRUE(file.write_failed());
    EXPECT_EQ(file.failed_number(), 2);
    EXPECT_EQ(file.failed_errno(), ENOSPC);
    file.close();
    if (!in_place) {
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1) << "no temporary file is left";
    }
  }
}

}  // namespace
}  // namespace vexul::test
