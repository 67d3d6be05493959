// The backup and restore engines at the console (the -backup and -restore commands): their notes
// as lines on standard output, their errors as the console's error dialogs, their questions
// answered as Escape would, and their progress as timed lines ("10:15:30>> Архівація") the way
// -execute prints its steps.
#pragma once

#include <string>

#include "shared/interfaces.h"

namespace korvex {

class TConsoleBackupMessages : public IApplicationParams {
 public:
  void ShowError(const std::string& text) override;
  void LogMessage(const std::string& text) override;
  int AskQuestion(const std::string& text) override;
  std::string GetServerRegistryKey() override;
};

// Prints each new caption, and the overall percent in steps of ten.
class TConsoleShowProgress : public TcNullIShowProgressImp {
 public:
  void StartProgress(const std::string& total_caption, const std::string& detail_caption) override;
  void SetTotalCaption(const std::string& text) override { Print(text); }
  void SetDetailCaption(const std::string& text) override;
  void SetTotalPosition(int percent) override;

 private:
  void Print(const std::string& text);

  std::string total_caption_;
  std::string last_text_;
  int shown_tens_ = -1;
};

// The cold backup of the product's cluster into `file` and the restore from it, with the
// installer's own logon; false when the work was refused or failed (the reasons printed).
bool BackupToFile(const std::string& file);
bool RestoreFromFile(const std::string& file);

}  // namespace korvex
