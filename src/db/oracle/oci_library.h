// Finding and loading the Oracle client library (libclntsh) at run time, as Oracle's own drivers
// do: ORACLE_HOME/lib first, then the loader's own search (LD_LIBRARY_PATH, the ldconfig cache,
// the system folders), then the folder of the executable; under each, "libclntsh.so" and its
// versioned names. The first file that loads is the client: its version (OCIClientVersion) must be
// one we support and every entry point of oci.h must be in it, else loading fails with a message
// that says what was found. Nothing is loaded when no client is found; the message then names what
// was looked for, where, the loader's own error and what to install.
//
// The client of the process is loaded once (OciLibrary::Process) and stays loaded until the
// process ends: Oracle's client does not support being unloaded.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "db/oracle/oci.h"
#include "platform/dynamic_library.h"

namespace korvex::db {

// The client versions we support: OCI of 11.2 and later.
inline constexpr int kOldestOciMajor = 11;
inline constexpr int kOldestOciMinor = 2;

// Where to look: the value of ORACLE_HOME (empty when not set) and the executable's folder.
struct OciSearch {
  std::string oracle_home;
  std::string executable_folder;

  // ORACLE_HOME of the environment and the folder of this program.
  static OciSearch FromEnvironment();
};

// The file names of the client library: "libclntsh.so", then its versioned names, newest first.
const std::vector<std::string>& OciLibraryNames();
// Every path tried, in order: the names under ORACLE_HOME/lib (when set), the bare names (the
// loader's search) and the names in the executable's folder.
std::vector<std::string> OciLibraryCandidates(const OciSearch& search);

struct OciVersion {
  int major = 0;
  int minor = 0;
  int update = 0;
  int patch = 0;
  int port_update = 0;
  // "19.3.0.0.0"
  std::string Text() const;
  bool Supported() const;
};

class OciLibrary {
 public:
  // Loads the first candidate that loads and checks it; throws Error with the user's message when
  // none loads, when the one that loads is too old or lacks an entry point.
  static std::unique_ptr<OciLibrary> Load(const OciSearch& search);
  // The client of the process, loaded on first use (a failed load is tried again next time).
  static const OciLibrary& Process();

  const oci::Functions& Calls() const { return calls_; }
  const OciVersion& Version() const { return version_; }
  const std::string& Path() const { return path_; }

 private:
  OciLibrary(std::unique_ptr<DynamicLibrary> library, std::string path);
  void Resolve();

  std::unique_ptr<DynamicLibrary> library_;
  std::string path_;
  oci::Functions calls_;
  OciVersion version_;
};

}  // namespace korvex::db
