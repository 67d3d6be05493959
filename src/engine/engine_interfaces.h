// The records and interfaces through which the patch engine's pieces meet: the runner, the
// condition checkers, the algorithm and its factory, the window and the progress sinks.
// Implementations are owned by their makers; the interfaces here never own.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/ora_script.h"
#include "engine/run_plan.h"

// pugixml stays out of the engine's headers, as libpq and libzip stay out of theirs.
namespace pugi {
class xml_document;
class xml_node;
}  // namespace pugi

namespace korvex {

class ZipReader;

namespace db {
class Session;
}

// The runner's values for the factory and the algorithm.
struct TParamStruct {
  const pugi::xml_document* Document = nullptr;  // the parsed patch description
  ZipReader* Zip = nullptr;                      // the patch archive, password set
  std::string InstalledVersion;
  std::string FinalVersion;
  std::string IniFileName;  // file name of the description entry
  std::string ProductName;  // product or module whose version rows the algorithm writes
};

// Field numbers of FillParamStruct.
enum TParamField : int {
  kFieldDocument = 0,
  kFieldZip = 1,
  kFieldInstalledVersion = 2,
  kFieldIniFileName = 3,
  kFieldProductName = 4,
  kFieldFinalVersion = 5,
};

// Passed by value to Start and Step; a sender clears the whole record before filling it.
struct TProgressParam {
  int32_t Min = 0;
  int32_t Value = 0;     // Start: upper end of the range; Step: the new position
  int32_t Position = 0;  // Start: initial position
  uint8_t Bar = 0;       // 0 overall, 1 detail; any other value moves no bar
  std::string Text;
};

class IAlgorithmExecutor {
 public:
  virtual ~IAlgorithmExecutor() = default;
  // Installs the patch; errors of the work are recorded, not raised.
  virtual void Execute() = 0;
  virtual bool HasErrors() = 0;
  // What Execute would do, listed without running or writing anything. Raises the listing's
  // errors (a group missing from the description, a damaged layout).
  virtual TRunPlan Plan() = 0;
};

class IVersionConditionChecker {
 public:
  virtual ~IVersionConditionChecker() = default;
  // Whether the patch may be installed now; a refusal leaves its message with the runner.
  virtual bool Check() = 0;
};

class IParamServerConnection {
 public:
  virtual ~IParamServerConnection() = default;
  // The session every database step uses.
  virtual db::Session& GetSession() = 0;
  // Connects if needed, swallowing the error of a failed attempt; answers whether connected.
  virtual bool Connect() = 0;
  // Whether the session is connected as the given user (letter case ignored).
  virtual bool IsLogonUser(const std::string& user) = 0;
};

// A log text in pieces: pieces(i, piece) points `piece` at the i-th and answers false past the
// last. Pieces are asked for in order, from 0 again if need be, and each stays valid until the
// next call.
using LogPieces = std::function<bool(size_t index, std::string_view& piece)>;

// A text as one piece; the text must outlive the pieces.
inline LogPieces SinglePiece(std::string_view text) {
  return [text](size_t index, std::string_view& piece) {
    if (index > 0)
      return false;
    piece = text;
    return true;
  };
}

// Entries as pieces, each followed by CR LF (the script log's text); the entries must outlive them.
inline LogPieces EntriesPieces(const std::vector<std::string>& entries) {
  return [&entries](size_t index, std::string_view& piece) {
    return db::EntriesPiece(entries, index, piece);
  };
}

inline std::string JoinPieces(const LogPieces& pieces) {
  std::string text;
  std::string_view piece;
  for (size_t i = 0; pieces(i, piece); ++i)
    text += piece;
  return text;
}

class IProgressUpdater {
 public:
  virtual ~IProgressUpdater() = default;
  virtual void Start(TProgressParam param) = 0;
  virtual void Step(TProgressParam param) = 0;
  virtual void ShowStatus(const std::string& text) = 0;
  virtual bool IsStopRequested() = 0;
  // Whether IsStopRequested might answer true while `step` is the last step reported; asked
  // before work that a stop there could no longer take back is sent. A sink that cannot tell (a
  // stop that comes from outside the run, at any moment) answers true.
  virtual bool MayStopAfter(const TProgressParam& step) {
    (void)step;
    return true;
  }
  // Ends a run's reporting, given the index of the last version folder.
  virtual void Finish(int value) = 0;
  // Hands over a named log text ("ErrantScripts.txt").
  virtual void SaveLog(const std::string& name, const std::string& text) = 0;
  // The same in pieces, for a log that may be large: a sink that writes them one by one never
  // holds the whole text. By default joined and handed to SaveLog.
  virtual void SaveLogPieces(const std::string& name, const LogPieces& pieces) {
    SaveLog(name, JoinPieces(pieces));
  }
  // The same for a log handed over whole as entries (EntriesPieces): a sink may write it while
  // the run goes on. By default written at once.
  virtual void SaveLogEntries(const std::string& name, std::vector<std::string> entries) {
    SaveLogPieces(name, EntriesPieces(entries));
  }
};

class IParamStructSource {
 public:
  virtual ~IParamStructSource() = default;
  // Fills the fields whose numbers are in the set, visiting 0 to 5; answers how many it filled.
  virtual int FillParamStruct(const std::set<int>& fields, TParamStruct& out) = 0;
};

// Offered by a progress object that can check the data before each version folder; the algorithm
// asks for it with dynamic_cast.
class IDataVerifier {
 public:
  virtual ~IDataVerifier() = default;
  virtual bool Verify() = 0;
};

}  // namespace korvex
