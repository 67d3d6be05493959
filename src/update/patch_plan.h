// The plan of a run: what -execute would do with the embedded patch on this database, gathered
// through a session that cannot write (its transactions are read-only), without calling the
// update-handler library and without a run log. Rendered as console lines and as JSON.
#pragma once

#include <string>
#include <vector>

#include "engine/run_plan.h"
#include "platform/patch_signature.h"

namespace korvex {

// A statement that cannot run inside a transaction block on this engine: the real run, which keeps
// each folder in one transaction, would fail on it.
struct TPlanStatement {
  std::string item;
  int line = 0;
  std::string statement;  // its leading words ("CREATE INDEX CONCURRENTLY")
};

struct TPatchPlan {
  PatchSignatureCheck signature;
  bool connected = false;
  std::string target_user;
  std::string installed_version;
  std::string range_begin;
  std::string range_end;
  int update_mode = 0;
  bool version_fits = false;
  std::string refusal;        // why the patch would not run, empty when it would
  std::string nothing_to_do;  // the product is at the patch's target already: said so
  TRunPlan run;
  int other_sessions = 0;
  std::string lock_holder;  // another installer holding the installer lock, described
  bool space_checked = false;
  bool enough_space = false;
  std::string space_message;
  std::vector<TPlanStatement> non_transactional;

  bool WouldRun() const { return refusal.empty() && nothing_to_do.empty(); }
  // The exit status -execute would end with is 0 for either.
  bool Succeeds() const { return WouldRun() || !nothing_to_do.empty(); }
};

// The console lines of a plan, in Ukrainian.
std::vector<std::string> PlanLines(const TPatchPlan& plan);
// The plan as one JSON document (UTF-8).
std::string PlanJson(const TPatchPlan& plan);

}  // namespace korvex
