// The project-type factory: turns the description's PROGRAM_NAME into an algorithm and takes it
// back. It accepts the five project codes of the product family and keeps a table of two slots:
// at most two algorithms can be made in one run of the program.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/engine_interfaces.h"

namespace korvex {

// Whether `code` is one of the five project codes (letter case ignored).
bool IsProjectCode(std::string_view code);

// Answers whether an algorithm was made into `algorithm`. Raises the factory's errors.
bool CreateAlgorithm(const std::string& project_code, IParamStructSource* source,
                     IProgressUpdater* progress, std::unique_ptr<IAlgorithmExecutor>& algorithm);
// Frees the algorithm and empties its slot; nothing for an empty reference.
void ReleaseAlgorithm(std::unique_ptr<IAlgorithmExecutor>& algorithm);

struct AlgorithmTable;
// The table is process-wide, as one run of the program needs it. Inside this guard the factory
// works on a fresh, empty table of its own (tests that tell the table's whole story, repeated in
// one process); the table as it was comes back when the guard ends.
class ScopedAlgorithmTable {
 public:
  ScopedAlgorithmTable();
  ~ScopedAlgorithmTable();
  ScopedAlgorithmTable(const ScopedAlgorithmTable&) = delete;
  ScopedAlgorithmTable& operator=(const ScopedAlgorithmTable&) = delete;

 private:
  std::unique_ptr<AlgorithmTable> table_;
  AlgorithmTable* previous_;
};

}  // namespace korvex
