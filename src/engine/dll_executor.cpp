#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "db/main_data_module.h"
#include "db/ora_script.h"
#include "engine/executors.h"
#include "package/update_utils.h"
#include "platform/dynamic_library.h"
#include "platform/errors.h"
#include "platform/file_io.h"

namespace korvex {

namespace {

// The entry name without its folder; archive names may use either separator.
std::string BareFileName(const std::string& entry_name) {
  const size_t slash = entry_name.find_last_of("\\/");
  return slash == std::string::npos ? entry_name : entry_name.substr(slash + 1);
}

// Writes the library as a new private file (0700). A file of the same name left by an earlier
// item is unlinked first rather than overwritten: truncating a file that may still be mapped
// would break the process that maps it, and a new inode keeps dlopen from reusing the old one.
bool WriteLibrary(const std::string& path, std::string_view bytes) {
  ::unlink(path.c_str());
  try {
    PosixFile file(path, O_WRONLY | O_CREAT | O_EXCL, 0700);
    if (::fchmod(file.Descriptor(), 0700) != 0)
      throw Error("Неможливо створити файл \"" + path + "\"");
    file.Append(bytes);
    file.Close();
    return true;
  } catch (const Error&) {
    ::unlink(path.c_str());
    return false;
  }
}

}  // namespace

TcDllExecutor::TcDllExecutor() : temp_dir_(TUpdateUtils::GetWorkFolder()) {}

TcDllExecutor::~TcDllExecutor() {
  try {
    TUpdateUtils::RemoveWorkFolder(temp_dir_);
  } catch (...) {
    // A destructor must not throw; what cannot be removed stays in the temporary folder.
  }
}

bool TcDllExecutor::Execute(const TrExecutorParams& params) {
  TcBaseExecutor::Execute(params);
  if (params.Data == nullptr || params.Data->kind != ItemStream::Kind::Bytes)
    return true;
  std::vector<std::string>& errors = db::OraScript().Errors;
  const std::string& name = params.FileName;
  const std::string path = temp_dir_ + BareFileName(name);

  if (!WriteLibrary(path, params.Data->content)) {
    errors.push_back("Cannot create file " + path);
    return false;
  }
  {
    const auto library = DynamicLibrary::Load(path);
    if (!library) {
      errors.push_back("Не вдалося завантажити бібліотеку \"" + name + "\"");
      return false;
    }
    auto* is_update_complete = library->Function<IsUpdateCompleteFunction>("IsUpdateComplete");
    if (is_update_complete == nullptr) {
      errors.push_back("В бібліотеці \"" + name + "\"\r\nнемає функції \"IsUpdateComplete\"");
      return false;
    }
    db::Session& session = db::dmMain().ossnMain();
    // The library works on a connection of its own. Oracle would have committed the DDL before
    // it by itself; here the work before it is committed now, so the library sees it and never
    // waits on locks of ours (which would hang the run).
    session.Commit();
    const bool complete =
        is_update_complete(session.LogonUsername().c_str(), session.LogonPassword().c_str(),
                           session.LogonDatabase().c_str()) != 0;
    // The library is unloaded at the end of this scope whatever it answered; one that failed
    // stays in TempDir until the executor ends.
    if (!complete) {
      errors.push_back("Функція \"IsUpdateComplete\" бібліотеки\r\n\"" + name +
                       "\" відпрацювала невірно");
      return false;
    }
  }
  if (::access(path.c_str(), F_OK) != 0)
    return false;
  if (::unlink(path.c_str()) != 0) {
    errors.push_back("Не вдалось видалити бібліотеку\r\n\"" + path + "\"");
    return false;
  }
  return true;
}

}  // namespace korvex
