#include "db/ora_script.h"
#include "engine/executors.h"

namespace korvex {

// Until the report archive loader is part of the build, a report item must not pass silently:
// it fails the run with an entry that names it, framed like the loader's own refusal.
bool TcRbzExecutor::Execute(const TrExecutorParams& params) {
  TcBaseExecutor::Execute(params);
  db::OraScript().Errors.push_back(
      std::string(kBannerRule) + "\r\n/* " + params.FileName +
      " */\r\nАрхіви звітів ще не підтримуються цією збіркою програми; звіти не "
      "експортовано\r\n" +
      std::string(kBannerRule) + "\r\n");
  return false;
}

}  // namespace korvex
