// The folder and block work around one run: the private work folder in the temporary folder, the
// embedded blocks written out, the parameters read through a private file, the line-break decoding
// of the texts the parameters carry. Static operations only; nothing here keeps state.
#pragma once

#include <string>
#include <string_view>

#include "platform/file_io.h"

namespace korvex {

class TPatchExecutorParams;

inline constexpr std::string_view kPatchFileName = "patch.pdt";
inline constexpr std::string_view kPatchParamsFileName = "PatchParams.ini";

class TUpdateUtils {
 public:
  TUpdateUtils() = delete;

  // GetTempFolder + a new GUID + "/": made with every missing parent, the GUID folder itself
  // private (0700). Throws Error when it cannot be made.
  static std::string GetWorkFolder();
  // A new GUID in braced upper-case form.
  static std::string NewGuidText();
  // Every "#13#10" becomes CR LF; nothing else is interpreted.
  static std::string DecodeLineBreaks(std::string_view text);
  // Writes the running executable's block to `file`, creating or replacing it; `after_chunk` is
  // Payload::ExtractTo's.
  static void ExtractResource(std::string_view name, const std::string& file,
                              FileSync sync = FileSync::Durable, mode_t mode = 0600,
                              const std::function<void()>& after_chunk = {});
  // Removes the folder with everything under it; answers whether it is gone. A folder that does
  // not exist answers false.
  static bool RemoveWorkFolder(const std::string& folder);

  // Writes the parameter block `block` (Windows-1251 INI text) to `path` as a new private file
  // (0600: it holds the schema password), loads the "Form" section into `params`, and deletes the
  // file again in every case, also when loading fails. Throws Error when the file cannot be made.
  static void LoadParamsThroughFile(std::string_view block, const std::string& path,
                                    TPatchExecutorParams& params);
  // The same with the running executable's "PatchParams" block.
  static void LoadEmbeddedParams(const std::string& path, TPatchExecutorParams& params);
};

}  // namespace korvex
