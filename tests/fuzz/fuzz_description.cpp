// A patch description over any bytes: parsing, the runner's keys and the group priorities either
// succeed or raise the program's own error, never anything else.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/algorithm_patch.h"
#include "engine/runner_path.h"
#include "package/xml_document.h"
#include "platform/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvex;
  try {
    const std::unique_ptr<pugi::xml_document> document =
        LoadXmlDocument(std::string_view(reinterpret_cast<const char*>(data), size));
    DescriptionValue(*document, {"VERSION", "RANGE", "BEGIN"});
    TAlgorithmPriorities priorities;
    priorities.Read(*document);
    for (const char* group : {"UPD1.0.0.5", "REPORTS", "UPD1.0.0.5\\REPORTS", ""})
      priorities.GetPriority(group);
  } catch (const Error&) {
    // The program's own refusal: a message for the user.
  }
  return 0;
}
