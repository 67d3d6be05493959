// The message sink of the backup's rules, keeping the errors shown.
#pragma once

#include <string>
#include <vector>

#include "shared/interfaces.h"

namespace korvex::test {

class RecordingSink : public ILogMessageManager {
 public:
  void ShowError(const std::string& text) override { errors.push_back(text); }
  void LogMessage(const std::string&) override {}
  int AskQuestion(const std::string&) override { return 7; }
  std::vector<std::string> errors;
};

}  // namespace korvex::test
