#include "engine/service_scripts.h"

#include <algorithm>

#include "platform/text.h"

namespace korvex {

namespace {

constexpr std::string_view kSeparator = "##";

}  // namespace

TcServiceScripts::TcServiceScripts(const std::vector<std::string>& table) {
  // Entry 1 is required; an empty table reads it as an empty, non-numeric text.
  const long long last_id = ParseInteger(table.empty() ? std::string() : table.front());
  // A string-table id with no entry reads as an empty text, which has no separator.
  for (long long id = 2; id <= last_id && static_cast<size_t>(id) <= table.size(); ++id) {
    const std::string& entry = table[static_cast<size_t>(id) - 1];
    const size_t separator = entry.find(kSeparator);
    if (separator == std::string::npos)
      continue;
    SetScript(entry.substr(0, separator), entry.substr(separator + kSeparator.size()));
  }
}

void TcServiceScripts::SetScript(const std::string& name, const std::string& text) {
  auto found = std::find_if(scripts_.begin(), scripts_.end(),
                            [&](const auto& script) { return SameText(script.first, name); });
  if (text.empty()) {
    if (found != scripts_.end())
      scripts_.erase(found);
  } else if (found != scripts_.end()) {
    found->second = text;
  } else {
    scripts_.emplace_back(name, text);
  }
}

bool TcServiceScripts::IsServiceScript(const std::string& name) const {
  // Empty scripts are never kept, so a held name always has a text.
  return std::any_of(scripts_.begin(), scripts_.end(),
                     [&](const auto& script) { return SameText(script.first, name); });
}

std::unique_ptr<IScriptIterator> TcServiceScripts::GetIterator() const {
  return std::make_unique<TcScriptIterator>(*this);
}

bool TcScriptIterator::HasNext() {
  return index_ + 1 < scripts_.Count();
}

std::string TcScriptIterator::Text() {
  return index_ < scripts_.Count() ? scripts_.Scripts()[index_].second : std::string();
}

std::string TcScriptIterator::Name() {
  return index_ < scripts_.Count() ? scripts_.Scripts()[index_].first : std::string();
}

}  // namespace korvex
