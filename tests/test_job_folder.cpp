// The job folder and what stands in it while the drill works: one run per
// folder, a job file that changes under the drill, a sensor stuck on, and a
// CAD drill file given to the controller itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "fakes.h"
#include "job/sequence.h"
#include "motion/wiring.h"
#include "platform/folder_lock.h"
#include "run_support.h"
#include "sim/machine.h"

namespace vexul::test {
namespace {

// cof 20/20: 5 units a full X step, 2.5 a half Y step; thresholds of 4 units.
constexpr const char* kConfig = "1 20 20 0.004 0.004 80 4 30 4 6 10 4 4\n";
constexpr const char* kHoles = "X+01012Y+00507\nX+01030Y+00520\nX+01041Y+00497\n";

// --- One run per job folder ----------------------------------------------------

// Given a run that holds the folder (here this test), a second run there
// should be refused before the PC is chosen, naming the first one's
// process: no port claimed, no machine file made or rewritten, nothing
// written; once the first lets go, a run works again.
TEST(JobFolder, ASecondRunInTheFolderIsRefusedNamingTheFirst) {
  ScratchDir dir;
  dir.write("vexul.cfg", kConfig);
  dir.write("board.drl", kHoles);
  ScratchDir fresh;  // a folder where no run has made the machine's file yet
  fresh.write("vexul.cfg", kConfig);
  fresh.write("board.drl", kHoles);
  ASSERT_EQ(run_vexul(dir, {{"board.drl"}, "NN"}).status, 0);
  const std::string machine_before = dir.read("machine.json"), log_before = dir.read("vexul.log");
  for (const ScratchDir* d : {&dir, &fresh}) {
    SCOPED_TRACE(d == &dir ? "a machine file there" : "no machine file yet");
    Disk disk;
    FolderLock first;
    ASSERT_TRUE(first.take(disk, d->file("vexul.lock")).ok());
    EXPECT_EQ(d->read("vexul.lock"), std::to_string(::getpid()) + "\n");
    RunResult r = run_vexul(*d, {{"board.drl"}, "NN"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vexul: another run works in this folder (process " + std::to_string(::getpid()) +
                         ", vexul.lock); one run per job folder\n");
    EXPECT_EQ(r.out, "");
    if (d == &dir) {
      EXPECT_EQ(dir.read("machine.json"), machine_before) << "the machine's file as the first run left it";
      EXPECT_EQ(dir.read("vexul.log"), log_before);
    } else {
      for (const char* name : {"machine.json", "vexul.log", "vexul.tmp", "vexul.pos"})
        EXPECT_FALSE(fresh.exists(name)) << name;
    }
  }
  EXPECT_FALSE(dir.exists("vexul.lock")) << "let go and removed";
  RunResult r = run_vexul(dir, {{"board.drl"}, "NN"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(machine_state(dir)["plunges"].size(), 6u);
  EXPECT_FALSE(dir.exists("vexul.lock"));
}

// --- The job file under the drill ------------------------------------------------

// The machine, with a hand in the folder: at the first plunge it changes
// vexul.tmp, as another program or a second run would.
class HandInTheFolder : public PortBackend {
 public:
  HandInTheFolder(sim::Machine& m, std::function<void()> change) : machine_(m), change_(std::move(change)) {}
  void write_data(uint8_t v) override {
    const size_t before = machine_.plunges().size();
    machine_.write_data(v);
    if (before == 0 && machine_.plunges().size() == 1 && change_) change_();
  }
  uint8_t read_status() override { return machine_.read_status(); }
  uint8_t read_control() override { return machine_.read_control(); }
  void write_control(uint8_t v) override { machine_.write_control(v); }

 private:
  sim::Machine& machine_;
  std::function<void()> change_;
};

// 300 holes 10 units apart along X: more lines than the reader takes in at
// its first read, so a change further on is met as the job goes.
std::string long_job() {
  std::string s;
  char line[32];
  for (int i = 0; i < 300; ++i) {
    std::snprintf(line, sizeof line, "X+%05dY+00100\n", 100 + 10 * i);
    s += line;
  }
  return s;
}

struct Outcome3 {
  int status;
  std::string err, resume;
  std::vector<sim::Plunge> plunges;
};

Outcome3 run_in_process(const std::string& holes, const std::function<void(const std::string&)>& change) {
  ScratchDir dir;
  dir.write("vexul.cfg", kConfig);
  dir.write("board.drl", holes);
  const std::string here = std::filesystem::current_path();
  EXPECT_EQ(chdir(dir.path().c_str()), 0);
  sim::Params p;
  p.start_pattern_x = p.start_pattern_y = p.start_pattern_tool = 10;
  PcParts parts;
  parts.clock = make_virtual_clock(1700000000);
  sim::Machine machine(*parts.clock, p);
  parts.port = std::make_unique<HandInTheFolder>(machine, change ? [&] { change(dir.file("vexul.tmp")); }
                                                                  : std::function<void()>());
  auto terminal = std::make_unique<ScriptedTerminal>();
  terminal->keys = {'N'};
  parts.terminal = std::move(terminal);
  Pc pc(std::move(parts));
  testing::internal::CaptureStderr();
  Outcome3 o;
  o.status = run_job(pc, "board.drl");
  o.err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(chdir(here.c_str()), 0);
  o.resume = dir.read("vexul.pos");
  o.plunges = machine.plunges();
  EXPECT_EQ(machine.tool(), 0) << "the tool raised";
  EXPECT_EQ(machine.x(), 0) << "the table homed";
  EXPECT_EQ(machine.y(), 0);
  return o;
}

void append(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::app) << text;
}

void cut_to(const std::string& path, size_t bytes) { std::filesystem::resize_file(path, bytes); }

// Given the job file appended to, cut short at a line end or inside a line,
// or one of its lines rewritten during the job, the run should bore every
// hole before the change where a clean run bores it, nothing after it and
// nothing astray, and end as an alarm does: the message, status 1, the
// resume file at the last hole bored.
TEST(JobFileUnderTheDrill, AJobFileChangedDuringTheJobEndsItAsAnAlarm) {
  const std::string job = long_job();
  const Outcome3 clean = run_in_process(job, nullptr);
  ASSERT_EQ(clean.status, 0) << clean.err;
  ASSERT_EQ(clean.plunges.size(), 300u);
  const std::string what = "the job file vexul.tmp changed during the job: ";
  struct Case {
    const char* name;
    std::function<void(const std::string&)> change;
    std::string message;
    size_t bored;
  };
  const std::vector<Case> cases = {
      {"20 lines appended", [](const std::string& p) {
         for (int i = 0; i < 20; ++i) append(p, "X+00050Y+00050\n");
       },
       what + "it holds more than the 300 holes written", 300},
      {"cut at the end of line 280", [](const std::string& p) { cut_to(p, 280 * 15); },
       what + "it ends after 280 of the 300 holes written", 280},
      {"cut inside line 281", [](const std::string& p) { cut_to(p, 280 * 15 + 8); },
       what + "its line for hole 281 is not the one written", 280},
      {"line 290 rewritten", [](const std::string& p) {
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(289 * 15);
         f << "X+00500Y+00500";
       },
       what + "its line for hole 290 is not the one written", 289},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome3 o = run_in_process(job, c.change);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(without_end_line(o.err), c.message + "\n");
    EXPECT_EQ(o.resume, std::to_string(c.bored));
    ASSERT_EQ(o.plunges.size(), c.bored) << "no hole after the change, none astray";
    for (size_t i = 0; i < c.bored; ++i) {
      EXPECT_EQ(o.plunges[i].x, clean.plunges[i].x) << "hole " << i + 1;
      EXPECT_EQ(o.plunges[i].y, clean.plunges[i].y) << "hole " << i + 1;
    }
  }
}

// --- A sensor stuck on -------------------------------------------------------------

// Given a plunge-end sensor that answers with the tool at its top, the run
// should end at the first hole as for a sensor that never answers: the
// message, status 1, the resume file at that hole, nothing bored; once the
// sensor is mended a restart with Y bores every hole.
TEST(StuckSensor, ASensorAnsweringBeforeThePlungeIsAnAlarm) {
  ScratchDir dir;
  dir.write("vexul.cfg", kConfig);
  dir.write("board.drl", kHoles);
  dir.write("machine.json", R"({"params": {"inject": {"sensor": "always"}}})");
  RunResult r = run_vexul(dir, {{"board.drl"}, "N"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(without_end_line(r.err), "the plunge-end sensor answered before the plunge at hole 1\n");
  EXPECT_EQ(dir.read("vexul.pos"), "1");
  nlohmann::json m = machine_state(dir);
  EXPECT_EQ(m["plunges"].size(), 0u);
  EXPECT_EQ(m["state"]["tool"], 0);
  EXPECT_EQ(m["state"]["x"], 0);
  EXPECT_EQ(m["state"]["y"], 0);
  m["params"]["inject"]["sensor"] = "normal";
  dir.write("machine.json", m.dump());
  r = run_vexul(dir, {{"board.drl"}, "NY"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(machine_state(dir)["plunges"].size(), 3u);
  EXPECT_EQ(dir.read("vexul.pos"), "0");
}

// --- A drill file given to the controller -------------------------------------------

std::string source_file(const std::string& name) {
  std::ifstream in(VEXUL_SOURCE_DIR "/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

size_t coordinate_lines(const std::string& text) {
  size_t n = text[0] == 'X' || text[0] == 'Y';
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
    n += at + 1 < text.size() && (text[at + 1] == 'X' || text[at + 1] == 'Y');
  return n;
}

// Given a CAD drill file or a G-code program in place of a hole file, the
// run should be refused before anything moves, naming the first line that
// shows what the file is, and point to vexul-plan; the machine's own hole
// files, signed, zero-padded or blank-padded, with their text lines, and the
// demo's own file, are bored as they always were.
TEST(DrillFileToTheController, IsRefusedBeforeAnythingMovesNamingTheLineThatShowsIt) {
  struct Case {
    std::string file;
    std::string err;  // behind "board.drl: line "; empty: bored
  };
  const std::string hint = ". This is no hole file of the machine's; a CAD drill file goes through vexul-plan first\n";
  const std::string easyeda =
      "M48\nINCH,LZ\n;FILE_FORMAT=2:4\nT01C0.0120\nT02C0.0360\n%\nT01\nX011100Y019000\nX011500Y014700\nT02\n"
      "X012000Y015000\nM30\n";
  const std::string demo = source_file("examples/board.drl"), kicad = source_file("examples/kicad-board.drl");
  ASSERT_FALSE(demo.empty());
  ASSERT_FALSE(kicad.empty());
  const std::vector<Case> cases = {
      // Every coordinate line of an INCH,LZ file looks like a zero-padded one.
      {easyeda, "2: \"INCH,LZ\": the unit line of a CAD drill file"},
      {"M48\nMETRIC\nT1C0.8\n%\nT1\nX120.65Y-80.01\nX123.19Y-80.01\nM30\n",
       "2: \"METRIC\": the unit line of a CAD drill file"},
      {kicad, "7: \"FMAT,2\": the number format line of a CAD drill file"},
      {"M48\nMETRIC,TZ,000.000\nT1C0.8\n%\n", "2: \"METRIC,TZ,000.000\": the unit line of a CAD drill file"},
      {"M48\n;FILE_FORMAT=2:4\nFMAT,2\nT1C0.8\n%\n", "3: \"FMAT,2\": the number format line of a CAD drill file"},
      {"M48\n;Layer_Color=9474304\nT1F00S00C0.0280\n%\n",
       "3: \"T1F00S00C0.0280\": a tool defined with its size, as a CAD drill file defines it"},
      // No header at all: the tool is defined in the body.
      {"%\nT1C.015F095S3\nX01095Y01056\nX01095Y0127\nM30\n",
       "2: \"T1C.015F095S3\": a tool defined with its size, as a CAD drill file defines it"},
      {"%\nT1\nX011100Y019000\nT2\nX012000Y015000\nM30\n", "2: \"T1\": a change of tool, as a CAD drill file makes it"},
      // The tool changed on a hole's own line, as vexul-plan also reads it.
      {";Holesize 1 = 0.0120 inch\nT1X011100Y019000\nX011500Y014700\nM30\n",
       "2: \"T1X011100Y019000\": a change of tool, as a CAD drill file makes it"},
      // Lines ended by a lone carriage return: to the reader, and so in the
      // message, one text line.
      {"M48\rINCH,LZ\rT01C0.0120\r%\rT01\rX011100Y019000\rM30\r", "1: \"INCH,LZ\": the unit line of a CAD drill file"},
      {"%\nX011100Y019000\nM72\nX012000Y015000\n", "3: \"M72\": the unit of a CAD drill file's coordinates"},
      {"%\nX011100Y019000G85X011500Y019000\n",
       "2: \"X011100Y019000G85X011500Y019000\": a G-code command (a slot, a route) among the coordinates"},
      {"X+00100Y+00100\nX1.5Y2.5\n", "2: \"X1.5Y2.5\": the 1 after X stands where the sign goes and would be passed over"},
      {"(drill program)\nG21\nG90\nG00 X10.0 Y20.0\nM30\n", "2: \"G21\": a G-code command, which this machine does not run"},
      {"%\nN10 G81 X10 Y20 Z-1\n", "2: \"N10 G81 X10 Y20 Z-1\": a G-code command, which this machine does not run"},
      {"g20\ng90\ng00 x0.1 y0.2\ng01 z-0.07 f3\nm30\n", "1: \"g20\": a G-code command, which this machine does not run"},
      {"(board A)\nG81 X10 Y20 (a via) ; first\n",
       "2: \"G81 X10 Y20 (a via) ; first\": a G-code command, which this machine does not run"},
      {"X+01012Y-00507\nX-01030Y+00520\n", ""},
      {"X01012Y00507\nX01030Y00520\n", ""},
      {"X+ 1012Y+  507\nX+ 1030Y+  520\n", ""},
      // A lone carriage return inside a hole's line: the rest is the same line's text.
      {"X+1012Y-507\rX1.5\nX-01030Y+00520\n", ""},
      {"%\nM48 demo board\nD 0.80mm 2\nX+01012Y+00507\nX+01030Y+00520\nM30\n", ""},
      {"T5 no size 2\nX+01012Y+00507\nX+01030Y+00520\n", ""},
      {demo, ""},
  };
  for (const Case& c : cases) {
    for (bool crlf : {false, true}) {
      std::string file = c.file;
      if (crlf)
        for (size_t at = file.find('\n'); at != std::string::npos; at = file.find('\n', at + 2)) file.insert(at, "\r");
      SCOPED_TRACE(file);
      ScratchDir dir;
      dir.write("vexul.cfg", kConfig);
      dir.write("board.drl", file);
      RunResult r = run_vexul(dir, {{"board.drl"}, "NN"});
      const nlohmann::json m = machine_state(dir);
      if (c.err.empty()) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(m["plunges"].size(), coordinate_lines(c.file));
        continue;
      }
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "board.drl: line " + c.err + hint);
      EXPECT_EQ(m["plunges"].size(), 0u);
      EXPECT_EQ(m["params"]["control_start"], 0x0C) << "the port as it was: nothing moved";
    }
  }
  // Through a pipe the same: read once, before anything moves.
  ScratchDir dir;
  dir.write("vexul.cfg", kConfig);
  dir.write("easyeda.drl", easyeda);
  RunOptions piped;
  piped.program = "/bin/bash";
  piped.args = {"-c", std::string("exec '") + VEXUL_BINARY + "' <(cat easyeda.drl)"};
  piped.keys = "NN";
  RunResult r = run_vexul(dir, piped);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(": line 2: \"INCH,LZ\": the unit line of a CAD drill file" + hint), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "") << "no \"Wait...\": the start-up never began";
  EXPECT_EQ(machine_state(dir)["plunges"].size(), 0u);
}

// Given any real drill file that vexul-plan reads, the controller should
// refuse it with the way to vexul-plan, and bore nothing.
TEST(DrillFileToTheController, EveryRealDrillFileIsRefused) {
  const std::string samples = drill_samples_dir();
  if (!std::filesystem::is_directory(samples)) GTEST_SKIP() << "no drill samples at " << samples;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(samples)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 5 && (name.substr(name.size() - 5) == ".json" || name.substr(name.size() - 3) == ".md")) continue;
    SCOPED_TRACE(name);
    ++files;
    ScratchDir dir;
    dir.write("vexul.cfg", kConfig);
    std::filesystem::copy_file(entry.path(), dir.file("board.drl"));
    RunResult r = run_vexul(dir, {{"board.drl"}, "NN"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("board.drl: line ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("a CAD drill file goes through vexul-plan first"), std::string::npos) << r.err;
    EXPECT_EQ(machine_state(dir)["plunges"].size(), 0u);
  }
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace vexul::test
