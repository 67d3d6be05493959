// The update window on the test cluster: Made, Ready, Running, and the outcomes with their
// dialogs, the result page and the closing rule; the connection dialog after a refused password.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <filesystem>

#include "ui/qt_text.h"
#include "window_fixture.h"

namespace korvex::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr int kCollapsed = 78;
constexpr int kExpanded = 63 + 195;
constexpr const char* kFailed = "При модифікації виникли помилки.";
constexpr const char* kCloseQuestion =
    "Увага!\nПри модифікації виникли помилки.\nПісля виходу з програми журнал виконання "
    "модифікації буде видалено, тому\nрекомендується зберегти файл помилки зараз.";

std::vector<std::string> MemoLines(ui::TfrmPatchWindow& window) {
  std::vector<std::string> lines;
  for (const QString& line : window.Memo().toPlainText().split(QLatin1Char('\n')))
    lines.push_back(ui::FromQt(line));
  return lines;
}

std::string Status(ui::TfrmPatchWindow& window) {
  return ui::FromQt(window.StatusLabel().text());
}

// The window tests take no backup (-fast): backing up stops the server, which the cold-backup tests
// do on clusters of their own.
TEST_F(WindowTest, AReadyPatchRunsAndTheWindowClosesAfterTheSuccessMessage) {
  Open("e2e_two_folders", {"-fast"});
  Screenshot(*window_, "window-01-made");
  EXPECT_EQ(window_->Page(), TPatchPage::Info);
  EXPECT_FALSE(window_->ExecuteButton().isEnabled());
  EXPECT_EQ(ui::FromQt(window_->windowTitle()), "Тестовий продукт: модифікація");
  EXPECT_EQ(ui::FromQt(window_->CaptionLabel().text()), "Модифікація\nдля перевірки");
  EXPECT_EQ(ui::FromQt(window_->DetailLabel().text()), "Перевірка встановлення");

  DialogScript script;
  ASSERT_TRUE(PrepareAndShow());
  EXPECT_EQ(Status(*window_), "Все готово для оновлення Тестовий продукт до версії 1.0.0.6");
  EXPECT_TRUE(window_->ExecuteButton().isEnabled());
  EXPECT_FALSE(window_->DetailsButton().isChecked());
  EXPECT_EQ(window_->width(), 482);
  EXPECT_EQ(window_->height(), kCollapsed);
  Screenshot(*window_, "window-02-ready");

  window_->DetailsButton().click();
  EXPECT_EQ(window_->height(), kExpanded);
  EXPECT_EQ(window_->StatusPanel().parentWidget(), window_->Pages().currentWidget());
  Screenshot(*window_, "window-03-ready-details");
  window_->DetailsButton().click();
  EXPECT_EQ(window_->height(), kCollapsed);
  EXPECT_EQ(window_->StatusPanel().parentWidget(), &window_->TopPanel());

  script.Press(0, "dialog-information-succeeded");
  ClickExecute();
  EXPECT_THAT(script.Texts(), ElementsAre("Модифікація успішно виконана."));
  EXPECT_TRUE(window_->Closed());
  EXPECT_FALSE(window_->isVisible());
  EXPECT_FALSE(window_->ExecuteButton().isEnabled()) << "a window runs its patch once";
  EXPECT_EQ(product_.Setting("PROGRAM_VERSION_ORVA"), "1.0.0.6");
  EXPECT_THAT(MemoLines(*window_), Contains("Резервне копіювання не виконано."));
}

