// The operator's texts, converted once from this file's UTF-8.
#include "job/texts.h"

#include "platform/cp866.h"

namespace vexul {

const Texts kTexts{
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
};

}  // namespace vexul
