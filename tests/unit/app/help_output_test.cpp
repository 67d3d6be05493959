/*
 * Runs the built executable as a child process and compares its whole console output with the
 * expected help texts. The expected pages are lists of lines, framed by a common header and
 * trailer and put through ConsoleForm before the comparison. A second test gives near-miss
 * switches and checks that no command output appears for them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../support/program_run.h"
#include "../../support/temp_folder.h"

namespace korvex::test {
namespace {

using Text = std::vector<std::string>;

// One string is one output line, so the empty strings are blank lines that the comparison counts.
const Text kHeader = {"", "", "Виконання операцій у консольному режимі.", "", "Інформація", ""};
const Text kTrailer = {"", "", "Для завершення натисніть [Enter]"};

// Appends the parts in the order given; a page is always header, body, trailer here.
Text Join(std::initializer_list<Text> parts) {
  Text all;
  for (const Text& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(HelpCommandTest, PrintsExactlyTheHelpTexts) {
  // The order follows the command registry, so a new command needs a line here at its registry
  // position. Trailing spaces count, because whole lines are compared.
  const Text list = {"KORVEX -COMMAND [-PARAMS]",
                     "",
                     "Ключ -COMMAND одна з операцій: ",
                     "  -HELP   інформація про режими роботи консольного режиму",
                     "  -EXTRACT   видубуток файлу апдейту ",
                     "  -EXECUTE   виконання апдейту ",
                     "  -PLAN   план виконання апдейту без змін у БД",
                     "  -BACKUP   резервна копія бази даних ",
                     "  -RESTORE   відновлення бази даних з резервної копії "};
  // Neighbouring literals without a comma between them form one line, as in the sentence about the
  // second parameter. The two empty strings at the end add to the two that open the trailer, which
  // gives four blank lines before the closing prompt.
  const Text execute = {
      "KORVEX -EXECUTE [-PARAMS]",
      "",
      "Команда виконання апдейту.",
      "",
      "Перший параметр обов'язковий: \"ім'я файлу помилок\"!",
      "Другий параметр не обов'язковий: \"ім'я скрипта\" після якого необхідно перервати "
      "виконання оновлення",
      "",
      "Приклад:",
      "korvex.exe -execute c:\\out.out UPD1.0.9.8",
      "Буде виконане оновлення, лог збережено в c:\\out.out, оновлення перерветься після скрипта "
      "Upd1.1.1.0.2/010_ORV_lang_14651.sql",
      "",
      "Якщо при виконанні патчу відбулася помилка код повернення програми -1",
      "",
      ""};
  // One empty string at the end here, not two, so three blank lines precede the closing prompt.
  const Text extract = {"KORVEX -EXTRACT [-PARAMS]",
                        "",
                        "Команда видобутку файлу апдейту.",
                        "",
                        "Параметр \"назва файлу апдейту\":",
                        " видобуток буде виконано у заданий параметром файл.",
                        ""};
  // The line on service scripts is split over two literals but printed as one; a comma between
  // them would make the test expect an extra line.
  const Text plan = {
      "KORVEX -PLAN [-PARAMS]",
      "",
      "Команда перегляду плану виконання апдейту.",
      "",
      "Показує, що виконає команда -execute: встановлену версію, папки, групи та файли патчу,",
      "службові скрипти, інші сеанси, місце на диску та оператори, що не виконуються в "
      "транзакції.",
      "База даних не змінюється: сеанс працює лише на читання.",
      "",
      "Параметр не обов'язковий: \"ім'я файлу JSON\", куди буде записано той самий план.",
      "",
      "Приклад:",
      "korvex.exe -plan c:\\plan.json",
      "",
      "Код повернення 0, якщо патч буде встановлено або його вже встановлено, інакше -1",
      "",
      ""};
  const Text backup = {"KORVEX -BACKUP [-PARAMS]",
                       "",
                       "Команда створення холодної резервної копії бази даних продукту.",
                       "",
                       "Перший параметр обов'язковий: \"ім'я файлу резервної копії\"",
                       "Сервер БД на час копіювання зупиняється; наявний файл не замінюється.",
                       "",
                       "Приклад:",
                       "korvex -backup /var/backups/product.bkp",
                       "",
                       "Якщо резервну копію не створено, код повернення програми -1",
                       "",
                       ""};
  const Text restore = {"KORVEX -RESTORE [-PARAMS]",
                        "",
                        "Команда відновлення бази даних продукту з резервної копії.",
                        "",
                        "Перший параметр обов'язковий: \"ім'я файлу резервної копії\"",
                        "Сервер БД на час відновлення зупиняється.",
                        "",
                        "Приклад:",
                        "korvex -restore /var/backups/product.bkp",
                        "",
                        "Якщо базу даних не відновлено, код повернення програми -1",
                        "",
                        ""};
  const Text help = {"KORVEX -HELP [-PARAMS]",
                     "",
                     "Інформація про можливості використання програми у консольному режимі.",
                     "",
                     "Без параметрів:",
                     " друк списку доступних команд",
                     "Параметр \"назва команди\":",
                     " друк інформації про певну команду",
                     "Параметр \"HELP\":",
                     " друк цієї сторінки",
                     ""};
  // The name is echoed as typed. Lookup is exact, so "EXECUTE" is unknown although "execute" has a
  // page.
  const Text unknown = {
      "Команда EXECUTE не підтримується.",
      "Скористайтесь командою HELP щоб дізнатись які команди доступні в командному режимі."};
  struct Case {
    std::vector<std::string> args;
    Text lines;
  };
  // Both "-" and "/" introduce the switch. The last case differs from the third in letter case
  // alone and gets the unknown-command text inside the usual header and trailer.
  const std::vector<Case> cases = {
      {{"-help"}, Join({kHeader, list, kTrailer})},
      {{"/help"}, Join({kHeader, list, kTrailer})},
      {{"-help", "execute"}, Join({kHeader, execute, kTrailer})},
      {{"-help", "extract"}, Join({kHeader, extract, kTrailer})},
      {{"-help", "help"}, Join({kHeader, help, kTrailer})},
      {{"-help", "plan"}, Join({kHeader, plan, kTrailer})},
      {{"-help", "backup"}, Join({kHeader, backup, kTrailer})},
      {{"-help", "restore"}, Join({kHeader, restore, kTrailer})},
      {{"-help", "EXECUTE"}, Join({kHeader, unknown, kTrailer})},
  };
  for (const Case& c : cases) {
    // The executable's path has to come first, since RunProgram takes the program and its
    // arguments as one list.
    std::vector<std::string> argv = {KORVEX_EXECUTABLE};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ProgramResult result = RunProgram(argv);
    std::string label = c.args.size() > 1 ? c.args[0] + " " + c.args[1] : c.args[0];
    // Asking about an unknown command is no failure either: that case also ends with 0.
    EXPECT_EQ(result.status, 0) << label;
    // ConsoleForm is applied to the expected text, so the program's output is compared as it came.
    EXPECT_EQ(Lines(result.out), ConsoleForm(c.lines)) << label;
    EXPECT_EQ(result.err, "") << label;
  }
}

// A first parameter that is no command's switch leads to the window mode; with no server
// installed that ends with the server message instead of any command output.
TEST(HelpCommandTest, OnlyTheExactSwitchRunsACommand) {
  // Nothing writes none.ini into this folder, so the registry the program is pointed at does not
  // exist and no installed server can be found, whatever the machine has.
  TempFolder folder;
  // The words cover wrong letter case, a missing prefix, a doubled dash and an unknown name. A
  // switch that matched by accident would print to standard output and fail the check below.
  for (const std::string arg : {"-Help", "help", "-HELP", "--help", "-fast", "-EXECUTE"}) {
    ProgramResult result =
        RunProgram({KORVEX_EXECUTABLE, arg}, {{"KORVEX_REGISTRY", folder.File("none.ini")}});
    EXPECT_EQ(result.status, 0) << arg;
    EXPECT_EQ(result.out, "") << arg;
    // One word of the server message is enough here, so the rest of its wording may change without
    // breaking this test.
    EXPECT_NE(result.err.find("Brantel"), std::string::npos) << arg << ": " << result.err;
  }
}

}  // namespace
}  // namespace korvex::test
