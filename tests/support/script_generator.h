// Small patch scripts made from a seed, the same scripts for the same seed, to run against a
// session that batches and one that does not: the statements the script component sends in
// batches (inserts, updates, deletes, DO blocks), failing ones of every kind among them (duplicate
// key, check and not-null constraints, division by zero, a raised exception), and everything that
// ends or steers a batch (COMMIT, ROLLBACK, BEGIN, a COMMIT that a deferred constraint fails, a
// block that changes a fixed setting through dynamic SQL, notices, script commands, substitution,
// comments and blank commands).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvex::test {

// The statements that make the tables the scripts work on afresh, to run and commit before each
// run: g (id primary key, note not null, n at least 0) with a trigger that gives a notice for
// every fifth id, and gd (id unique, checked at COMMIT).
std::vector<std::string> GeneratedSchema();

// What shows the database state after a run: one row with g's and gd's contents as text.
extern const char* const kGeneratedRows;

struct GeneratedRun {
  // One script, or several run together.
  std::vector<std::string> scripts;
  bool exit_on_error = false;
  // The script before whose begin the run is asked to stop; scripts.size() for no stop.
  size_t stop_before = 0;
};

GeneratedRun GenerateRun(uint32_t seed);

// The run as a reader wants it in a failure message.
std::string Describe(const GeneratedRun& run);

}  // namespace korvex::test
