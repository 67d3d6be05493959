#include "db/ora_script.h"
#include "engine/executors.h"
#include "platform/text.h"

namespace korvex {

bool TcScriptExecutor::Execute(const TrExecutorParams& params) {
  TcBaseExecutor::Execute(params);
  if (params.Data == nullptr || params.Data->kind != ItemStream::Kind::Script)
    return true;
  db::TcOraScript& script = db::OraScript();
  // Patch scripts come from Windows in Windows-1251 or from newer tools in UTF-8; either way the
  // database must receive the same Cyrillic text.
  // The item's bytes are not needed once they are the script's text: taken over, not copied.
  script.Lines.push_back(DecodeUtf8OrCp1251(std::move(params.Data->content)));

  // The whole output and the time line reach the log also when the run raises.
  TimedRun timed(*this, [&] {
    script.Log.push_back(script.OutputText());
    script.Log.push_back(ElapsedText());
  });
  return script.Run();
}

}  // namespace korvex
