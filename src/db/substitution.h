// Substitution variables of the SQL*Plus kind: DEFINE gives a name a text value, and "&name" or
// "&&name" in a command is replaced by it before the command runs. A "." right after the name is
// consumed (so "&schema..t" becomes "value.t"), a backslash before "&" keeps the "&" literal (the
// backslash is dropped), and an "&" not followed by a name character stays as it is. Comments are
// left alone: they never change what runs, and an item's banner comment holds its file name,
// which may contain "&". Quoted texts and dollar-quoted bodies are substituted, as SQL*Plus does.
//
// An unattended run cannot prompt, so a variable that was never defined fails the command that uses
// it (UndefinedVariable names it) instead of silently running a changed text.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/errors.h"

namespace korvex::db {

class ScriptSyntax;

class UndefinedVariable : public Error {
 public:
  explicit UndefinedVariable(std::string name);
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
};

class SubstitutionVariables {
 public:
  // Names are matched without regard to ASCII letter case.
  void Define(std::string_view name, std::string value);
  void Undefine(std::string_view name);
  // Null when the name is not defined.
  const std::string* Find(std::string_view name) const;
  // Upper-case names with their values, in name order.
  const std::map<std::string, std::string>& All() const { return values_; }

  // `text` with its variables replaced; throws UndefinedVariable for the first undefined one.
  std::string Substitute(std::string_view text, const ScriptSyntax& syntax) const;

 private:
  void SubstituteText(std::string_view text, const ScriptSyntax& syntax, std::string& out) const;
  // Writes the character or the variable at `pos` (not beyond `to`) to `out`; answers where the
  // next one starts.
  std::size_t SubstituteAt(std::string_view text, std::size_t pos, std::size_t to,
                           std::string& out) const;

  std::map<std::string, std::string> values_;
};

// Whether a name may be DEFINEd: ASCII letters, digits and "_".
bool IsVariableName(std::string_view name);

}  // namespace korvex::db
