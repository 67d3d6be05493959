#include "db/oracle/oci_library.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "platform/errors.h"
#include "platform/system.h"
#include "platform/text.h"

namespace korvex::db {
namespace {

std::string OldestVersionText() {
  return std::to_string(kOldestOciMajor) + "." + std::to_string(kOldestOciMinor);
}

std::string InstallAdvice() {
  return "Встановіть Oracle Instant Client (пакет Basic або Basic Light) версії " +
         OldestVersionText() +
         " або новішої і вкажіть його теку в LD_LIBRARY_PATH (або зареєструйте її через "
         "ldconfig), або задайте ORACLE_HOME повного клієнта Oracle.";
}

// The places searched, as the message names them.
std::string PlacesText(const OciSearch& search) {
  std::string home = search.oracle_home.empty()
                         ? std::string("у $ORACLE_HOME/lib (ORACLE_HOME не задано)")
                         : "у " + search.oracle_home + "/lib (ORACLE_HOME)";
  return home +
         ", у шляхах завантажувача (LD_LIBRARY_PATH, кеш ldconfig, системні теки), у теці "
         "програми " +
         search.executable_folder;
}

// What the loader answered: every file that exists and still did not load (a library of another
// kind or architecture), else its answer for the first name it searched for itself.
std::string LoaderAnswers(const std::vector<std::pair<std::string, std::string>>& failures) {
  std::vector<std::string> answers;
  std::string first_search;
  std::error_code ignored;
  for (const auto& [path, error] : failures) {
    if (path.find('/') == std::string::npos) {
      if (first_search.empty())
        first_search = error;
    } else if (std::filesystem::exists(path, ignored)) {
      answers.push_back(error);
    }
  }
  if (answers.empty())
    answers.push_back(first_search);
  return Join(answers, "\r\n");
}

// The file a library came from, for the messages (a bare name says nothing of where it was found).
std::string LoadedFrom(void* symbol, const std::string& fallback) {
  Dl_info info{};
  if (symbol != nullptr && dladdr(symbol, &info) != 0 && info.dli_fname != nullptr)
    return info.dli_fname;
  return fallback;
}

}  // namespace

OciSearch OciSearch::FromEnvironment() {
  const char* home = std::getenv("ORACLE_HOME");
  return {home == nullptr ? std::string() : std::string(home), ExecutableFolder()};
}

const std::vector<std::string>& OciLibraryNames() {
  static const std::vector<std::string> names = {
      "libclntsh.so",      "libclntsh.so.23.1", "libclntsh.so.21.1", "libclntsh.so.19.1",
      "libclntsh.so.18.1", "libclntsh.so.12.1", "libclntsh.so.11.1"};
  return names;
}

std::vector<std::string> OciLibraryCandidates(const OciSearch& search) {
  std::vector<std::string> candidates;
  auto add_folder = [&](std::string folder) {
    if (!folder.empty() && folder.back() != '/')
      folder += '/';
    for (const std::string& name : OciLibraryNames())
      candidates.push_back(folder + name);
  };
  if (!search.oracle_home.empty())
    add_folder(search.oracle_home + "/lib");
  add_folder({});
  if (!search.executable_folder.empty())
    add_folder(search.executable_folder);
  return candidates;
}

std::string OciVersion::Text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(update) + "." +
         std::to_string(patch) + "." + std::to_string(port_update);
}

bool OciVersion::Supported() const {
  return major > kOldestOciMajor || (major == kOldestOciMajor && minor >= kOldestOciMinor);
}

OciLibrary::OciLibrary(std::unique_ptr<DynamicLibrary> library, std::string path)
    : library_(std::move(library)), path_(std::move(path)) {}

std::unique_ptr<OciLibrary> OciLibrary::Load(const OciSearch& search) {
  std::vector<std::pair<std::string, std::string>> failures;
  for (const std::string& candidate : OciLibraryCandidates(search)) {
    std::string error;
    std::unique_ptr<DynamicLibrary> library = DynamicLibrary::Load(candidate, &error);
    if (library == nullptr) {
      failures.emplace_back(candidate, error);
      continue;
    }
    std::string path = LoadedFrom(library->Symbol("OCIClientVersion"), candidate);
    std::unique_ptr<OciLibrary> client(new OciLibrary(std::move(library), path));
    client->Resolve();
    return client;
  }
  std::string names = Join(OciLibraryNames(), ", ");
  throw Error("Не знайдено клієнт Oracle: не завантажилась жодна з бібліотек " + names +
              ".\r\nШукали " + PlacesText(search) + ".\r\nВідповідь завантажувача: " +
              LoaderAnswers(failures) + "\r\n" + InstallAdvice());
}

// The version comes first: a client too old to know OCIClientVersion, or older than we support,
// is named as such rather than by whichever newer entry point it happens to lack.
void OciLibrary::Resolve() {
  auto missing = [this](const char* name) {
    return Error("Бібліотека " + path_ + " не є придатним клієнтом Oracle: у ній немає функції " +
                 name + ".\r\n" + InstallAdvice());
  };
  calls_.OCIClientVersion =
      library_->Function<std::remove_pointer_t<decltype(calls_.OCIClientVersion)>>(
          "OCIClientVersion");
  if (calls_.OCIClientVersion == nullptr)
    throw missing("OCIClientVersion");
  calls_.OCIClientVersion(&version_.major, &version_.minor, &version_.update, &version_.patch,
                          &version_.port_update);
  if (!version_.Supported()) {
    throw Error("Клієнт Oracle " + path_ + " має версію " + version_.Text() +
                ", а потрібна версія " + OldestVersionText() + " або новіша.\r\n" +
                InstallAdvice());
  }
#define KORVEX_OCI_RESOLVE(name, result, parameters)                                     \
  calls_.name = library_->Function<std::remove_pointer_t<decltype(calls_.name)>>(#name); \
  if (calls_.name == nullptr)                                                            \
    throw missing(#name);
  KORVEX_OCI_FUNCTIONS(KORVEX_OCI_RESOLVE)
#undef KORVEX_OCI_RESOLVE
}

const OciLibrary& OciLibrary::Process() {
  static std::mutex mutex;
  // Never freed: Oracle's client must not be unloaded (its threads and exit handlers stay
  // behind), so the process keeps it to the end.
  static OciLibrary* client = nullptr;
  std::lock_guard lock(mutex);
  if (client == nullptr)
    client = Load(OciSearch::FromEnvironment()).release();
  return *client;
}

}  // namespace korvex::db