// A failed run without a backup: no restore is claimed, the window expands on the result page,
// and closing asks first; the answer "Зберегти" saves the error file through the save dialog and
// closes, without a backup copy beside it.
TEST_F(WindowTest, AFailedRunShowsTheResultPageAndAsksBeforeClosing) {
  Open("e2e_failing_script", {"-fast"});
  DialogScript script;
  ASSERT_TRUE(PrepareAndShow());
  script.Press(0, "dialog-error-failed");
  ClickExecute();
  EXPECT_THAT(script.Texts(), ElementsAre(kFailed));
  EXPECT_EQ(window_->Page(), TPatchPage::Log);
  EXPECT_TRUE(window_->DetailsButton().isChecked());
  EXPECT_FALSE(window_->DetailsButton().isEnabled());
  EXPECT_FALSE(window_->ExecuteButton().isEnabled());
  EXPECT_EQ(window_->height(), kExpanded);
  EXPECT_EQ(Status(*window_), kFailed);
  std::vector<std::string> memo = MemoLines(*window_);
  EXPECT_THAT(memo, Contains("Резервне копіювання не виконано."));
  EXPECT_THAT(memo, Contains(kFailed));
  EXPECT_EQ(memo.back(), "Для подолання проблеми передайте файл " + flow_->GetLogFileName() +
                             " до технічної підтримки.");
  EXPECT_TRUE(window_->SaveLogButton().isVisible());
  EXPECT_FALSE(window_->SendLogButton().isVisible());
  Screenshot(*window_, "window-05-failed");

  std::string saved = product_.Folder().File("errors/patch.pdt.out");
  std::filesystem::create_directories(product_.Folder().File("errors"));
  // Dismissed, the question stays; then "Зберегти" and the file chosen.
  script.Then([](QWidget& dialog) {
    Screenshot(dialog, "dialog-confirmation-close-question");
    static_cast<QDialog&>(dialog).reject();
  });
  script.Press(0);
  script.SaveAs(saved, "dialog-save-error-file");
  window_->close();
  EXPECT_TRUE(script.Done());
  EXPECT_THAT(script.Texts(), ElementsAre(kFailed, kCloseQuestion, kCloseQuestion, ""));
  EXPECT_EQ(script.Seen().back().caption, "Збереження файлу помилку");
  EXPECT_TRUE(window_->Closed());
  ASSERT_TRUE(std::filesystem::exists(saved));
  EXPECT_EQ(ReadFile(saved), ReadFile(flow_->GetLogFileName()));
  memo = MemoLines(*window_);
  EXPECT_THAT(memo, Contains("Файл помилки збережено в " + saved));
  EXPECT_THAT(memo, Not(Contains(HasSubstr("Резервна копія БД збережена"))));
}

TEST_F(WindowTest, AnErrorFileSavedOnceLetsTheWindowCloseWithoutAsking) {
  Open("e2e_failing_script", {"-fast"});
  DialogScript script;
  ASSERT_TRUE(PrepareAndShow());
  script.Press(0);
  ClickExecute();
  // A folder that does not exist yet is made with the user's consent.
  std::string saved = product_.Folder().File("new/folder/errors.zip");
  script.SaveAs(saved);
  script.Press(0, "dialog-confirmation-create-folder");
  window_->SaveLogButton().click();
  EXPECT_THAT(script.Texts()[2], HasSubstr("не існує.\nСтворити директорію?"));
  ASSERT_TRUE(std::filesystem::exists(saved));
  EXPECT_TRUE(flow_->LogSaved());

  window_->ExitButton().click();
  EXPECT_TRUE(window_->Closed());
  EXPECT_TRUE(script.Done());
  EXPECT_EQ(script.Seen().size(), 3u) << "no question at closing";
}

// A disk that fills up while the error file is written (a file-size limit stands in for it): the
// failure is shown and kept in the memo, no partial file is left, and closing still asks.
TEST_F(WindowTest, AnErrorFileThatCannotBeWrittenIsReportedAndNotCountedAsSaved) {
  Open("e2e_failing_script", {"-fast"});
  DialogScript script;
  ASSERT_TRUE(PrepareAndShow());
  script.Press(0);
  ClickExecute();
  std::string target = product_.Folder().File("errors.zip");
  std::string failure =
      "Помилка збереження файлу помилки!\nФайл помилки " + target + " не збережено.";
  script.SaveAs(target);
  script.Press(0, "dialog-error-error-file-not-saved");
  {
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    sighandler_t previous = signal(SIGXFSZ, SIG_IGN);
    rlimit small{64, old.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    window_->SaveLogButton().click();
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, previous);
  }
  ASSERT_EQ(script.Texts().size(), 3u);
  EXPECT_EQ(script.Texts()[2], failure);
  for (const auto& entry : std::filesystem::directory_iterator(product_.Folder().Path()))
    EXPECT_THAT(entry.path().filename().string(), Not(HasSubstr("errors"))) << "a partial file";
  EXPECT_EQ(MemoLines(*window_).back(), "Файл помилки " + target + " не збережено.");
  EXPECT_FALSE(flow_->LogSaved());

  script.Press(1);
  window_->close();
  EXPECT_TRUE(window_->Closed());
  EXPECT_EQ(script.Texts().back(), kCloseQuestion);
}

