// The operator's texts, each once, in code page 866 as the screen shows them:
// Russian, the machine's own, and English on request, in the same places.
#pragma once
#include <string>

#include "platform/outcome.h"

namespace vexul {

struct Texts {
  std::string order_question;   // "Оптимизировать файл 'Y' 'N':\r\n"
  std::string holes_total;      // "Всего дырок %d"
  std::string hole_current;     // "Текущая дырка %d"
  std::string resume_question;  // two rows, with the resume position
  std::string help_pause;       // " Пауза  - 'P'\r\n"
  std::string help_cancel;      // " Отмена - 'ESC'"
  std::string next_position;    // "Следующая позиция: %s "
  std::string offset_x;         // "Смещение по X=%f"
  std::string offset_y;         // "Смещение по Y=%f"
  std::string offset_steps;     // rows 5 and 6
  std::string accumulated;      // "Накопление ошибки X=%f Y=%f"
  std::string step_sums;        // "Кол-во шагов X=%f Y=%f\r\n"
  std::string hole_number;      // "Номер дырки = %i"
  // A board's run:
  std::string tool_change;      // three rows: the drill to fit, its holes, the jobs left; any key, ESC
  std::string board_progress;   // "Задание %d из %d, дырок платы %d, осталось %d"
  std::string board_resume;     // the plan and the job, before the resume question
  std::string record_of_plan_before;  // vexul.board holds this plan's place before it changed, not resumed
  std::string record_past_the_end;    // vexul.board holds a place past this plan's jobs or holes, not resumed
};

// Built once, before the program starts, from the UTF-8 of texts.cpp. Every
// English text takes the place of its Russian one and fits where it does:
// the keys stay Y, N, P and ESC.
extern const Texts kRussianTexts;
extern const Texts kEnglishTexts;

// The texts of a language by its name: "ru" (the default) or "en". Any
// other name is refused, from ("--lang ", "VEXUL_LANG=") before it.
Outcome texts_of_language(const std::string& name, const char* from, const Texts*& texts);

}  // namespace vexul
