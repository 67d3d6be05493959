/*
 * Drives the window as a user would: builds it and its flow from a packed installer, shows it,
 * clicks, and answers the modal dialogs that open meanwhile. Tests queue steps on a DialogScript
 * before the action that needs them; its timer fires inside the open dialog's event loop, records
 * the dialog and hands it to the next step. The fixture points the registry, temporary folder and
 * database connection at the test's own product, and its destructor resets the message dialogs and
 * command line.
 */
#include "window_fixture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <filesystem>

#include "platform/command_line.h"
#include "ui/connection_dialog.h"
#include "ui/message_dialogs.h"
#include "ui/qt_text.h"

namespace korvex::test {

namespace {

constexpr int kPollMs = 20;

// A dialog of neither message kind keeps an empty text, so the connection and save-file dialogs
// show up as "" in Texts().
SeenDialog Describe(QWidget& dialog) {
  SeenDialog seen{ui::FromQt(dialog.objectName()), ui::FromQt(dialog.windowTitle()), ""};
  if (auto* message = dynamic_cast<ui::TfrmMessageDlg*>(&dialog))
    seen.text = ui::FromQt(message->TextLabel().text());
  if (auto* error = dynamic_cast<ui::TfrmErrorDlg*>(&dialog))
    seen.text = ui::FromQt(error->TextPane().toPlainText());
  return seen;
}

void SaveIfNamed(QWidget& dialog, const std::string& screenshot) {
  if (!screenshot.empty())
    Screenshot(dialog, screenshot);
}

}  // namespace

void Screenshot(QWidget& widget, const std::string& name) {
  std::filesystem::create_directories(KORVEX_SCREENSHOTS);
  std::string path = std::string(KORVEX_SCREENSHOTS) + "/" + name + ".png";
  EXPECT_TRUE(widget.grab().save(QString::fromStdString(path))) << path;
}

DialogScript::DialogScript() : timer_owner_(std::make_unique<QObject>()) {
  auto* timer = new QTimer(timer_owner_.get());
  QObject::connect(timer, &QTimer::timeout, timer_owner_.get(), [this] { Poll(); });
  timer->start(kPollMs);
}

// The timer's owner is the last member, so it is destroyed first and no tick can reach steps_ or
// seen_ afterwards.
DialogScript::~DialogScript() = default;

void DialogScript::Poll() {
  QWidget* dialog = QApplication::activeModalWidget();
  if (dialog == nullptr || dialog->objectName() == "TfrmPatchExecutor" || !dialog->isVisible())
    return;
  // Recorded before the step closes it. A question dismissed and asked again is therefore two
  // entries.
  seen_.push_back(Describe(*dialog));
  if (steps_.empty()) {
    ADD_FAILURE() << "a dialog nobody expected: " << seen_.back().caption << ": "
                  << seen_.back().text;
    if (auto* message = dynamic_cast<ui::TfrmMessageDlg*>(dialog)) {
      message->done(mrCancel);
    } else if (auto* modal = dynamic_cast<QDialog*>(dialog)) {
      modal->done(QDialog::Rejected);
    }
    return;
  }
  // Taken off the queue before it runs, so Done() means that the last step has started.
  Step step = std::move(steps_.front());
  steps_.pop_front();
  step(*dialog);
}

std::vector<std::string> DialogScript::Texts() const {
  std::vector<std::string> texts;
  for (const SeenDialog& seen : seen_)
    texts.push_back(seen.text);
  return texts;
}

void DialogScript::Press(size_t button, const std::string& screenshot) {
  Then([button, screenshot](QWidget& dialog) {
    SaveIfNamed(dialog, screenshot);
    if (auto* message = dynamic_cast<ui::TfrmMessageDlg*>(&dialog)) {
      // A failed ASSERT leaves only this step, not the test; the dialog stays open and the next
      // poll meets it again.
      ASSERT_LT(button, message->ButtonCount());
      message->Button(button).click();
    } else if (auto* error = dynamic_cast<ui::TfrmErrorDlg*>(&dialog)) {
      error->OkButton().click();
    } else {
      ADD_FAILURE() << "not a message dialog: " << ui::FromQt(dialog.objectName());
      static_cast<QDialog&>(dialog).reject();
    }
  });
}

void DialogScript::Connect(const std::optional<std::string>& password,
                           const std::string& screenshot) {
  Then([password, screenshot](QWidget& dialog) {
    auto* connection = dynamic_cast<ui::TfrmConnection*>(&dialog);
    if (connection == nullptr) {
      ADD_FAILURE() << "not the connection dialog: " << ui::FromQt(dialog.objectName());
      static_cast<QDialog&>(dialog).reject();
      return;
    }
    // An empty string is still typed and applied; only nullopt cancels.
    if (password)
      connection->PasswordEdit().setText(ui::ToQt(*password));
    SaveIfNamed(dialog, screenshot);
    (password ? connection->ApplyButton() : connection->CancelButton()).click();
  });
}

void DialogScript::SaveAs(const std::string& path, const std::string& screenshot) {
  Then([path, screenshot](QWidget& dialog) {
    auto* files = dynamic_cast<QFileDialog*>(&dialog);
    if (files == nullptr) {
      ADD_FAILURE() << "not the save-file dialog: " << ui::FromQt(dialog.objectName());
      static_cast<QDialog&>(dialog).reject();
      return;
    }
    SaveIfNamed(dialog, screenshot);
    // Typed as a user would: a folder that exists, and the rest of the path as the name.
    std::filesystem::path existing = std::filesystem::path(path).parent_path();
    // Climbs to the nearest existing folder, so the path needs one above it. For
    // new/folder/errors.zip in an empty product folder it stops at that folder, and the whole of
    // new/folder/errors.zip becomes the name.
    while (!std::filesystem::exists(existing))
      existing = existing.parent_path();
    files->setDirectory(QString::fromStdString(existing.string()));
    // Into the name field itself: selectFile leaves the field alone once it has the focus.
    auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (name == nullptr) {
      ADD_FAILURE() << "the save-file dialog has no name field";
      files->reject();
      return;
    }
    name->setText(
        QString::fromStdString(std::filesystem::path(path).lexically_relative(existing).string()));
    // What pressing Enter in the file-name field does.
    QMetaObject::invokeMethod(files, "accept", Qt::DirectConnection);
  });
}

WindowTest::WindowTest()
    : pump_([] { QCoreApplication::processEvents(); }),
      registry_("KORVEX_REGISTRY", product_.Folder().File("registry.ini")),
      temp_("TEMP", product_.Folder().File("temp")) {
  pg_environment_ = std::make_unique<ScopedPgEnvironment>(product_.Database().Cluster(),
                                                          product_.Database().Name());
  SetMessageDialogs(std::make_shared<ui::TQtMessageDialogs>());
}

WindowTest::~WindowTest() {
  // The flow holds a reference to the window, so it goes first, while the message dialogs are
  // still installed.
  flow_.reset();
  window_.reset();
  SetMessageDialogs(nullptr);
  SetCommandLine(std::vector<std::string>{"korvex"});
}

void WindowTest::Open(const std::string& fixture, const std::vector<std::string>& arguments) {
  std::string installer = product_.BuildInstaller(fixture);
  std::vector<std::string> command_line = {installer};
  command_line.insert(command_line.end(), arguments.begin(), arguments.end());
  SetCommandLine(command_line);
  // The flow's constructor needs the window, and the window learns of the flow only through
  // Attach, so this order is fixed.
  window_ = std::make_unique<ui::TfrmPatchWindow>();
  flow_ = std::make_unique<TfrmPatchExecutor>(*window_, Payload::OfFile(installer));
  window_->Attach(*flow_);
}

bool WindowTest::PrepareAndShow() {
  bool prepared = flow_->Prepare(false);
  if (prepared) {
    window_->show();
    // Handles the pending show and layout events, so that a test can measure the window at once.
    QApplication::processEvents();
  }
  return prepared;
}

void WindowTest::ClickExecute() {
  // click() runs the connected slots before it returns and does nothing on a disabled button.
  // Queue the answers to the run's dialogs beforehand.
  window_->ExecuteButton().click();
}

}  // namespace korvex::test
