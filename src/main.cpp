// The controller program of the three-axis PCB boring machine: one argument,
// The controller program of the three-axis PCB boring machine: one argument,
// the hole file, or the plan of a whole board. The platform comes from the
// environment (see docs/operating.md).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/board_plan.h"
#include "job/sequence.h"
#include "job/texts.h"
#include "pc_choice.h"
#include "platform/report.h"
#include "platform/stop.h"
#include "version.h"

namespace {

constexpr const char* kHelp =
    "Usage: vexul [--lang en|ru] HOLEFILE\n"
    "       vexul [--lang en|ru] BOARD.plan.json\n"
    "Bores the holes of HOLEFILE on the PCB boring machine, or every job of the\n"
    "board that vexul-plan planned, each after its tool change, with the machine\n"
    "constants of vexul.cfg in the current directory; writes vexul.tmp (the\n"
    "job), vexul.pos (the resume file), vexul.board (the places of boards cut\n"
    "short) and vexul.log (the run log) there.\n"
    "\n"
    "  --lang en    the screen's texts in English (ru: Russian, the default)\n"
    "  --help       show this text\n"
    "  --version    show the version and the git revision\n"
    "\n"
    "Environment: VEXUL_PORT (sim or /dev/parportN), VEXUL_CLOCK (real or\n"
    "virtual), VEXUL_RT (0: no real-time priority, memory lock or CPU latency\n"
    "request), VEXUL_MACHINE (the simulated machine's file), VEXUL_LANG (en or\n"
    "ru, as --lang).\n"
    "A hole file whose name begins with a dash is given as ./-name.\n"
    "See vexul(1) and vexul.cfg(5).\n";

// The screen's language: --lang before the argument, else VEXUL_LANG, else
// Russian. first is left at the argument.
vexul::Outcome language(int argc, char** argv, int& first, const vexul::Texts*& texts) {
  texts = &vexul::kRussianTexts;
  first = 1;
  if (argc > 1 && std::strcmp(argv[1], "--lang") == 0) {
    first = 3;
    if (argc < 3) return vexul::Outcome::refusal("vexul: --lang needs a language: en or ru");
    return vexul::texts_of_language(argv[2], "--lang ", texts);
  }
  const char* env = std::getenv("VEXUL_LANG");
  if (env == nullptr || *env == '\0') return vexul::Outcome();
  return vexul::texts_of_language(env, "VEXUL_LANG=", texts);
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  const vexul::Texts* texts = nullptr;
  if (const vexul::Outcome chosen = language(argc, argv, first, texts); !chosen.ok()) {
    std::fprintf(stderr, "%s\n", vexul::visible(chosen.report()).c_str());
    return 1;
  }
  argc -= first - 1;
  argv += first - 1;
  if (argc < 2) {
    std::fputs(vexul::kUsage, stdout);
    return 1;
  }
  if (std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s\n", vexul::version_line("vexul").c_str());
    return 0;
  }
  // Before the terminal goes raw: a Ctrl-C from here on leaves it restored.
  vexul::install_stop_handlers();
  // A plan, known by its content, is a whole board: the plan and every hole
  // file it names are checked before anything else is had or moved.
  // The board and the lock are had before the PC, through a disk of their
  // own, which outlives the lock.
  vexul::Disk disk;
  vexul::Board board;
  bool is_board = false;
  try {
    if (const vexul::Outcome read = vexul::board_of_argument(disk, argv[1], board, is_board); !read.ok()) {
      std::fprintf(stderr, "vexul: %s\n", vexul::visible(read.report()).c_str());
      return 1;
    }
  } catch (const vexul::Stop& stop) {
    return 128 + stop.signo;
  }
  // One run per job folder, before the PC is chosen: a run that the lock
  // refuses claims no port and makes or rewrites no machine file.
  vexul::FolderLock folder;
  if (const vexul::Outcome taken = vexul::take_job_folder(disk, folder); !taken.ok()) {
    std::fprintf(stderr, "%s\n", vexul::visible(taken.report()).c_str());
    return 1;
  }
  vexul::PcChoice choice = vexul::pc_from_env();
  if (!choice.chosen.ok()) {
    // It may hold a path or a value from the environment: shown, not obeyed.
    std::fprintf(stderr, "%s\n", vexul::visible(choice.chosen.report()).c_str());
    return 1;
  }
  choice.pc->speak(*texts);
  return vexul::run_job(*choice.pc, argv[1], is_board ? &board : nullptr, &folder);
}
