// The version condition checkers, one per update mode: the installed version must lie in the
// patch's range, and a module patch must also find a main program of a version it works with.
// A refusal adds one message to the runner's ConditionMessages and answers false.
#pragma once

#include "engine/engine_interfaces.h"

namespace korvex {

class TcRunnerPath;

class TBaseVerConditionChecker : public IVersionConditionChecker {
 public:
  explicit TBaseVerConditionChecker(TcRunnerPath* runner);  // null: "Assertion failure"
  // RangeBegin <= installed < RangeEnd; otherwise the range message.
  virtual bool IsInRange();

 protected:
  TcRunnerPath& Runner;
};

// TYPE 3, a patch of the main program.
class TMainProgrVerConditionChecker : public TBaseVerConditionChecker {
 public:
  using TBaseVerConditionChecker::TBaseVerConditionChecker;
  bool Check() override { return IsInRange(); }
};

// TYPE 2, a patch of an external module.
class TExtModuleConditionChecker : public TBaseVerConditionChecker {
 public:
  using TBaseVerConditionChecker::TBaseVerConditionChecker;
  bool Check() override { return IsMainModuleCompatible() && IsInRange(); }
  bool IsMainModuleCompatible();
};

}  // namespace korvex
