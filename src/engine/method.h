// The project-type factory: turns the description's PROGRAM_NAME into an algorithm and takes it
// back. It accepts the five project codes of the product family and keeps a table of two slots:
// at most two algorithms can be made in one run of the program.
#pragma once

#include <memory>
#include <string>

#include "engine/engine_interfaces.h"

namespace korvex {

// Answers whether an algorithm was made into `algorithm`. Raises the factory's errors.
bool CreateAlgorithm(const std::string& project_code, IParamStructSource* source,
                     IProgressUpdater* progress, std::unique_ptr<IAlgorithmExecutor>& algorithm);
// Frees the algorithm and empties its slot; nothing for an empty reference.
void ReleaseAlgorithm(std::unique_ptr<IAlgorithmExecutor>& algorithm);

}  // namespace korvex
