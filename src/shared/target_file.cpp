#include "shared/target_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "platform/system.h"
#include "shared/dialogs.h"

namespace korvex {

namespace fs = std::filesystem;

namespace {

// The free space of a path that may not exist yet is the free space where it will be made: on the
// file system of its nearest existing ancestor.
std::string NearestExisting(fs::path path) {
  std::error_code error;
  path = fs::absolute(path, error);
  while (!path.empty() && !fs::exists(path, error) && path != path.parent_path()) {
    path = path.parent_path();
  }
  return path.string();
}

bool Refuse(const std::string& text) {
  ShowMessageDlg(text, MsgKind::Error, mbOK);
  return false;
}

bool UserAgrees(const std::string& question) {
  return ShowMessageDlg(question, MsgKind::Confirmation, mbOKCancel) == mrOk;
}

// A new file is created and removed again. An existing file is only opened for writing, neither
// truncated nor deleted: the user agreed to replace it, not to lose it before the new one is ready.
bool CanWrite(const std::string& path, bool exists) {
  int flags = exists ? O_WRONLY : (O_WRONLY | O_CREAT | O_EXCL);
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
  if (fd < 0)
    return false;
  ::close(fd);
  if (!exists)
    ::unlink(path.c_str());
  return true;
}

}  // namespace

bool CheckTargetFile(const std::string& path) {
  if (FreeSpaceOf(NearestExisting(path), 10) == 0) {
    return Refuse("Диск заповнено або він захищений від запису.");
  }
  fs::path folder = fs::path(path).parent_path();
  std::error_code error;
  if (!folder.empty() && !fs::is_directory(folder, error)) {
    if (!UserAgrees("Директорія " + folder.string() + " не існує.\r\nСтворити директорію?")) {
      return false;
    }
    fs::create_directories(folder, error);
    if (error || !fs::is_directory(folder, error)) {
      return Refuse("Неможливо створити директорію.");
    }
  }
  bool exists = fs::exists(path, error);
  if (exists && !UserAgrees("Файл " + path + " вже існує.\r\nБажаєте перезаписати?")) {
    return false;
  }
  if (!CanWrite(path, exists)) {
    return Refuse("Неможливо створити або редагувати файл " + path + ".");
  }
  return true;
}

}  // namespace korvex
