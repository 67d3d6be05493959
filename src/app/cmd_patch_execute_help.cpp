/*
 * Prints the detailed help of the execute command; help calls it through the registry's function
 * pointer, so no update starts. The text is for users and must be kept in step with the parameters
 * that Execute reads.
 */
#include "app/commands.h"

namespace korvex {

void TCMDPatchExecute::PrintHelp() {
  TCustomCMDCommand::PrintHelp();
  for (const char* line :
       {"", "Команда виконання апдейту.", "",
        "Перший параметр обов'язковий: \"ім'я файлу помилок\"!",
        "Другий параметр не обов'язковий: \"ім'я скрипта\" після якого необхідно перервати "
        "виконання оновлення",
        "", "Приклад:", "korvex.exe -execute c:\\out.out UPD1.0.9.8",
        "Буде виконане оновлення, лог збережено в c:\\out.out, оновлення перерветься після скрипта "
        "Upd1.1.1.0.2/010_ORV_lang_14651.sql",
        "", "Якщо при виконанні патчу відбулася помилка код повернення програми -1", ""}) {
    WriteConsoleLine(line);
  }
}

}  // namespace korvex
