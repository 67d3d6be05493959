#include "db/ora_script.h"
#include "engine/executors.h"
#include "engine/report_loading.h"
#include "package/zip_archive.h"

namespace korvex {
namespace {

// The item's name between rule lines, around a message that ends with its line break.
std::string FramedMessage(const std::string& file_name, const std::string& message) {
  return std::string(kBannerRule) + "\r\n/* " + file_name + " */\r\n" + message +
         std::string(kBannerRule) + "\r\n";
}

}  // namespace

bool TcRbzExecutor::Execute(const TrExecutorParams& params) {
  TcBaseExecutor::Execute(params);
  db::TcOraScript& script = db::OraScript();
  Messages.clear();
  bool not_loaded = false;
  std::vector<std::string> save_failures;
  try {
    TReportLoading loading(params.Data == nullptr ? nullptr : &params.Data->content,
                           params.FileName);
    not_loaded = loading.Load(Messages);
    save_failures = loading.SaveFailures();
  } catch (const ZipError&) {
    throw;  // it names the archive by its item already
  } catch (const std::exception& error) {
    // The run records only the message: it must name the archive.
    throw Error(params.FileName + ": " + error.what());
  }
  if (not_loaded) {
    script.Errors.push_back(FramedMessage(params.FileName, "Звіти не експортовано\r\n"));
    return false;
  }
  script.Log.insert(script.Log.end(), Messages.begin(), Messages.end());
  // A failed save has rolled the session's transaction back: the run must not go on to record
  // its folder as installed, so the failure counts as the item's error.
  for (const std::string& failure : save_failures) {
    const std::string entry = FramedMessage(params.FileName, failure + "\r\n");
    script.Errors.push_back(entry);
    script.Log.push_back(entry);
  }
  return save_failures.empty();
}

}  // namespace korvex
