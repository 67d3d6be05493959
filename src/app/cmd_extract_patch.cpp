#include <filesystem>
#include <system_error>

#include "app/commands.h"
#include "package/patch_params.h"
#include "package/update_utils.h"
#include "platform/command_line.h"
#include "platform/errors.h"
#include "platform/interruption.h"
#include "platform/patch_signature.h"
#include "platform/payload.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/text.h"

namespace korvex {

namespace {

// Without a file name the archive goes to "patch.pdt" beside the executable: the folder itself, as
// the Windows program chose, can never be written, so it could only fail.
std::string TargetFile() {
  std::string target = ParamStr(2);
  return target.empty() ? ExecutableFolder() + std::string(kPatchFileName) : target;
}

}  // namespace

void TCMDExtractPatch::PrintHelp() {
  TCustomCMDCommand::PrintHelp();
  for (const char* line :
       {"", "Команда видобутку файлу апдейту.", "", "Параметр \"назва файлу апдейту\":",
        " видобуток буде виконано у заданий параметром файл."}) {
    WriteConsoleLine(line);
  }
}

void TCMDExtractPatch::Execute() {
  // A signal ends the command in order: the parameters' temporary file (it holds the schema
  // password) and a partly written archive are removed, not left behind as a kill would leave them.
  InterruptionWatch watch;
  // Said before anything is printed: a bare `korvex` carries no patch to extract.
  Payload payload = Payload::OfSelf();
  if (!payload.Has(kPatchBlock)) {
    throw Error(payload.Empty() ? std::string(kNoPayloadMessage)
                                : MissingBlockMessage(kPatchBlock));
  }
  CheckPatchSignature(payload, Registry());
  std::string target = TargetFile();
  WriteConsoleLine(Capitalize(GetDescription()));
  WriteConsoleLine("");

  TPatchExecutorParams params;
  TUpdateUtils::LoadEmbeddedParams(GetTempFolder(true) + TUpdateUtils::NewGuidText() + ".ini",
                                   params);
  WriteConsoleLine(TUpdateUtils::DecodeLineBreaks(params.FormCaption));
  WriteConsoleLine("");

  // The archive is the user's file now (its entries stay encrypted): the usual mode of a new file.
  TUpdateUtils::ExtractResource(kPatchBlock, target, FileSync::Durable, kUserFileMode, [] {
    if (InterruptRequested()) {
      SetExitCode(-1);
      throw Error(OperationInterruptionText());
    }
  });
  // A device or a FIFO (/dev/null) was written through: it exists, as a regular file would.
  std::error_code error;
  if (std::filesystem::exists(target, error)) {
    WriteConsoleLine("Патч збережено в файл" + target);
  } else {
    WriteConsoleLine("Неможливо записати файл " + target);
  }
}

}  // namespace korvex
