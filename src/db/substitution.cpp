/*
 * Replaces "&name" variables in a command's text by their defined values. SubstituteText walks the
 * text span by span: comments are copied whole, while code and quoted texts go through
 * SubstituteAt, one character or variable at a time. Values are appended to the output and not
 * scanned again, so an "&" inside a value stays as it is. An undefined variable throws out of the
 * whole walk, and the caller gets no partly replaced text.
 */
#include "db/substitution.h"

#include "db/script_syntax.h"
#include "db/sql_lexer.h"
#include "platform/text.h"

namespace korvex::db {

namespace {

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

UndefinedVariable::UndefinedVariable(std::string name)
    : Error("Змінну підстановки \"&" + name +
            "\" не визначено: визначте її командою DEFINE перед цією командою, пишіть \"\\&\" "
            "для самого знака \"&\" або SET SCAN OFF"),
      name_(std::move(name)) {}

bool IsVariableName(std::string_view name) {
  if (name.empty())
    return false;
  // A digit may come first, so "1" is a valid name.
  for (char c : name) {
    if (!IsNameChar(c))
      return false;
  }
  return true;
}

void SubstitutionVariables::Define(std::string_view name, std::string value) {
  // Every access upper-cases the name in the same way, which makes the lookup ignore case;
  // defining a name again replaces its value.
  values_[UpperAscii(name)] = std::move(value);
}

void SubstitutionVariables::Undefine(std::string_view name) {
  values_.erase(UpperAscii(name));
}

// The pointer leads into the map, so it must not be used after that name is undefined.
const std::string* SubstitutionVariables::Find(std::string_view name) const {
  auto found = values_.find(UpperAscii(name));
  return found == values_.end() ? nullptr : &found->second;
}

std::string SubstitutionVariables::Substitute(std::string_view text,
                                              const ScriptSyntax& syntax) const {
  if (text.find('&') == std::string_view::npos)
    return std::string(text);
  std::string out;
  out.reserve(text.size());
  SubstituteText(text, syntax, out);
  return out;
}

void SubstitutionVariables::SubstituteText(std::string_view text, const ScriptSyntax& syntax,
                                           std::string& out) const {
  std::size_t pos = 0;
  while (pos < text.size()) {
    Span span = ScanSpan(text, pos, syntax.lexis);
    if (span.kind == SpanKind::None) {
      pos = SubstituteAt(text, pos, text.size(), out);
    } else if (span.kind != SpanKind::QuotedText) {
      out.append(text.substr(pos, span.end - pos));
      pos = span.end;
    } else if (text[pos] == '$') {
      // A dollar-quoted body is code of its own: its comments are left alone as well.
      std::string_view body = text.substr(pos, span.end - pos);
      // The search starts at 1 to pass the opening "$": for "$fn$" it finds index 3, and the tag
      // is 4 characters long.
      std::string_view tag = body.substr(0, body.find('$', 1) + 1);
      std::size_t inner_end = body.size();
      // An unclosed body has no end tag to hold back. The size test keeps a lone "$$" from having
      // its opening tag taken for the closing one as well.
      if (body.size() >= 2 * tag.size() && body.ends_with(tag))
        inner_end -= tag.size();
      out.append(tag);
      // The tags are cut off first: with them, the recursion would find the same body again and
      // never end.
      SubstituteText(body.substr(tag.size(), inner_end - tag.size()), syntax, out);
      out.append(body.substr(inner_end));
      pos = span.end;
    } else {
      while (pos < span.end)
        pos = SubstituteAt(text, pos, span.end, out);
    }
  }
}

std::size_t SubstitutionVariables::SubstituteAt(std::string_view text, std::size_t pos,
                                                std::size_t to, std::string& out) const {
  const char c = text[pos];
  if (c == '\\' && pos + 1 < to && text[pos + 1] == '&') {
    out += '&';
    // Resuming after the "&" keeps the name behind it from being replaced: "\&x" comes out as
    // "&x".
    return pos + 2;
  }
  if (c != '&') {
    out += c;
    return pos + 1;
  }
  std::size_t name = pos + 1;
  if (name < to && text[name] == '&')
    ++name;
  std::size_t end = name;
  while (end < to && IsNameChar(text[end]))
    ++end;
  if (end == name) {  // "&" before no name: an operator or a literal
    out.append(text.substr(pos, end - pos));
    return end;
  }
  std::string_view variable = text.substr(name, end - name);
  const std::string* value = Find(variable);
  if (value == nullptr)
    throw UndefinedVariable(std::string(variable));
  out += *value;
  // The point lets a name character follow a variable: with TAB defined as "log", "&tab.1" gives
  // "log1", while "&tab1" would look up TAB1.
  if (end < to && text[end] == '.')
    ++end;
  return end;
}

}  // namespace korvex::db
