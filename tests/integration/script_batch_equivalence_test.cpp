// Generated scripts on a session that batches and on one that does not: whatever fails where, the
// batches must leave the same rows, write the same output and error entries and report the same
// begins and ends as running statement by statement (the reference); and so must they when the
// run is told which begin stops, which lets a later script's COMMIT share a batch.
//
// By itself the test runs seeds 1 to 100, a few seconds. To hunt with more, name how many and
// where to start (ctest starts the test cluster itself; about 45 ms a seed):
//   KORVEX_BATCH_SEEDS=5000 KORVEX_BATCH_FIRST_SEED=1000 ctest --test-dir build/dev
//     -R ScriptBatchEquivalence --output-on-failure
// Each mismatch names its seed and prints the scripts and where the two runs first differ.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "../support/pg_test.h"
#include "../support/script_generator.h"
#include "db/ora_script.h"
#include "db/session.h"
#include "executors_fixture.h"

namespace korvex {
namespace {

using Lines = std::vector<std::string>;

// What a run showed of itself.
struct Ran {
  bool succeeded = true;
  Lines events;   // each script's begin (with the error count then) and end
  Lines outputs;  // each script's output at its end
  Lines errors;
  int commands = 0;  // AfterCommand calls
  int failures = 0;  // OnError calls
  std::string rows;
  std::string committed;
  std::string settings;
};

std::string Value(db::Session& session, const char* sql) {
  return session.Execute(sql, nullptr).rows.at(0).at(0).value_or("null");
}

// The rows the session sees, then (after a rollback) the rows committed and the settings.
void ReadState(db::Session& session, bool stopped, Ran& ran) {
  // A stop lets data changes of the stopped script run ahead, for the caller's rollback to undo:
  // only what is committed must agree then.
  ran.rows = stopped ? "" : Value(session, test::kGeneratedRows);
  session.Rollback();
  ran.committed = Value(session, test::kGeneratedRows);
  ran.settings = Value(session,
                       "select current_setting('client_encoding') || ' ' || "
                       "current_setting('standard_conforming_strings')");
}

void Prepare(db::TcOraScript& script, const test::GeneratedRun& run, Ran& ran) {
  db::Session& session = script.GetSession();
  session.Rollback();
  for (const std::string& statement : test::GeneratedSchema())
    session.Execute(statement, nullptr);
  session.Commit();
  script.Errors.clear();
  script.ExitOnError = run.exit_on_error;
  script.AfterCommand = [&ran] { ++ran.commands; };
  script.OnError = [&ran] { ++ran.failures; };
}

std::string Begun(size_t i, const db::TcOraScript& script) {
  return "begin " + std::to_string(i) + " after " + std::to_string(script.Errors.size()) +
         " errors";
}

// The scripts one by one, each run on its own, as far as the stop.
Ran RunAlone(db::TcOraScript& script, const test::GeneratedRun& run) {
  Ran ran;
  Prepare(script, run, ran);
  for (size_t i = 0; i < run.scripts.size(); ++i) {
    ran.events.push_back(Begun(i, script));
    if (i == run.stop_before)
      break;
    script.Lines = {run.scripts[i]};
    ran.succeeded = script.Run() && ran.succeeded;
    ran.events.push_back("end " + std::to_string(i));
    ran.outputs.push_back(script.OutputText());
  }
  ran.errors = script.Errors;
  ReadState(script.GetSession(), run.stop_before < run.scripts.size(), ran);
  return ran;
}

// The scripts together, sharing batches. `told`: the run is told where the stop comes, so a
// later script's COMMIT may go in a batch before the begins that cannot stop.
Ran RunTogether(db::TcOraScript& script, const test::GeneratedRun& run, bool told) {
  Ran ran;
  Prepare(script, run, ran);
  size_t next = 0;
  ran.succeeded = script.RunSeveral(
      [&](Lines& lines) {
        if (next == run.scripts.size())
          return false;
        lines = {run.scripts[next++]};
        return true;
      },
      [&](size_t i) {
        ran.events.push_back(Begun(i, script));
        return i != run.stop_before;
      },
      [&](size_t i, std::chrono::steady_clock::duration) {
        ran.events.push_back("end " + std::to_string(i));
        ran.outputs.push_back(script.OutputText());
      },
      told ? db::ScriptMayStop([&](size_t i) { return i == run.stop_before; }) : nullptr);
  ran.errors = script.Errors;
  ReadState(script.GetSession(), run.stop_before < run.scripts.size(), ran);
  return ran;
}

// Where two lists first differ, with the entry of each there.
std::string Difference(const char* what, const Lines& batched, const Lines& reference) {
  if (batched == reference)
    return {};
  size_t i = 0;
  while (i < batched.size() && i < reference.size() && batched[i] == reference[i])
    ++i;
  const auto at = [i](const Lines& lines) {
    return i < lines.size() ? "\n" + lines[i] : std::string(" (none)");
  };
  return std::string(what) + " differ at " + std::to_string(i) + ":\nbatched:" + at(batched) +
         "\nreference:" + at(reference) + "\n";
}

std::string Differences(const Ran& batched, const Ran& reference) {
  std::string text = Difference("events", batched.events, reference.events) +
                     Difference("outputs", batched.outputs, reference.outputs) +
                     Difference("error entries", batched.errors, reference.errors);
  const auto compare = [&text](const char* what, const auto& a, const auto& b) {
    if (a != b) {
      std::ostringstream line;
      line << what << ": batched " << a << ", reference " << b << "\n";
      text += line.str();
    }
  };
  compare("succeeded", batched.succeeded, reference.succeeded);
  compare("commands", batched.commands, reference.commands);
  compare("failures", batched.failures, reference.failures);
  compare("rows", batched.rows, reference.rows);
  compare("committed rows", batched.committed, reference.committed);
  compare("settings", batched.settings, reference.settings);
  return text;
}

uint32_t FromEnvironment(const char* name, uint32_t otherwise) {
  const char* value = std::getenv(name);
  return value == nullptr ? otherwise : static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
}

TEST(ScriptBatchEquivalence, GeneratedScriptsGiveWhatStatementByStatementGives) {
  test::TestDatabase batched_database{test::TestDatabase::Options{.product_schema = false}};
  test::TestDatabase reference_database{
      test::TestDatabase::Options{.product_schema = false, .connect = false}};
  // The test database's own session batches; wrapped, a session runs one statement at a time.
  FaultInjectingSession sequential(reference_database.NewSession());
  reference_database.SetLogon(sequential);
  sequential.Connect();
  db::TcOraScript batched(batched_database.GetSession());
  db::TcOraScript reference(sequential);

  const uint32_t first = FromEnvironment("KORVEX_BATCH_FIRST_SEED", 1);
  const uint32_t seeds = FromEnvironment("KORVEX_BATCH_SEEDS", 100);
  int mismatches = 0;
  for (uint32_t seed = first; seed < first + seeds; ++seed) {
    const test::GeneratedRun run = test::GenerateRun(seed);
    std::string differences;
    try {
      const Ran reference_ran = RunAlone(reference, run);
      differences = Differences(RunTogether(batched, run, false), reference_ran);
      if (const std::string told = Differences(RunTogether(batched, run, true), reference_ran);
          !told.empty())
        differences += "told where the stop comes:\n" + told;
    } catch (const std::exception& error) {
      // A session left unusable (a fixed setting not put back) fails the seed, not the rest.
      differences = std::string("raised: ") + error.what() + "\n";
      batched.GetSession().Disconnect();
      batched.GetSession().Connect();
    }
    if (!differences.empty()) {
      ++mismatches;
      ADD_FAILURE() << "seed " << seed << ": " << test::Describe(run) << "---\n" << differences;
    }
  }
  EXPECT_EQ(mismatches, 0) << "of " << seeds << " seeds from " << first;
}

}  // namespace
}  // namespace korvex
