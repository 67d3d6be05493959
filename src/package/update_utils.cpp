#include "package/update_utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "package/patch_params.h"
#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/payload.h"
#include "platform/system.h"

namespace korvex {

namespace fs = std::filesystem;

namespace {

Error SystemError(const std::string& what, const std::string& path) {
  return Error(what + " " + path + ": " + std::strerror(errno));
}

// Deletes a file when the scope ends, however it ends.
class FileRemover {
 public:
  explicit FileRemover(std::string path) : path_(std::move(path)) {}
  ~FileRemover() { ::unlink(path_.c_str()); }
  FileRemover(const FileRemover&) = delete;
  FileRemover& operator=(const FileRemover&) = delete;

 private:
  std::string path_;
};

}  // namespace

std::string TUpdateUtils::GetWorkFolder() {
  std::string base = GetTempFolder(true);
  std::error_code error;
  fs::create_directories(base, error);
  std::string folder = base + NewGuidText();
  if (::mkdir(folder.c_str(), 0700) != 0)
    throw SystemError("Неможливо створити директорію", folder);
  return folder + "/";
}

std::string TUpdateUtils::NewGuidText() {
  return NewGuid();
}

std::string TUpdateUtils::DecodeLineBreaks(std::string_view text) {
  static constexpr std::string_view kEncoded = "#13#10";
  std::string result;
  size_t start = 0;
  for (size_t found; (found = text.find(kEncoded, start)) != std::string_view::npos;
       start = found + kEncoded.size()) {
    result.append(text.substr(start, found - start));
    result += "\r\n";
  }
  result.append(text.substr(start));
  return result;
}

void TUpdateUtils::ExtractResource(std::string_view name, const std::string& file, FileSync sync,
                                   mode_t mode, const std::function<void()>& after_chunk) {
  korvex::ExtractResource(name, file, sync, mode, after_chunk);
}

// The whole tree goes, not just the files of the folder and its direct subfolders: a work folder
// left behind would keep the patch and the run's logs lying in the temporary folder.
bool TUpdateUtils::RemoveWorkFolder(const std::string& folder) {
  fs::path path(folder);
  while (path.has_relative_path() && !path.has_filename())
    path = path.parent_path();
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(path, error)))
    return false;
  fs::remove_all(path, error);
  return !fs::exists(fs::symlink_status(path, error));
}

void TUpdateUtils::LoadParamsThroughFile(std::string_view block, const std::string& path,
                                         TPatchExecutorParams& params) {
  // O_EXCL and O_NOFOLLOW: a file or link planted under the name is refused, never written through.
  PosixFile file(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  FileRemover remove(path);
  file.Append(block);
  file.Close();
  params.LoadFromFile(path, kFormSection);
}

void TUpdateUtils::LoadEmbeddedParams(const std::string& path, TPatchExecutorParams& params) {
  LoadParamsThroughFile(Payload::OfSelf().Read(kPatchParamsBlock), path, params);
}

}  // namespace korvex