TEST_F(WindowTest, LeavingWithoutTheErrorFileIsTheUsersChoice) {
  Open("e2e_failing_script", {"-fast"});
  DialogScript script;
  ASSERT_TRUE(PrepareAndShow());
  script.Press(0);
  ClickExecute();
  script.Press(1);  // "&Вихід"
  window_->close();
  EXPECT_TRUE(window_->Closed());
  EXPECT_THAT(script.Texts(), ElementsAre(kFailed, kCloseQuestion));
}

// The window repaints while one statement keeps the server busy, and a close request made then
// waits for the run to return before the closing rule takes it.
TEST_F(WindowTest, TheWindowStaysAliveWhileAStatementRuns) {
  Open("ui_slow_failure", {"-fast"});
  DialogScript script;
  ASSERT_TRUE(PrepareAndShow());

  QElapsedTimer clock;
  std::vector<qint64> paints;
  struct PaintCounter : QObject {
    std::function<void()> on_paint;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint)
        on_paint();
      return false;
    }
  } counter;
  counter.on_paint = [&] {
    if (window_->Page() == TPatchPage::Progress)
      paints.push_back(clock.elapsed());
  };
  window_->Progress().Animation().installEventFilter(&counter);
  // Expanded, so the progress page is on screen.
  window_->DetailsButton().click();

  bool running_at_request = false;
  bool visible_after_request = false;
  QTimer::singleShot(1000, [&] {
    EXPECT_EQ(window_->Page(), TPatchPage::Progress);
    EXPECT_FALSE(window_->ExecuteButton().isEnabled());
    EXPECT_TRUE(window_->Progress().Animation().Playing());
    EXPECT_THAT(Status(*window_), HasSubstr("Оновлення триває"));
    Screenshot(*window_, "window-04-running");
    running_at_request = window_->Running();
    window_->close();
    visible_after_request = window_->isVisible();
  });
  script.Press(0);
  script.Press(1);  // "&Вихід" to the closing question that follows the run
  clock.start();
  ClickExecute();

  EXPECT_TRUE(running_at_request);
  EXPECT_TRUE(visible_after_request) << "a close request waits for the run";
  EXPECT_TRUE(window_->Closed());
  EXPECT_THAT(script.Texts(), ElementsAre(kFailed, kCloseQuestion));
  ASSERT_GE(paints.size(), 2u);
  EXPECT_GE(paints.back() - paints.front(), 2500) << "paints went on through the statement";
  qint64 widest = 0;
  for (size_t i = 1; i < paints.size(); ++i)
    widest = std::max(widest, paints[i] - paints[i - 1]);
  // A window that waited for the statement would go its whole three seconds without a paint; a
  // loaded machine may hold a paint back a few hundred milliseconds.
  EXPECT_LE(widest, 1000) << "milliseconds without a paint";
}

TEST_F(WindowTest, ARefusedPasswordIsAskedForUntilOneWorks) {
  product_.Database().Admin("alter role " + product_.Database().Role() +
                            " password 'typed-at-the-desk'");
  Open("e2e_two_folders");
  DialogScript script;
  script.Connect("not-this-one", "dialog-connection");
  script.Press(0, "dialog-error-wrong-password");
  script.Connect("typed-at-the-desk");
  ASSERT_TRUE(PrepareAndShow());
  EXPECT_THAT(script.Texts(),
              ElementsAre("", "Введено невірний пароль. Будь ласка, спробуйте ще раз.", ""));
  EXPECT_EQ(script.Seen()[0].caption, "Зміна параметрів підключення");
  EXPECT_TRUE(window_->ExecuteButton().isEnabled());

  // The password just typed serves the next logon request once, without a dialog.
  std::string user;
  std::string password;
  EXPECT_TRUE(flow_->AskLogin(user, password));
  EXPECT_EQ(password, "typed-at-the-desk");
  script.Connect(std::nullopt);
  EXPECT_FALSE(flow_->AskLogin(user, password));
  EXPECT_TRUE(script.Done());
}

TEST_F(WindowTest, ACancelledPasswordPromptEndsWithoutTheConnectionMessage) {
  product_.Database().Admin("alter role " + product_.Database().Role() + " password 'elsewhere'");
  Open("e2e_two_folders");
  DialogScript script;
  script.Connect(std::nullopt);
  EXPECT_FALSE(PrepareAndShow());
  EXPECT_EQ(script.Seen().size(), 1u);
  EXPECT_THAT(RunLogEntries(flow_->GetLogFileName()), ElementsAre("Error.txt"));
  EXPECT_EQ(flow_->GetLogText(), "");
}

}  // namespace
}  // namespace korvex::test
