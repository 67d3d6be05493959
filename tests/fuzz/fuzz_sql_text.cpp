// The script splitter and the statement lexer over any text: neither may crash, the splitter's
// commands stay inside the text, and the lexer's two readings of variables agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "db/script_splitter.h"
#include "db/script_syntax.h"
#include "db/sql_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvex::db;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const ScriptSyntax* syntax : {&SqlPlusScriptSyntax(), &PostgresScriptSyntax()}) {
    for (const ScriptCommand& command : SplitScript(text, *syntax)) {
      if (command.start > command.text.size() || command.text.size() > text.size() ||
          command.line < 1) {
        std::abort();
      }
    }
  }
  if (NumberVariables(text).names != FindVariables(text))
    std::abort();
  StatementWords(text, 8, true);
  StatementWords(text, 8, false);
  return 0;
}
