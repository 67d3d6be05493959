#include "db/ora_script.h"
#include "engine/executors.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace korvex {

namespace {

// Patch scripts come from Windows in Windows-1251 or from newer tools in UTF-8; either way the
// database must receive the same Cyrillic text. The item's bytes are not needed once they are the
// script's text: taken over, not copied.
std::string ScriptText(const TrExecutorParams& params) {
  return DecodeUtf8OrCp1251(std::move(params.Data->content));
}

// An item's log: its whole output, then its time line.
void LogItem(db::TcOraScript& script, std::string elapsed) {
  script.Log.push_back(script.OutputText());
  script.Log.push_back(std::move(elapsed));
}

}  // namespace

bool TcScriptExecutor::Execute(const TrExecutorParams& params) {
  TcBaseExecutor::Execute(params);
  if (params.Data == nullptr || params.Data->kind != ItemStream::Kind::Script)
    return true;
  db::TcOraScript& script = db::OraScript();
  script.Lines.push_back(ScriptText(params));

  // The whole output and the time line reach the log also when the run raises.
  TimedRun timed(*this, [&] { LogItem(script, ElapsedText()); });
  return script.Run();
}

bool TcScriptExecutor::ExecuteSeveral(const std::function<bool(TrExecutorParams&)>& next,
                                      const std::function<bool(size_t)>& begin,
                                      const std::function<bool(size_t)>& may_stop, size_t* whole) {
  db::TcOraScript& script = db::OraScript();
  script.Lines.clear();
  const auto item = [&](std::vector<std::string>& lines) {
    TrExecutorParams params;
    if (!next(params))
      return false;
    Check(params.Data != nullptr && params.Data->kind == ItemStream::Kind::Script);
    Params = params;
    lines.clear();
    lines.push_back(ItemBanner(params.FileName));
    lines.push_back(ScriptText(params));
    return true;
  };
  return script.RunSeveral(
      item, begin,
      [&](size_t, std::chrono::steady_clock::duration elapsed) {
        LogItem(script, korvex::ElapsedText(elapsed));
      },
      may_stop, whole);
}

}  // namespace korvex
