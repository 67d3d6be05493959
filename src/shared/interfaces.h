// The interfaces through which shared code (backup and restore) reaches the window's progress
// display, its message sink and its database connection without knowing the window.
// Interfaces do not own what implements them; the owner of an implementation keeps it alive for as
// long as it hands references out.
#pragma once

#include <memory>
#include <string>

#include "platform/errors.h"

namespace korvex {

namespace db {
class Session;
}

// A progress display with an overall (total) bar and a detail bar, each with a caption.
class IShowProgress {
 public:
  virtual ~IShowProgress() = default;
  virtual void StartProgress(const std::string& total_caption,
                             const std::string& detail_caption) = 0;
  virtual void SetTotalRange(int min, int max, int position) = 0;
  virtual void SetDetailRange(int min, int max, int position) = 0;
  virtual void SetTotalCaption(const std::string& text) = 0;
  virtual void SetDetailCaption(const std::string& text) = 0;
  virtual void SetTotalPosition(int percent) = 0;
  virtual void SetDetailPosition(int percent) = 0;
  virtual bool IsCanceled() = 0;
  virtual void FinishProgress() = 0;
};

// The message sink.
class ILogMessageManager {
 public:
  virtual ~ILogMessageManager() = default;
  virtual void ShowError(const std::string& text) = 0;
  virtual void LogMessage(const std::string& text) = 0;
  // Answers a modal result, mrYes (6) for Yes.
  virtual int AskQuestion(const std::string& text) = 0;
};

class IApplicationParams : public ILogMessageManager {
 public:
  // The registry key of the product's server installation.
  virtual std::string GetServerRegistryKey() = 0;
};

class IAdvApplicationParam {
 public:
  virtual ~IAdvApplicationParam() = default;
  // The minimum program version of an archive that may be restored.
  virtual std::string MinimumArchiveVersion() = 0;
};

// The caller's main session, as far as the engines may switch it.
class IStartManageBaseConnect {
 public:
  virtual ~IStartManageBaseConnect() = default;
  virtual bool IsConnected() = 0;
  virtual void Disconnect() = 0;
  // A failed logon raises the session's error.
  virtual void Connect() = 0;
};

class IManageBaseConnect : public IStartManageBaseConnect {
 public:
  virtual db::Session& GetSession() = 0;
  virtual std::string GetUserName() = 0;
  virtual std::string GetPassword() = 0;
  // Asks the user for logon data; false when declined. Raises EMustntQuest when it cannot ask.
  virtual bool AskLogonParameters(std::string& user, std::string& password) = 0;
};

class EMustntQuest : public Error {
 public:
  using Error::Error;
};

// The do-nothing display for code that is given none: every operation does nothing and
// IsCanceled answers false.
class TcNullIShowProgressImp : public IShowProgress {
 public:
  void StartProgress(const std::string&, const std::string&) override {}
  void SetTotalRange(int, int, int) override {}
  void SetDetailRange(int, int, int) override {}
  void SetTotalCaption(const std::string&) override {}
  void SetDetailCaption(const std::string&) override {}
  void SetTotalPosition(int) override {}
  void SetDetailPosition(int) override {}
  bool IsCanceled() override { return false; }
  void FinishProgress() override {}
};

std::shared_ptr<IShowProgress> NewNullShowProgress();

}  // namespace korvex
