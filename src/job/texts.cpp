// The operator's texts, converted once from this file's UTF-8.
#include "job/texts.h"

#include "platform/cp866.h"

namespace vexul {

const Texts kRussianTexts{
    to_cp866("Оптимизировать файл 'Y' 'N':\r\n"),
    to_cp866("Всего дырок %d"),
    to_cp866("Текущая дырка %d"),
    to_cp866("Внимание не нормальное завершение преведущего тех. процесса\r\n"
             "продолжить с преведущей позиции %d 'Y' 'N' с 0:"),
    to_cp866(" Пауза  - 'P'\r\n"),
    to_cp866(" Отмена - 'ESC'"),
    to_cp866("Следующая позиция: %s "),
    to_cp866("Смещение по X=%f"),
    to_cp866("Смещение по Y=%f"),
    to_cp866("Смещение в шагах X=%f Y=%f\r\n Остаток XO=%f YO=%f"),
    to_cp866("Накопление ошибки X=%f Y=%f"),
    to_cp866("Кол-во шагов X=%f Y=%f\r\n"),
    to_cp866("Номер дырки = %i"),
    to_cp866(" Смена сверла: установите сверло %s\r\n"
             " Дырок в задании: %d, заданий осталось: %d\r\n"
             " Любая клавиша - дальше, 'ESC' - отмена"),
    to_cp866("Задание %d из %d, дырок платы %d, осталось %d"),
    to_cp866("Плата %s: задание %d, сверло %s\r\n"),
    to_cp866("vexul.board: запись плана до изменения (%s),\r\nне продолжается\r\n"),
    to_cp866("vexul.board: задание %d, дырка %d - за концом плана,\r\nне продолжается\r\n"),
};

// Each row starts where the Russian one starts and stays clear of the
// window's right edge and of the clock's columns (53 on), as that one does.
const Texts kEnglishTexts{
    "Order the holes 'Y' 'N':\r\n",
    "Holes in all %d",
    "Current hole %d",
    "Attention: the previous job did not end normally\r\n"
    "go on from the previous position %d 'Y' 'N' from 0:",
    " Pause  - 'P'\r\n",
    " Cancel - 'ESC'",
    "Next position: %s ",
    "Offset X=%f",
    "Offset Y=%f",
    "Steps of the move X=%f Y=%f\r\n Remainder XO=%f YO=%f",
    "Error summed X=%f Y=%f",
    "Step sums X=%f Y=%f\r\n",
    "Hole number = %i",
    " Tool change: fit the drill %s\r\n"
    " Holes in the job: %d, jobs left: %d\r\n"
    " Any key - go on, 'ESC' - cancel",
    "Job %d of %d, board holes %d, left %d",
    "Board %s: job %d, drill %s\r\n",
    "vexul.board: the plan's place before it changed (%s),\r\nnot resumed\r\n",
    "vexul.board: job %d, hole %d lies past the plan's end,\r\nnot resumed\r\n",
};

Outcome texts_of_language(const std::string& name, const char* from, const Texts*& texts) {
  if (name == "ru") {
    texts = &kRussianTexts;
  } else if (name == "en") {
    texts = &kEnglishTexts;
  } else {
    return Outcome::refusal(std::string("vexul: ") + from + name +
                            ": the screen speaks \"ru\" (Russian, the default) or \"en\" (English)");
  }
  return Outcome();
}

}  // namespace vexul
