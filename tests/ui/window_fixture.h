// Window tests: the real update window on Qt's offscreen platform, built from an installer packed
// in the test, on a product database of the test cluster. Dialogs the flow opens are answered by
// a script of steps (DialogScript), and every state worth seeing is saved as a PNG file under the
// build folder (tests/screenshots).
#pragma once

#include <gtest/gtest.h>

#include <QWidget>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../e2e/e2e_installer.h"
#include "../support/scoped_environment.h"
#include "db/main_data_module.h"
#include "engine/method.h"
#include "platform/message_pump.h"
#include "shared/dialogs.h"
#include "ui/patch_window.h"
#include "update/patch_executor.h"

namespace korvex::test {

// Saves `widget` as KORVEX_SCREENSHOTS/name.png (the folder made when missing).
void Screenshot(QWidget& widget, const std::string& name);

// A dialog seen by the script: its kind (the dialog's object name), caption and text.
struct SeenDialog {
  std::string kind;
  std::string caption;
  std::string text;
};

// Answers the modal dialogs that appear, one step per dialog, in order. A step gets the dialog
// and must close it; a dialog beyond the script fails the test and is closed, so a test never
// hangs on it.
class DialogScript {
 public:
  using Step = std::function<void(QWidget& dialog)>;

  DialogScript();
  ~DialogScript();
  DialogScript(const DialogScript&) = delete;
  DialogScript& operator=(const DialogScript&) = delete;

  void Then(Step step) { steps_.push_back(std::move(step)); }
  // A message dialog: saved as `screenshot` (when given), then its button `button` clicked.
  void Press(size_t button, const std::string& screenshot = {});
  // The connection dialog: the password typed and applied, or the dialog cancelled (nullopt).
  void Connect(const std::optional<std::string>& password, const std::string& screenshot = {});
  // The save-file dialog: `path` chosen.
  void SaveAs(const std::string& path, const std::string& screenshot = {});

  const std::vector<SeenDialog>& Seen() const { return seen_; }
  std::vector<std::string> Texts() const;
  bool Done() const { return steps_.empty(); }

 private:
  void Poll();

  std::deque<Step> steps_;
  std::vector<SeenDialog> seen_;
  QWidget* last_ = nullptr;
  std::unique_ptr<QObject> timer_owner_;
};

class WindowTest : public ::testing::Test {
 protected:
  WindowTest();
  ~WindowTest() override;

  // Packs the fixture, then makes the window and its flow from the installer (Made); `arguments`
  // is the command line after the program's name.
  void Open(const std::string& fixture, const std::vector<std::string>& arguments = {});
  // Prepare as the start-up does it (with dialogs), then shows the window as the modal dialog
  // would be shown.
  bool PrepareAndShow();
  void ClickExecute();

  ProductSetup product_{"1.0.0.4"};
  // Each test is one run of the program, whose window makes one algorithm; the process-wide table
  // admits two in all, so the tests of one process would run out of it from the third on.
  ScopedAlgorithmTable algorithms_;
  // As in window mode: window messages get through while a statement runs.
  ScopedMessagePump pump_;
  ScopedEnvironment registry_;
  ScopedEnvironment temp_;
  std::unique_ptr<ScopedPgEnvironment> pg_environment_;
  db::TdmMain data_module_;
  db::ScopedDataModule installed_{data_module_};
  std::unique_ptr<ui::TfrmPatchWindow> window_;
  std::unique_ptr<TfrmPatchExecutor> flow_;
};

}  // namespace korvex::test
